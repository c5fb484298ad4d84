#pragma once
// The charting host: loads study plug-ins and drives study instances on a chart of bars the way a
// charting platform does (defaults call, full calculation per bar index, live ticks with a
// simulated clock, last call), and offers the study-interface services (persistent slots,
// message log, alerts, moving average, region-0 coordinate conversion during a paint).
//
// Model for the renderer: a Chart owns its bars (float arrays, as studies see them) and its
// StudyInstances in the order they were added; each instance's record (`sc()`) holds its
// settings (graphRegion, firstDrawnIndex, drawCallback, …) and its subgraphs with per-bar
// arrays sized to the chart's bar count. To paint, compute the geometry and call
// StudyInstance::paint, which sets the drawing rectangle and conversions and runs the study's
// drawing callback.
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/io/qelCsv.h"
#include "sdk/qelsdk.h"

namespace qelhost {

// A loaded study library. Libraries stay loaded for the life of the process.
class Plugin {
 public:
  // Loads the plug-in at `path`; nullptr with `error` set when it cannot be loaded or was built
  // against another interface version.
  static std::shared_ptr<Plugin> load(const std::string& path, std::string& error);

  const std::string& path() const { return path_; }
  const std::string& dllName() const { return dllName_; }
  int32_t dllVersion() const { return dllVersion_; }
  // The study function exported under `functionName` ("scsf_…"), or nullptr.
  QelStudyFunction findStudy(const std::string& functionName) const;
  // Names of every exported "scsf_" function (empty where the platform cannot list them).
  const std::vector<std::string>& studyFunctions() const { return functions_; }

 private:
  void* lib_ = nullptr;
  std::string path_, dllName_;
  int32_t dllVersion_ = 0;
  std::vector<std::string> functions_;
};

// What a study wrote to the message log or raised as an alert, and when.
struct LogEntry {
  int32_t bar = 0;        // the index of the call
  int64_t time = 0;       // simulated time of the call, microseconds
  std::string study;      // graph name of the study
  std::string text;
  int32_t show = 0;       // message: the show flag
  int32_t sound = 0;      // alert: its sound number (0 for a message)
  bool isAlert = false;
};

// A Study Summary row: one subgraph with the include-in-summary flag, at a bar.
struct SummaryRow {
  std::string name;
  float value = 0;
  std::string text;
  QelColour primary = 0, background = 0;
};

// Region-0 geometry of one paint.
struct PaintGeometry {
  QelRect rect{0, 0, 0, 0};
  std::function<int32_t(int32_t barIndex)> barToX;
  std::function<int32_t(float price)> priceToY;
  // The object the picture singles out (list 0 = none) and how the others are drawn.
  int32_t selectedList = 0, othersStyle = 0;
  double selectedId = 0;
  bool hostPlacesTexts = false;  // the host lays the drawing's texts out apart itself
};

class Chart;

class StudyInstance {
 public:
  StudyInstance(Chart& chart, std::shared_ptr<Plugin> plugin, std::string functionName,
                QelStudyFunction fn, int32_t id);
  ~StudyInstance();
  StudyInstance(const StudyInstance&) = delete;
  StudyInstance& operator=(const StudyInstance&) = delete;

  QelStudyInterface& sc() { return *sc_; }
  const QelStudyInterface& sc() const { return *sc_; }
  int32_t id() const { return id_; }
  const std::string& functionName() const { return functionName_; }
  std::string graphName() const { return sc_->graphName.c_str(); }
  const Plugin& plugin() const { return *plugin_; }

  // Inputs: set a declared input's value (clamped to its limits); false when no such input.
  bool setInput(int32_t index, double value);
  // Parses text for input `index` by its kind: numbers, Yes/No, R,G,B or #RRGGBB, a list item's
  // text or index. False with `error` set when the text does not fit.
  bool setInputText(int32_t index, const std::string& text, std::string& error);
  int32_t inputCount() const;  // declared inputs (the highest declared index + 1)

