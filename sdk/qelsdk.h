/*
 * qelsdk: the Qelvane host's study interface.
 *
 * A study plug-in is a shared library that exports study functions
 *     extern "C" void scsf_<Name>(QelStudyInterface& sc);
 * and, through QELSDK_DLL_EXPORTS below, its name, its version and the interface version it was
 * built against. The host refuses a plug-in whose interface version differs from its own.
 *
 * The host owns every byte of the record and of the arrays it points to; a study reads and
 * writes them only during a call (or a drawing callback) and never frees them. The record holds
 * no C++ library types, so its layout depends only on the compiler's plain struct rules.
 *
 * Call pattern: one defaults call (setDefaults = 1: declare name, inputs, subgraphs and return);
 * then, with autoLoop = 1, one call per bar index in rising order for a full calculation, and
 * again for the newest bar on each data update (a new bar is first called with its own index);
 * finally a last call (lastCall = 1) when the study is removed or the chart closed.
 *
 * Later versions only add fields at the end of the record or use reserved space, so the version
 * number changes only when a layout changes.
 */
#ifndef QELSDK_H
#define QELSDK_H

#include <stdint.h>
#include <string.h>

#define QELSDK_INTERFACE_VERSION 1

namespace qelsdk {

constexpr int32_t kMaxInputs = 128;
constexpr int32_t kMaxSubgraphs = 32;
constexpr int32_t kExtraArrays = 6;

// Input kinds (QelInput::kind).
constexpr int32_t kInputUnset = 0;
constexpr int32_t kInputFloat = 2;
constexpr int32_t kInputYesNo = 5;
constexpr int32_t kInputInteger = 11;
constexpr int32_t kInputColour = 14;
constexpr int32_t kInputList = 22;

// Draw styles (QelSubgraph::drawStyle). How each looks is the host renderer's choice.
constexpr int32_t kDrawLine = 0;         // values joined by a line
constexpr int32_t kDrawDash = 3;         // a short horizontal stroke at each bar's value
constexpr int32_t kDrawIgnore = 5;       // not drawn; values kept for the Study Summary
constexpr int32_t kDrawStairs = 6;       // level held across each bar, no joins between levels
constexpr int32_t kDrawArrowUp = 10;     // an up arrow whose tip is at the value
constexpr int32_t kDrawArrowDown = 11;   // a down arrow whose tip is at the value
constexpr int32_t kDrawFillTop = 27;     // top edge of a shaded band (pairs with the next fill bottom)
constexpr int32_t kDrawFillBottom = 28;  // bottom edge of a shaded band
constexpr int32_t kDrawDot = 30;         // a round dot at the value
constexpr int32_t kDrawDiamond = 31;     // a diamond dot at the value

// Line styles (QelSubgraph::lineStyle).
constexpr int32_t kLineSolid = 0;
constexpr int32_t kLineDash = 1;
constexpr int32_t kLineDot = 2;
constexpr int32_t kLineDashDot = 3;

// Alert sounds the Qelvane studies use.
constexpr int32_t kAlertConfirmed = 1;
constexpr int32_t kAlertPending = 2;

constexpr int64_t kMicrosPerSecond = 1000000;
constexpr int64_t kMicrosPerDay = 86400LL * kMicrosPerSecond;

}  // namespace qelsdk

// Host colour word 0x00BBGGRR.
using QelColour = uint32_t;

constexpr QelColour qelRGB(uint32_t r, uint32_t g, uint32_t b) {
  return (r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16);
}
constexpr uint32_t qelRed(QelColour c) { return c & 0xFF; }
constexpr uint32_t qelGreen(QelColour c) { return (c >> 8) & 0xFF; }
constexpr uint32_t qelBlue(QelColour c) { return (c >> 16) & 0xFF; }
// The drawing layer's 0xAARRGGBB form of a host colour.
constexpr uint32_t qelToARGB(QelColour c, uint32_t alpha = 255) {
  return ((alpha & 0xFF) << 24) | (qelRed(c) << 16) | (qelGreen(c) << 8) | qelBlue(c);
}

