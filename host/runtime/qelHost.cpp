/*
 * Loads a study plug-in, runs its functions on a chart's bars and keeps what they put out. Chart
 * owns the bars and the study instances; each instance owns the interface record its plug-in
 * function receives, and hostData in that record leads the static callbacks back to the instance.
 * Before the plug-in is entered, syncArrays points the record at the chart's current arrays;
 * calculation then goes through invoke and drawing through paint. An exception in either marks the
 * study failed, and both skip it from then on. The remaining functions turn input text into
 * values, look studies up by name and split a bar into ticks.
 */
#include "host/runtime/qelHost.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/qelDynLib.h"

#if !defined(_WIN32)
#include <unistd.h>

#include <climits>
#endif

namespace qelhost {

// ---------------------------------------------------------------- Plugin

std::shared_ptr<Plugin> Plugin::load(const std::string& path, std::string& error) {
  std::string why;
  void* lib = qelplat::openLibrary(path, &why);
  if (lib == nullptr) {
    error = "cannot load the plug-in " + path + ": " + why;
    return nullptr;
  }
  using VersionFn = int32_t (*)();
  using NameFn = const char* (*)();
  auto iface = reinterpret_cast<VersionFn>(qelplat::findSymbol(lib, "qelsdk_InterfaceVersion"));
  if (iface == nullptr) {
    error = path + " is not a Qelvane study plug-in (no qelsdk_InterfaceVersion)";
    return nullptr;
  }
  // Must match exactly, and is checked before a study function can be reached: host and plug-in
  // share the interface record by its memory layout, so a different version would read fields at
  // the wrong places.
  if (iface() != QELSDK_INTERFACE_VERSION) {
    error = path + " was built for study interface version " + std::to_string(iface()) +
            "; this host speaks version " + std::to_string(QELSDK_INTERFACE_VERSION);
    return nullptr;
  }
  auto p = std::shared_ptr<Plugin>(new Plugin());
  p->lib_ = lib;
  if (auto name = reinterpret_cast<NameFn>(qelplat::findSymbol(lib, "scdll_DLLName")))
    p->dllName_ = name() ? name() : "";
  if (auto ver = reinterpret_cast<VersionFn>(qelplat::findSymbol(lib, "scdll_DLLVersion")))
    p->dllVersion_ = ver();
  // The list comes from the file the loader actually opened: a bare name is found through the
  // loader's search path, not in the current folder.
  std::string loaded = qelplat::modulePathOf(reinterpret_cast<const void*>(iface));
  if (loaded.empty()) loaded = path;
  std::vector<std::string> exports;
  if (!qelplat::exportedFunctions(loaded, exports)) {
    error = loaded + ": not a study plug-in (its list of exports cannot be read)";
    return nullptr;
  }
  // The path kept is that of the opened file, which may differ from the one asked for; folder
  // lookups beside the plug-in depend on it.
  p->path_ = loaded;
  for (const auto& f : exports)
    if (f.rfind("scsf_", 0) == 0) p->functions_.push_back(f);
  std::sort(p->functions_.begin(), p->functions_.end());
  return p;
}

// The prefix test keeps this in step with the list made by load, so another export of the library
// is not called as a study. Null means there is no such study.
QelStudyFunction Plugin::findStudy(const std::string& functionName) const {
  if (functionName.rfind("scsf_", 0) != 0) return nullptr;
  return reinterpret_cast<QelStudyFunction>(qelplat::findSymbol(lib_, functionName.c_str()));
}

// ---------------------------------------------------------------- StudyInstance

namespace {
StudyInstance* owner(const QelStudyInterface& sc) { return static_cast<StudyInstance*>(sc.hostData); }
}  // namespace

// Prepares the record the plug-in sees. The instance shares ownership of the plug-in, so the
// Plugin object lives at least as long as the instance that holds a function pointer from it.
StudyInstance::StudyInstance(Chart& chart, std::shared_ptr<Plugin> plugin, std::string functionName,
                             QelStudyFunction fn, int32_t id)
    : chart_(chart),
      plugin_(std::move(plugin)),
      functionName_(std::move(functionName)),
      fn_(fn),
      id_(id),
      sc_(std::make_unique<QelStudyInterface>()) {
  QelStudyInterface& sc = *sc_;
  // Zeroing comes first, since the settings below would be lost under it. It also leaves
  // drawCallback null, which paint takes to mean that the study draws nothing itself.
  std::memset(static_cast<void*>(&sc), 0, sizeof sc);
  sc.interfaceVersion = QELSDK_INTERFACE_VERSION;
  sc.recordSize = static_cast<int32_t>(sizeof sc);
  sc.includeInScale = 1;
  sc.autoLoop = 1;
  for (auto& in : sc.inputs) in.minimum = 1, in.maximum = 0;  // no limits until set
  sc.persistentInt = &cbInt;
  sc.persistentDouble = &cbDouble;
  sc.persistentPointer = &cbPointer;
  sc.addMessage = &cbMessage;
  sc.addAlert = &cbAlert;
  sc.movingAverage = &cbMovingAverage;
  sc.barIndexToX = &cbBarToX;
  sc.priceToY = &cbPriceToY;
  // The callbacks are plain static functions and find their instance through this pointer, so an
  // instance has to stay at its address; the chart holds it by unique_ptr and moves only the
  // pointer.
  sc.hostData = this;
  store_.resize(qelsdk::kMaxSubgraphs);
}

StudyInstance::~StudyInstance() = default;

int32_t* StudyInstance::cbInt(QelStudyInterface& sc, int32_t key) { return &owner(sc)->ints_[key]; }
double* StudyInstance::cbDouble(QelStudyInterface& sc, int32_t key) {
  return &owner(sc)->doubles_[key];
}
void** StudyInstance::cbPointer(QelStudyInterface& sc, int32_t key) {
  return &owner(sc)->pointers_[key];
}

// A message or alert of the study, at the bar it is calculating.
LogEntry logEntryOf(const QelStudyInterface& sc, const char* text) {
  LogEntry e;
  e.bar = sc.index;
  e.time = sc.currentDateTime;
  e.study = sc.graphName.c_str();
  e.text = text ? text : "";
  return e;
}

void StudyInstance::cbMessage(QelStudyInterface& sc, const char* text, int32_t show) {
  StudyInstance* self = owner(sc);
  LogEntry e = logEntryOf(sc, text);
  e.show = show;
  // Kept twice: in the study's own log and, through record, in the chart's log, which has the
  // entries of its studies in the order they came.
  self->log_.push_back(e);
  self->chart_.record(*self, e);
}

void StudyInstance::cbAlert(QelStudyInterface& sc, int32_t sound, const char* text) {
  StudyInstance* self = owner(sc);
  LogEntry e = logEntryOf(sc, text);
  e.sound = sound;
  e.isAlert = true;
  self->log_.push_back(e);
  self->chart_.record(*self, e);
}

// Simple average of the last `length` values up to `index`, summed anew each time. Near the start
// it averages the bars there are: index 2 with length 5 gives first = 0 and divides by 3. An index
// outside the source leaves dest untouched.
void StudyInstance::cbMovingAverage(QelStudyInterface&, const QelFloatArray& source,
                                    QelFloatArray& dest, int32_t index, int32_t length) {
  if (index < 0 || index >= source.size) return;
  if (length < 1) length = 1;
  const int32_t first = std::max(0, index - length + 1);
  double sum = 0.0;
  for (int32_t k = first; k <= index; ++k) sum += source[k];
  dest[index] = static_cast<float>(sum / (index - first + 1));
}

int32_t StudyInstance::cbBarToX(const QelStudyInterface& sc, int32_t bar) {
  // The geometry is set only while paint runs; at other times, or without a conversion function,
  // the answer is 0.
  const PaintGeometry* g = owner(sc)->geometry_;
  return g && g->barToX ? g->barToX(bar) : 0;
}

int32_t StudyInstance::cbPriceToY(const QelStudyInterface& sc, float price) {
  const PaintGeometry* g = owner(sc)->geometry_;
  return g && g->priceToY ? g->priceToY(price) : 0;
}

// Keeps every element from size_ up to capacity_ at zero, so growing within the capacity only has
// to change size_. Growing from capacity 100 to 101 elements allocates 200.
void StudyInstance::ZeroFloats::resize(size_t n) {
  if (n > capacity_) {
    // Doubling, so that a live chart's bar-by-bar growth copies each element a few times only.
    const size_t cap = std::max(n, 2 * capacity_);
    // calloc supplies the zeros behind the copied elements. The old block is freed only after the
    // copy, and a failed allocation throws with the old contents still in place.
    auto* p = static_cast<float*>(std::calloc(cap, sizeof(float)));
    if (p == nullptr) throw std::bad_alloc();
    if (size_ > 0) std::memcpy(p, data_, size_ * sizeof(float));
    std::free(data_);
    data_ = p;
    capacity_ = cap;
  } else if (n < size_) {
    std::fill(data_ + n, data_ + size_, 0.0f);  // reads 0 again when it grows back
  }
  size_ = n;
}

// Brings the record up to date with the chart. It has to run before each entry into the plug-in,
// because added bars can move the vectors and leave the earlier views pointing at freed memory.
void StudyInstance::syncArrays() {
  QelStudyInterface& sc = *sc_;
  const int32_t n = chart_.barCount();
  auto view = [](std::vector<float>& v, int32_t size) {
    QelFloatArray a{};
    a.data = v.data();
    a.size = size;
    return a;
  };
  for (int32_t s = 0; s < qelsdk::kMaxSubgraphs; ++s) {
    SubgraphStore& st = store_[s];
    QelSubgraph& sg = sc.subgraphs[s];
    // Only a declared subgraph gets its per-bar arrays: all 32 with their colours and six
    // working arrays would take a kilobyte a bar per study, nearly all of it never touched. An
    // undeclared one reads as an empty array (its writes go nowhere).
    const int32_t want = sg.name.empty() ? 0 : n;
    // Storage changes only when the wanted length does, so a study's results survive from call to
    // call. A subgraph named during the defaults call gets its arrays at the next sync, with new
    // bars in the primary colour it has by then.
    if (static_cast<int32_t>(st.values.size()) != want) {
      st.values.resize(want, 0.0f);
      st.colours.resize(want, sg.primaryColour);
      for (auto& e : st.extra) e.resize(static_cast<size_t>(want));
      if (want == 0) st = SubgraphStore();  // give the memory back
    }
    // Taken after the resizing above, which may have moved the data.
    sg.values = view(st.values, want);
    sg.colours = QelColourArray{st.colours.data(), want, 0};
    for (int k = 0; k < qelsdk::kExtraArrays; ++k) {
      QelFloatArray a{};
      a.data = st.extra[k].data();
      a.size = want;
      sg.extra[k] = a;
    }
  }
  auto bars = [n](const std::vector<float>& v) {
    QelFloatArray a{};
    // The interface has one array type for reading and writing, hence the cast. These are views of
    // the chart's own bars, not copies, and its studies share them.
    a.data = const_cast<float*>(v.data());
    a.size = n;
    return a;
  };
  sc.open = bars(chart_.open_);
  sc.high = bars(chart_.high_);
  sc.low = bars(chart_.low_);
  sc.close = bars(chart_.close_);
  sc.volume = bars(chart_.volume_);
  sc.dateTime = QelTimeArray{chart_.time_.data(), n};
  sc.barCount = n;
  sc.tickSize = chart_.tickSize_;
  sc.currentDateTime = chart_.clock_;
  sc.busy = chart_.busy_ ? 1 : 0;
  // The chart's flags reach the study only through this copy, so calculate sets fullRecalc_ before
  // its first call.
  sc.fullRecalculation = chart_.fullRecalc_ ? 1 : 0;
  sc.symbol.set(chart_.symbol_.c_str());
}

// The call in which a study declares its name, inputs and subgraphs. setDefaults is up for this
// one call and comes down even when the study throws, since invoke catches the exception.
void StudyInstance::defaultsCall() {
  syncArrays();
  QelStudyInterface& sc = *sc_;
  sc.setDefaults = 1;
  sc.lastCall = 0;
  sc.index = 0;
  invoke();
  sc.setDefaults = 0;
  // Per-bar colours start as the primary colour the study just declared.
  for (int32_t s = 0; s < qelsdk::kMaxSubgraphs; ++s)
    std::fill(store_[s].colours.begin(), store_[s].colours.end(), sc.subgraphs[s].primaryColour);
}

// One calculation call at bar `index`. lastCall marks the farewell made when the study leaves the
// chart, and is lowered again afterwards.
void StudyInstance::call(int32_t index, bool lastCall) {
  syncArrays();
  QelStudyInterface& sc = *sc_;
  sc.setDefaults = 0;
  sc.lastCall = lastCall ? 1 : 0;
  sc.index = index;
  invoke();
  sc.lastCall = 0;
}

void StudyInstance::invoke() {
  // A failed study is skipped here, which covers its last call too.
  if (failed_) return;
  ++calls_;
  // Exceptions end here, so one faulty study does not stop the calculation of the others on the
  // chart.
  try {
    fn_(*sc_);
  } catch (const std::exception& e) {
    hostMessage(std::string("the study stopped: ") + e.what());
  } catch (...) {
    hostMessage("the study stopped: it raised an exception");
  }
}

// A study that throws is not called again, as a platform takes a faulty study off its chart.
void StudyInstance::hostMessage(const std::string& text) {
  failed_ = true;
  LogEntry e;
  e.bar = sc_->index;
  e.time = sc_->currentDateTime;
  e.study = sc_->graphName.c_str();
  e.text = text;
  e.show = 1;
  log_.push_back(e);
  chart_.record(*this, e);
}

// Sets an input as a number, pulling it into range instead of refusing it; only an unknown input
// or a value that is not finite gives false. setInputText, by contrast, refuses a value out of
// range and then ends here.
bool StudyInstance::setInput(int32_t index, double value) {
  if (index < 0 || index >= qelsdk::kMaxInputs) return false;
  QelInput& in = sc_->inputs[index];
  if (in.kind == qelsdk::kInputUnset || !std::isfinite(value)) return false;
  if (in.minimum <= in.maximum) value = std::clamp(value, in.minimum, in.maximum);
  if (in.kind == qelsdk::kInputYesNo) value = value != 0.0 ? 1.0 : 0.0;
  if (in.kind == qelsdk::kInputList) {
    // One more item than there are semicolons: "a;b;c" has 3, so the value is rounded and held
    // between 0 and 2, and 5 becomes 2.
    int32_t items = 1;
    for (const char* p = in.listItems.c_str(); *p; ++p) items += *p == ';';
    value = std::clamp(std::nearbyint(value), 0.0, static_cast<double>(items - 1));
  }
  // A colour is held as a whole number of 24 bits, 0 to 0xFFFFFF.
  if (in.kind == qelsdk::kInputColour) value = std::clamp(std::nearbyint(value), 0.0, 16777215.0);
  in.value = value;
  return true;
}

namespace {
std::string lowerOf(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
// A number written plainly: an optional minus, digits, optionally a point and more digits
// (strtod alone would also take " 30", "0x3" and "inf").
bool parseNumber(const std::string& t, double& v) {
  size_t k = !t.empty() && t[0] == '-' ? 1 : 0;
  const size_t first = k;
  while (k < t.size() && t[k] >= '0' && t[k] <= '9') ++k;
  // At least one digit is needed before the point, and below also after it: "-3.5" and "007" pass,
  // while ".5", "5." and "1e3" do not.
  if (k == first) return false;
  if (k < t.size() && t[k] == '.') {
    const size_t point = ++k;
    while (k < t.size() && t[k] >= '0' && t[k] <= '9') ++k;
    if (k == point) return false;
  }
  if (k != t.size()) return false;
  char* end = nullptr;
  v = std::strtod(t.c_str(), &end);
  // strtod follows the C locale settings; where the decimal sign is not a point it stops early,
  // and the end test turns that into a refusal.
  return end == t.c_str() + t.size() && std::isfinite(v);
}
}  // namespace

// Reads the text by the kind of the input, then tests the range, then stores through setInput. On
// false the input keeps its old value and the error names the input and the text.
bool StudyInstance::setInputText(int32_t index, const std::string& text, std::string& error) {
  if (index < 0 || index >= qelsdk::kMaxInputs || sc_->inputs[index].kind == qelsdk::kInputUnset) {
    error = "study \"" + graphName() + "\" has no input " + std::to_string(index);
    return false;
  }
  const QelInput& in = sc_->inputs[index];
  const std::string t = lowerOf(text);
  double v = 0;
  bool ok = false;
  switch (in.kind) {
    case qelsdk::kInputYesNo:
      if (t == "yes" || t == "y" || t == "true" || t == "1") v = 1, ok = true;
      if (t == "no" || t == "n" || t == "false" || t == "0") v = 0, ok = true;
      break;
    case qelsdk::kInputColour: {
      unsigned r, g, b;
      char extra;
      // The trailing %c catches anything after the third number: "255,128,0" gives 3 conversions,
      // "255,128,0x" gives 4 and is refused.
      if (std::sscanf(text.c_str(), "%u,%u,%u%c", &r, &g, &b, &extra) == 3 && r < 256 && g < 256 &&
          b < 256)
        v = qelRGB(r, g, b), ok = true;
      else if (text.size() == 7 && text[0] == '#' &&
               text.find_first_not_of("0123456789abcdefABCDEF", 1) == std::string::npos) {
        // Splits RRGGBB into bytes: "#FF8000" gives 255, 128 and 0, the same colour as
        // "255,128,0".
        const unsigned long rgb = std::strtoul(text.c_str() + 1, nullptr, 16);
        v = qelRGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF), ok = true;
      }
      break;
    }
    case qelsdk::kInputList: {
      std::string items = in.listItems.c_str();
      int32_t k = 0;
      size_t start = 0;
      // Looks for an item with this text, ignoring case. Without a match the loop ends with k at
      // the last item's index, which is the upper limit for the number tried below.
      while (true) {
        const size_t end = items.find(';', start);
        const std::string item = items.substr(start, end == std::string::npos ? end : end - start);
        if (lowerOf(item) == t) {
          v = k, ok = true;
          break;
        }
        if (end == std::string::npos) break;
        start = end + 1;
        ++k;
      }
      // Item text goes before position: with the items "10;20", "10" picks the first by its text,
      // while "1" matches none and picks position 1, the second.
      if (!ok && parseNumber(text, v) && v >= 0 && v <= k && v == std::floor(v)) ok = true;
      break;
    }
    default:
      ok = parseNumber(text, v);
      if (ok && in.kind == qelsdk::kInputInteger && v != std::floor(v)) ok = false;
  }
  if (!ok) {
    error = "input " + std::to_string(index) + " (\"" + in.name.c_str() + "\") cannot take \"" +
            text + "\"";
    return false;
  }
  // A minimum above the maximum means no limits, the state the constructor gives each input.
  if (in.minimum <= in.maximum && (v < in.minimum || v > in.maximum)) {
    char buf[160];
    std::snprintf(buf, sizeof buf, " is outside the range %g to %g", in.minimum, in.maximum);
    error = "input " + std::to_string(index) + " (\"" + in.name.c_str() + "\") value \"" + text +
            "\"" + buf;
    return false;
  }
  return setInput(index, v);
}

// One past the highest input in use, gaps included: with only inputs 0 and 3 set this is 4, so a
// loop up to it must still expect unset ones.
int32_t StudyInstance::inputCount() const {
  int32_t n = 0;
  for (int32_t k = 0; k < qelsdk::kMaxInputs; ++k)
    if (sc_->inputs[k].kind != qelsdk::kInputUnset) n = k + 1;
  return n;
}

std::vector<SummaryRow> StudyInstance::summary(int32_t bar) const {
  std::vector<SummaryRow> rows;
  for (const QelSubgraph& sg : sc_->subgraphs) {
    if (sg.name.empty() || !sg.includeInSummary) continue;
    SummaryRow r;
    r.name = sg.name.c_str();
    // Read through the view of the latest sync, so the value is the one left by the study's last
    // calculation or drawing.
    r.value = sg.values[bar];
    r.text = sg.summaryText.c_str();
    r.primary = sg.primaryColour;
    r.background = sg.summaryBackground;
    rows.push_back(r);
  }
  return rows;
}

// Runs the drawing callback with the newest bar as index, or 0 on an empty chart. A study without
// a callback, one that failed and one taken off the chart draw nothing.
void StudyInstance::paint(void* window, void* deviceContext, const PaintGeometry& geometry) {
  QelStudyInterface& sc = *sc_;
  if (sc.drawCallback == nullptr || removed_ || failed_) return;
  syncArrays();
  sc.index = std::max(0, chart_.barCount() - 1);
  sc.drawingRect = geometry.rect;
  sc.selectedList = geometry.selectedList;
  sc.othersStyle = geometry.othersStyle;
  sc.selectedId = geometry.selectedId;
  sc.hostPlacesTexts = geometry.hostPlacesTexts ? 1 : 0;
  // Lent to cbBarToX and cbPriceToY for this call only. Both handlers below fall through to the
  // reset, so no pointer to the caller's geometry stays behind.
  geometry_ = &geometry;
  try {
    sc.drawCallback(window, deviceContext, sc);
  } catch (const std::exception& e) {
    hostMessage(std::string("the study's drawing stopped: ") + e.what());
  } catch (...) {
    hostMessage("the study's drawing stopped: it raised an exception");
  }
  geometry_ = nullptr;
}

// ---------------------------------------------------------------- Chart

Chart::Chart(std::string symbol, float tickSize) : symbol_(std::move(symbol)), tickSize_(tickSize) {}

// Done in the body, while bars and log still exist, because each last call syncs with the chart's
// arrays and may write messages.
Chart::~Chart() {
  // Last calls in reverse order of adding, as a chart tears down its studies.
  while (!studies_.empty()) removeStudy(studies_.back().get());
}

void Chart::setBar(size_t k, const Bar& bar) {
  open_[k] = static_cast<float>(bar.open);
  high_[k] = static_cast<float>(bar.high);
  low_[k] = static_cast<float>(bar.low);
  close_[k] = static_cast<float>(bar.close);
  volume_[k] = static_cast<float>(bar.volume);
  time_[k] = bar.time;
}

// Replaces the bars without calculating; calculateAll does that. The clock only moves forward
// here: a newest bar older than the clock leaves it alone.
void Chart::setBars(const std::vector<Bar>& bars) {
  const size_t n = bars.size();
  open_.assign(n, 0), high_.assign(n, 0), low_.assign(n, 0), close_.assign(n, 0),
      volume_.assign(n, 0), time_.assign(n, 0);
  for (size_t k = 0; k < n; ++k) setBar(k, bars[k]);
  if (n > 0 && clock_ < time_.back()) clock_ = time_.back();
}

StudyInstance* Chart::addStudy(std::shared_ptr<Plugin> plugin, const std::string& functionName,
                               std::string& error) {
  if (!plugin) {
    error = "no plug-in";
    return nullptr;
  }
  QelStudyFunction fn = plugin->findStudy(functionName);
  if (fn == nullptr) {
    error = plugin->path() + " has no study function " + functionName;
    return nullptr;
  }
  studies_.push_back(std::make_unique<StudyInstance>(*this, plugin, functionName, fn, nextId_++));
  StudyInstance* s = studies_.back().get();
  // Run at once, so the study's name, inputs and subgraphs are known to the caller before a
  // calculation. A study that throws here is still returned, marked failed, with the reason in the
  // log.
  s->defaultsCall();
  return s;
}

void Chart::removeStudy(StudyInstance* study) { detachStudy(study); }

// Makes the last call while the study is still listed, then hands ownership to the caller;
// removeStudy lets the result go, which destroys the study. Null means the pointer is not one of
// this chart's studies.
std::unique_ptr<StudyInstance> Chart::detachStudy(StudyInstance* study) {
  auto it = std::find_if(studies_.begin(), studies_.end(),
                         [study](const auto& p) { return p.get() == study; });
  if (it == studies_.end()) return nullptr;
  study->call(std::max(0, barCount() - 1), true);
  study->removed_ = true;
  std::unique_ptr<StudyInstance> out = std::move(*it);
  studies_.erase(it);
  return out;
}

void Chart::calculate(StudyInstance& study) {
  const int32_t n = barCount();
  fullRecalc_ = true;
  study.sc().updateStartIndex = 0;
  // With autoLoop the host calls once per bar, oldest first, so a study can build on earlier
  // results. Without it there is one call at the newest bar, and updateStartIndex 0 tells the
  // study to go through all bars itself.
  if (study.sc().autoLoop) {
    for (int32_t i = 0; i < n; ++i) study.call(i, false);
  } else if (n > 0) {
    study.call(n - 1, false);
  }
  fullRecalc_ = false;
}

void Chart::calculateAll() {
  for (auto& s : studies_) calculate(*s);
}

void Chart::appendBar(const Bar& bar) {
  const size_t k = time_.size();
  open_.push_back(0), high_.push_back(0), low_.push_back(0), close_.push_back(0),
      volume_.push_back(0), time_.push_back(0);
  setBar(k, bar);
  const int32_t i = static_cast<int32_t>(k);
  for (auto& s : studies_) {
    // Earlier bars are unchanged, so a study that loops itself can start at the new one.
    s->sc().updateStartIndex = i;
    s->call(i, false);
  }
}

// Rewrites the newest bar and calculates it again. With `changed` false only the studies that set
// updateAlways are called; an empty chart has nothing to update.
void Chart::updateNewestBar(const Bar& bar, bool changed) {
  if (time_.empty()) return;
  const size_t k = time_.size() - 1;
  setBar(k, bar);
  const int32_t i = static_cast<int32_t>(k);
  for (auto& s : studies_) {
    if (!changed && !s->sc().updateAlways) continue;
    s->sc().updateStartIndex = i;
    s->call(i, false);
  }
}

void Chart::record(const StudyInstance& study, const LogEntry& e) {
  log_.push_back(e);
  if (onLog) onLog(study, e);
}

// ---------------------------------------------------------------- study catalogue

std::vector<StudyInfo> listStudies(const std::shared_ptr<Plugin>& plugin) {
  std::vector<StudyInfo> out;
  if (!plugin) return out;
  // A study's display name is known only after its defaults call, so each function is added to a
  // chart without bars. The studies get their last call when that chart goes out of scope.
  Chart scratch;
  for (const std::string& f : plugin->studyFunctions()) {
    std::string error;
    if (StudyInstance* s = scratch.addStudy(plugin, f, error)) out.push_back({f, s->graphName()});
  }
  return out;
}

// Accepts the display name or the function name in any letter case; the first entry that matches
// wins, and an empty string means none does.
std::string findStudyFunction(const std::vector<StudyInfo>& studies, const std::string& name) {
  auto lower = [](std::string t) {
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t;
  };
  const std::string want = lower(name);
  for (const StudyInfo& s : studies)
    if (lower(s.name) == want || lower(s.function) == want) return s.function;
  return {};
}

// ---------------------------------------------------------------- ticks

std::vector<Tick> ticksOfBar(const Bar& bar, int64_t nextTime, int32_t ticks) {
  std::vector<Tick> out;
  if (ticks < 1) ticks = 1;
  const int64_t span = nextTime > bar.time ? nextTime - bar.time : 0;
  // Path: open, the extreme nearer the open first, the other extreme, close.
  const bool lowFirst = bar.close >= bar.open;
  // A bar that closes at or above its open visits the low first, a falling one the high first.
  // Open 10, high 14, low 9, close 12 gives the path 10, 9, 14, 12 with lengths 1, 5 and 2, total
  // 8.
  const double pts[4] = {bar.open, lowFirst ? bar.low : bar.high, lowFirst ? bar.high : bar.low,
                         bar.close};
  double len[3], total = 0;
  for (int s = 0; s < 3; ++s) total += (len[s] = std::fabs(pts[s + 1] - pts[s]));
  for (int32_t k = 1; k <= ticks; ++k) {
    Tick t;
    // Ticks start at the bar's time and stop short of the next bar: 5 ticks over 60 units fall at
    // 0, 12, 24, 36 and 48. Without a later nextTime they all share the bar's time.
    t.time = bar.time + (ticks > 0 ? span * (k - 1) / ticks : 0);
    // The last tick is the bar itself, so rounding along the path cannot alter the final prices or
    // volume.
    if (k == ticks) {
      t.bar = bar;
    } else {
      const double f = ticks > 1 ? static_cast<double>(k - 1) / (ticks - 1) : 1.0;
      // Walk f of the way along the path.
      double want = f * total, price = pts[0], hi = pts[0], lo = pts[0];
      // In the example above, the third of 5 ticks has f = 0.5 and want = 4: the first leg uses 1,
      // and the other 3 of the second leg's 5 give 9 + 5 * 3/5 = 12, with high 12 and low 9 so
      // far.
      for (int s = 0; s < 3; ++s) {
        if (want >= len[s]) {
          want -= len[s];
          price = pts[s + 1];
        } else {
          price = len[s] > 0 ? pts[s] + (pts[s + 1] - pts[s]) * (want / len[s]) : pts[s];
          want = 0;
          hi = std::max(hi, price), lo = std::min(lo, price);
          break;
        }
        hi = std::max(hi, price), lo = std::min(lo, price);
      }
      t.bar = bar;
      t.bar.close = price;
      t.bar.high = hi;
      t.bar.low = lo;
      // Volume grows evenly with f, from 0 at the first of several ticks.
      t.bar.volume = bar.volume * f;
    }
    out.push_back(t);
  }
  return out;
}

std::string programFolder() {
#if defined(_WIN32)
  // This code is linked into the program, so its own module is the program's file.
  return qelplat::folderOf(qelplat::modulePathOf(reinterpret_cast<const void*>(&programFolder)));
#else
  char buf[PATH_MAX];
  // readlink writes no terminating zero, so one byte is held back for the one added below. A
  // failure gives an empty folder name.
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  buf[n] = '\0';
  return qelplat::folderOf(buf);
#endif
}

}  // namespace qelhost