  // Persistent slots as the study sees them (tests read them).
  int32_t& persistentInt(int32_t key) { return ints_[key]; }
  double& persistentDouble(int32_t key) { return doubles_[key]; }
  void*& persistentPointer(int32_t key) { return pointers_[key]; }

  const std::vector<LogEntry>& log() const { return log_; }
  std::vector<SummaryRow> summary(int32_t bar) const;

  // Runs the study's drawing callback with this geometry (no-op without a callback).
  void paint(void* window, void* deviceContext, const PaintGeometry& geometry);

  // True once the study threw an exception out of a call; it gets no further calls.
  bool failed() const { return failed_; }
  // Number of calls made so far (all kinds), for diagnostics.
  int64_t callCount() const { return calls_; }

 private:
  friend class Chart;
  void defaultsCall();
  void call(int32_t index, bool lastCall);
  void invoke();
  void hostMessage(const std::string& text);
  void syncArrays();  // resize per-bar storage to the chart and point the record at it

  static int32_t* cbInt(QelStudyInterface& sc, int32_t key);
  static double* cbDouble(QelStudyInterface& sc, int32_t key);
  static void** cbPointer(QelStudyInterface& sc, int32_t key);
  static void cbMessage(QelStudyInterface& sc, const char* text, int32_t show);
  static void cbAlert(QelStudyInterface& sc, int32_t sound, const char* text);
  static void cbMovingAverage(QelStudyInterface& sc, const QelFloatArray& source,
                              QelFloatArray& dest, int32_t index, int32_t length);
  static int32_t cbBarToX(const QelStudyInterface& sc, int32_t bar);
  static int32_t cbPriceToY(const QelStudyInterface& sc, float price);

  Chart& chart_;
  std::shared_ptr<Plugin> plugin_;
  std::string functionName_;
  QelStudyFunction fn_;
  int32_t id_;
  std::unique_ptr<QelStudyInterface> sc_;
  // Node-based maps keep the references handed to the study valid.
  std::map<int32_t, int32_t> ints_;
  std::map<int32_t, double> doubles_;
  std::map<int32_t, void*> pointers_;
  // A study's working array: zero-filled by the system (calloc), so that pages a study never
  // writes take no memory. Most studies use none of their six per subgraph.
  class ZeroFloats {
   public:
    ZeroFloats() = default;
    ZeroFloats(ZeroFloats&& o) noexcept : data_(o.data_), size_(o.size_), capacity_(o.capacity_) {
      o.data_ = nullptr;
      o.size_ = o.capacity_ = 0;
    }
    ZeroFloats& operator=(ZeroFloats&& o) noexcept {
      std::swap(data_, o.data_);
      std::swap(size_, o.size_);
      std::swap(capacity_, o.capacity_);
      return *this;
    }
    ~ZeroFloats() { std::free(data_); }
    float* data() { return data_; }
    size_t size() const { return size_; }
    // New elements read 0.0f; throws std::bad_alloc.
    void resize(size_t n);

   private:
    float* data_ = nullptr;
    size_t size_ = 0, capacity_ = 0;
  };
  struct SubgraphStore {
    std::vector<float> values;
    std::vector<QelColour> colours;
    ZeroFloats extra[qelsdk::kExtraArrays];
  };
  std::vector<SubgraphStore> store_;
  std::vector<LogEntry> log_;
  const PaintGeometry* geometry_ = nullptr;
  bool removed_ = false;
  bool failed_ = false;  // the study threw; it is not called again
  int64_t calls_ = 0;
};

// A chart: bars plus the studies on it. Bars can be loaded at once (history) or arrive live.
class Chart {
 public:
  explicit Chart(std::string symbol = "", float tickSize = 0.01f);
  ~Chart();  // the chart closes: every study gets its last call
  Chart(const Chart&) = delete;
  Chart& operator=(const Chart&) = delete;