// Fixed-size, always NUL-terminated text owned by the record.
template <int32_t N>
struct QelText {
  char text[N];
  void set(const char* s) {
    if (s == nullptr) s = "";
    size_t n = strlen(s);
    if (n > static_cast<size_t>(N - 1)) n = N - 1;
    memcpy(text, s, n);
    text[n] = '\0';
  }
  const char* c_str() const { return text; }
  bool empty() const { return text[0] == '\0'; }
};

// One value per bar, single precision, index 0 = oldest bar. size is the chart's bar count.
// operator[] out of range writes go to a scratch cell and reads give 0, so a study never
// touches memory it does not own; at() reads the nearest end element instead.
struct QelFloatArray {
  float* data;
  int32_t size;
  float scratch;
  float& operator[](int32_t i) {
    if (data == nullptr || i < 0 || i >= size) {
      scratch = 0.0f;
      return scratch;
    }
    return data[i];
  }
  float operator[](int32_t i) const {
    return (data == nullptr || i < 0 || i >= size) ? 0.0f : data[i];
  }
  float at(int32_t i) const {
    if (data == nullptr || size <= 0) return 0.0f;
    return data[i < 0 ? 0 : (i >= size ? size - 1 : i)];
  }
};

// One colour per bar, as QelFloatArray.
struct QelColourArray {
  QelColour* data;
  int32_t size;
  QelColour scratch;
  QelColour& operator[](int32_t i) {
    if (data == nullptr || i < 0 || i >= size) {
      scratch = 0;
      return scratch;
    }
    return data[i];
  }
  QelColour operator[](int32_t i) const {
    return (data == nullptr || i < 0 || i >= size) ? 0 : data[i];
  }
};

// Bar time stamps: microseconds since 1970-01-01 00:00 (times in the file's own zone).
struct QelTimeArray {
  const int64_t* data;
  int32_t size;
  int64_t operator[](int32_t i) const {
    return (data == nullptr || i < 0 || i >= size) ? 0 : data[i];
  }
};

// A study input. The study declares it in the defaults call with one of the set… calls; the
// host may change `value` afterwards (command line, dialog) within the limits.
struct QelInput {
  QelText<64> name;
  int32_t kind;            // qelsdk::kInput…; kInputUnset = slot not declared
  uint16_t attribute;      // host attribute word; 1 = the input sets how many bars the study uses (marked in listings)
  uint16_t reserved0;
  double value;            // float, yes/no (0/1), integer, colour word or list item index
  double minimum;          // limits; minimum > maximum means no limits
  double maximum;
  QelText<512> description;
  QelText<512> listItems;  // list kind: items joined by ";"

  void setFloat(float v) { kind = qelsdk::kInputFloat; value = v; }
  void setYesNo(int32_t v) { kind = qelsdk::kInputYesNo; value = v != 0 ? 1.0 : 0.0; }
  void setInt(int32_t v) { kind = qelsdk::kInputInteger; value = v; }
  void setColour(QelColour c) { kind = qelsdk::kInputColour; value = static_cast<double>(c); }
  void setColour(uint32_t r, uint32_t g, uint32_t b) { setColour(qelRGB(r, g, b)); }
  void setList(const char* items, int32_t index) {
    kind = qelsdk::kInputList;
    listItems.set(items);
    value = index;
  }
  void setLimits(double lo, double hi) { minimum = lo; maximum = hi; }
  void setDescription(const char* text) { description.set(text); }

  // Integer read: floats rounded half away from zero, yes/no 0 or 1, colours as their word.
  int32_t getInt() const {
    double v = value;
    if (!(v == v)) return 0;
    v = v < 0 ? v - 0.5 : v + 0.5;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int32_t>(v);
  }
  float getFloat() const { return static_cast<float>(value); }
  // Colour read: yes/no gives white (0xFFFFFF) or black.
  QelColour getColour() const {
    if (kind == qelsdk::kInputYesNo) return value != 0.0 ? 0xFFFFFFu : 0u;
    if (!(value >= 0.0) || value > 4294967295.0) return 0;
    return static_cast<QelColour>(value);
  }
  bool getYesNo() const { return getInt() != 0; }
  int32_t getIndex() const { return getInt(); }  // list item index
};

// An output line of a study.
struct QelSubgraph {
  QelText<64> name;             // empty = not declared (not drawn, not in the summary)
  QelColour primaryColour;
  QelColour secondaryColour;
  int32_t secondaryColourUsed;  // 1 = `colours` holds a colour per bar that the renderer uses
  int32_t drawStyle;            // qelsdk::kDraw…
  int32_t lineStyle;            // qelsdk::kLine…
  int32_t lineWidth;            // pixels
  int32_t drawZeros;            // 0 (default) = bars whose value is 0.0 are not drawn
  int32_t includeInSummary;     // 1 = listed in the Study Summary
  QelColour summaryBackground;  // Study Summary cell background
  QelText<64> summaryText;      // Study Summary text shown beside the value ("" = value only)
  QelFloatArray values;                         // the line's value per bar
  QelColourArray colours;                       // colour per bar (host fills with primaryColour)
  QelFloatArray extra[qelsdk::kExtraArrays];    // working arrays per bar, never drawn
};

struct QelRect {
  int32_t left, top, right, bottom;
};

struct QelStudyInterface;

using QelStudyFunction = void (*)(QelStudyInterface& sc);
// Drawing callback: the host's window and device context, and the study's record.
// In the Qelvane host the device context is the drawing layer's target (platform/qelGraphics.h).
using QelDrawFunction = void (*)(void* window, void* deviceContext, QelStudyInterface& sc);

struct QelStudyInterface {
  // ---- identity of the record
  int32_t interfaceVersion;  // QELSDK_INTERFACE_VERSION of the host
  int32_t recordSize;        // sizeof(QelStudyInterface) in the host

  // ---- scalars the host sets before each call
  int32_t barCount;          // n: bars on the chart
  int32_t includeInScale;    // setting: 1 (default) = drawn values widen the region's price scale
  int32_t index;             // i: the bar this call is for (autoLoop = 1); newest bar during a paint
  int32_t updateStartIndex;  // first bar whose data changed since the previous update
  int32_t setDefaults;       // 1 in the defaults call
  int32_t lastCall;          // 1 in the last call (study removed or chart closed)
  int32_t fullRecalculation; // 1 throughout a calculation that starts at bar 0
  int32_t busy;              // 1 while the host is busy (loading or reloading data); the study should wait
  float tickSize;            // price increment of the symbol
  int32_t reserved1;
  int64_t currentDateTime;   // the host's current (simulated) time, microseconds, as QelTimeArray

  // ---- bars (host-owned, size barCount)
  QelFloatArray open, high, low, close, volume;
  QelTimeArray dateTime;
  QelText<64> symbol;        // the chart's symbol (file stem)

  // ---- settings the study makes, normally in the defaults call
  QelText<128> graphName;     // name shown on the chart and in lists
  QelText<32> shortName;      // short label for the region's legend ("" = graphName)
  QelText<256> description;   // one-line description
  QelText<256> documentationImage;  // address of an image documenting the study
  int32_t graphRegion;        // 0 = over the price bars; 1 = a region of its own below
  int32_t autoLoop;           // 1 = called once per bar index; 0 = once per update with index = newest
  int32_t firstDrawnIndex;    // bars before this index are not drawn
  int32_t updateAlways;       // 1 = called for the newest bar on every clock tick, even without new data
  int32_t freeLibraryOnRemove;  // 1 = the plug-in may be unloaded after the last call (Qelvane never does)
  int32_t reserved2;
  QelDrawFunction drawCallback;  // null = none