  // ---- bars
  void setBars(const std::vector<Bar>& bars);  // replaces all bars (no study calls)
  int32_t barCount() const { return static_cast<int32_t>(time_.size()); }
  float tickSize() const { return tickSize_; }
  void setTickSize(float t) { tickSize_ = t; }
  const std::string& symbol() const { return symbol_; }
  const std::vector<float>& open() const { return open_; }
  const std::vector<float>& high() const { return high_; }
  const std::vector<float>& low() const { return low_; }
  const std::vector<float>& close() const { return close_; }
  const std::vector<float>& volume() const { return volume_; }
  const std::vector<int64_t>& time() const { return time_; }

  // ---- the simulated clock (microseconds); the host's "current date-time"
  int64_t clock() const { return clock_; }
  void setClock(int64_t micros) { clock_ = micros; }

  // ---- busy flag: while set, every call carries busy = 1
  void setBusy(bool busy) { busy_ = busy; }
  bool busy() const { return busy_; }

  // ---- studies
  // Adds an instance of `functionName` from `plugin` and makes its defaults call; nullptr with
  // `error` when the plug-in has no such function.
  StudyInstance* addStudy(std::shared_ptr<Plugin> plugin, const std::string& functionName,
                          std::string& error);
  // Last call, then the instance is gone.
  void removeStudy(StudyInstance* study);
  // Last call, then the instance leaves the chart and is handed to the caller, who can still
  // read its slots and log (it gets no further calls from this chart); null when not on it.
  std::unique_ptr<StudyInstance> detachStudy(StudyInstance* study);
  const std::vector<std::unique_ptr<StudyInstance>>& studies() const { return studies_; }

  // Full calculation of one study (or all): calls for bar 0 to n-1 in rising order.
  void calculate(StudyInstance& study);
  void calculateAll();

  // ---- live data
  // A new bar arrives: appended, then each study is called for the new bar's index.
  void appendBar(const Bar& bar);
  // The newest bar changes (a tick): each study is called again for the newest index. When
  // `changed` is false only studies with updateAlways = 1 are called.
  void updateNewestBar(const Bar& bar, bool changed = true);

  // Every message and alert of every study, in the order they came.
  const std::vector<LogEntry>& log() const { return log_; }
  // Called as each message or alert comes (for printing it live).
  std::function<void(const StudyInstance&, const LogEntry&)> onLog;

 private:
  friend class StudyInstance;
  void setBar(size_t k, const Bar& bar);
  void record(const StudyInstance& study, const LogEntry& e);

  std::string symbol_;
  float tickSize_;
  std::vector<float> open_, high_, low_, close_, volume_;
  std::vector<int64_t> time_;
  int64_t clock_ = 0;
  bool busy_ = false;
  bool fullRecalc_ = false;
  int32_t nextId_ = 1;
  std::vector<std::unique_ptr<StudyInstance>> studies_;
  std::vector<LogEntry> log_;
};

// A study a plug-in offers: its function and the graph name its defaults call declares.
struct StudyInfo {
  std::string function;
  std::string name;
};
// Every study of `plugin`, found by listing its scsf_ functions and making each one's defaults
// call on a chart of its own (which then closes).
std::vector<StudyInfo> listStudies(const std::shared_ptr<Plugin>& plugin);
// The function of the study called `name` (its graph name or function name, any letter case);
// empty when there is none.
std::string findStudyFunction(const std::vector<StudyInfo>& studies, const std::string& name);

// Ticks of a live replay: the path a bar's price takes (open, then the nearer extreme, the
// other extreme, close), cut into `ticks` steps. Tick k (1-based) is the bar as it stands after
// k of `ticks` steps; the last tick is the complete bar. Times are spread evenly across
// [bar.time, nextTime).
struct Tick {
  Bar bar;
  int64_t time;
};
std::vector<Tick> ticksOfBar(const Bar& bar, int64_t nextTime, int32_t ticks);

// Seconds of the day of a time stamp, as studies compute it.
inline int64_t secondsOfDay(int64_t micros) {
  return (micros % qelsdk::kMicrosPerDay) / qelsdk::kMicrosPerSecond;
}

// The folder of the running program, with its trailing separator.
std::string programFolder();

}  // namespace qelhost