  // ---- inputs and output lines (fixed slots, declared by index)
  QelInput inputs[qelsdk::kMaxInputs];
  QelSubgraph subgraphs[qelsdk::kMaxSubgraphs];

  // ---- the drawing callback's view of region 0 (valid during a paint only)
  QelRect drawingRect;  // the chart's price region in device pixels
  int32_t (*barIndexToX)(const QelStudyInterface& sc, int32_t barIndex);  // x of a bar's centre
  int32_t (*priceToY)(const QelStudyInterface& sc, float price);          // y of a price in region 0
  // The drawn object the host singles out, as on a picture of one pattern: its list (0 = none)
  // and ID; the others are then drawn as usual (0), faint without their labels (1) or not at all (2).
  int32_t selectedList;
  int32_t othersStyle;
  double selectedId;
  // 1: the host lays the drawing's texts out itself, apart from each other; a drawing then
  // need not leave out a label that would overlap another.
  int32_t hostPlacesTexts;

  // ---- host services
  // Persistent slots of this study instance, by key: 0 / null until written, kept across calls
  // until the instance is removed. The reference stays valid for the instance's life.
  int32_t* (*persistentInt)(QelStudyInterface& sc, int32_t key);
  double* (*persistentDouble)(QelStudyInterface& sc, int32_t key);
  void** (*persistentPointer)(QelStudyInterface& sc, int32_t key);
  // Message log; show = 1 asks the host to bring the log into view.
  void (*addMessage)(QelStudyInterface& sc, const char* text, int32_t show);
  // Alert with a sound number and text.
  void (*addAlert)(QelStudyInterface& sc, int32_t sound, const char* text);
  // Simple moving average of source over bars index-length+1 .. index written to dest[index];
  // near the start (index < length-1) the average of the bars 0 .. index.
  void (*movingAverage)(QelStudyInterface& sc, const QelFloatArray& source, QelFloatArray& dest,
                        int32_t index, int32_t length);

  void* hostData;  // the host's own; plug-ins leave it alone

  // ---- convenience wrappers
  int32_t& persistInt(int32_t key) { return *persistentInt(*this, key); }
  double& persistDouble(int32_t key) { return *persistentDouble(*this, key); }
  void*& persistPointer(int32_t key) { return *persistentPointer(*this, key); }
  void message(const char* text, int32_t show = 1) { addMessage(*this, text, show); }
  void alert(int32_t sound, const char* text) { addAlert(*this, sound, text); }
  void simpleMovingAverage(const QelFloatArray& source, QelFloatArray& dest, int32_t i,
                           int32_t length) {
    movingAverage(*this, source, dest, i, length);
  }
  int32_t xOfBar(int32_t barIndex) const { return barIndexToX(*this, barIndex); }
  int32_t yOfPrice(float price) const { return priceToY(*this, price); }
};

// Exported by every plug-in, once, in one source file:
//   QELSDK_DLL_EXPORTS("Qelvane", 2515)
// defines scdll_DLLName, scdll_DLLVersion and qelsdk_InterfaceVersion.
#if defined(_WIN32)
#define QELSDK_EXPORT extern "C" __declspec(dllexport)
#else
#define QELSDK_EXPORT extern "C" __attribute__((visibility("default")))
#endif
#define QELSDK_DLL_EXPORTS(dllName, dllVersion)                                         \
  QELSDK_EXPORT const char* scdll_DLLName() { return dllName; }                         \
  QELSDK_EXPORT int32_t scdll_DLLVersion() { return dllVersion; }                       \
  QELSDK_EXPORT int32_t qelsdk_InterfaceVersion() { return QELSDK_INTERFACE_VERSION; }
// Declares a study function: QELSDK_STUDY(scsf_QELSetup) { ... sc ... }
#define QELSDK_STUDY(name) QELSDK_EXPORT void name(QelStudyInterface& sc)

#endif /* QELSDK_H */
