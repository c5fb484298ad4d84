#include "host/scan/qelWatchAlert.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/qelPatternTypes.h"
#include "host/io/qelCsv.h"

namespace qelhost {

namespace {

// The figure of a type decides where its points sit; an unknown type is read as XABCD.
bool isXabcd(int32_t type) {
  const qelpat::PatternType* t = qelpat::patternType(type);
  return t == nullptr || t->figure == qelpat::Figure::XABCD;
}

std::string number(double v) {
  if (!std::isfinite(v)) return "null";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.15g", v == 0.0 ? 0.0 : v);
  return buf;
}

std::string price(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

void jsonString(std::string& out, const std::string& s) {
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

std::string timeText(int64_t t, bool intraday) { return formatDateTime(t, intraday); }

const char* kindName(const WatchAlert& a) { return a.enteredZone ? "zone" : a.confirmed ? "confirmed" : "pending"; }
const char* directionName(const WatchAlert& a) { return a.direction > 0 ? "bull" : "bear"; }

}  // namespace

const char* alertPatternName(int32_t type) {
  const qelpat::PatternType* t = qelpat::patternType(type);
  return t != nullptr && t->study != nullptr ? t->study : "Unknown";
}

void fillAlertFromPattern(WatchAlert& a, const double* it,
                          const std::function<int64_t(int32_t)>& timeOf) {
  a.type = static_cast<int32_t>(it[QEL_ITEM_PATTERN]);
  a.direction = it[QEL_ITEM_PTYPE] < 0 ? -1 : 1;
  a.stop = it[QEL_ITEM_STOP];
  a.t1 = it[QEL_ITEM_T1];
  a.t2 = it[QEL_ITEM_T2];
  // Where each kind keeps its points, under the names a trader knows them by.
  struct Slot {
    int item;
    char name;
  };
  std::vector<Slot> slots;
  {
    const int A = QEL_ITEM_A_PBAR, B = QEL_ITEM_B_PBAR, C = QEL_ITEM_C_PBAR, D = QEL_ITEM_D_PBAR,
              E = QEL_ITEM_E_PBAR, F = QEL_ITEM_F_PBAR, X = QEL_ITEM_X_PBAR;
    if (a.type == QEL_PAT_SHARK)
      slots = {{A, 'O'}, {B, 'X'}, {C, 'A'}, {D, 'B'}, {E, 'C'}};
    else if (a.type == QEL_PAT_FIVEO)
      slots = {{A, 'O'}, {B, 'X'}, {C, 'A'}, {D, 'B'}, {E, 'C'}, {F, 'D'}};
    else if (isXabcd(a.type))
      slots = {{X, 'X'}, {A, 'A'}, {B, 'B'}, {C, 'C'}, {D, 'D'}};
    else
      slots = {{A, 'A'}, {B, 'B'}, {C, 'C'}, {D, 'D'}};
  }
  a.points.clear();
  for (const Slot& s : slots) {
    const int32_t bar = static_cast<int32_t>(it[s.item]);
    const double p = it[s.item + 1];
    if (bar == 0 && p == 0.0) continue;
    a.points.push_back({s.name, timeOf(bar), p});
  }
  const int endItem = a.type == QEL_PAT_SHARK   ? QEL_ITEM_E_PBAR
                      : a.type == QEL_PAT_FIVEO ? QEL_ITEM_F_PBAR
                                                : QEL_ITEM_D_PBAR;
  a.d = it[endItem + 1];
  a.dTime = timeOf(static_cast<int32_t>(it[endItem]));
  a.levels = true;

  // The completion zone: the ratio levels the chart marks at the pattern's last point.
  std::vector<double> lv;
  const double A = it[QEL_ITEM_A_PVALUE], C = it[QEL_ITEM_C_PVALUE], X = it[QEL_ITEM_X_PVALUE];
  double B = it[QEL_ITEM_B_PVALUE];
  if (a.type == QEL_PAT_FIVEO) {
    lv = {it[QEL_ITEM_XA], it[QEL_ITEM_AB]};
  } else if (a.type == QEL_PAT_SHARK) {
    const double dd = it[QEL_ITEM_D_PVALUE], cc = it[QEL_ITEM_C_PVALUE];
    lv = {dd - (dd - cc) * it[QEL_ITEM_EDCD], it[QEL_ITEM_XA]};
    if (it[QEL_ITEM_XARATIO] > 0.886) lv.push_back(it[QEL_ITEM_XA886]);
  } else if (!isXabcd(a.type)) {
    lv = {it[QEL_ITEM_ABCD], (B - C) * it[QEL_ITEM_XCDBC] + C};
  } else {
    if (it[QEL_ITEM_BHASH] > 0) B = it[QEL_ITEM_BHASH];
    lv = {(B - A) * it[QEL_ITEM_XABCD] + C, (B - C) * it[QEL_ITEM_XCDBC] + C};
    if (it[QEL_ITEM_DAXA] != 0) lv.push_back((X - A) * it[QEL_ITEM_DAXA] + A);
  }
  a.zone = false;
  for (double v : lv) {
    if (v == 0.0 || !std::isfinite(v)) continue;
    if (!a.zone) a.zoneLow = a.zoneHigh = v;
    a.zoneLow = std::min(a.zoneLow, v);
    a.zoneHigh = std::max(a.zoneHigh, v);
    a.zone = true;
  }
}

std::string alertKey(const WatchAlert& a) {
  std::string k = a.confirmed ? "C" : "P";
  k += std::to_string(a.type) + (a.direction > 0 ? "+" : "-");
  if (!a.levels) return k + a.text + "@" + std::to_string(a.time);
  for (const AlertPoint& p : a.points) {
    if (!a.confirmed && p.time >= a.dTime) continue;  // the forming point moves with the bar
    k += p.name;
    k += std::to_string(p.time);
  }
  return k;
}

std::string alertTextLine(const WatchAlert& a) {
  std::string symbol = a.symbol;  // a file name may hold a line end; the line must stay one
  for (char& c : symbol)
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  std::string s = timeText(a.time, a.intraday) + "  " + symbol + "  " + kindName(a) + "  " +
                  alertPatternName(a.type) + " " + directionName(a);
  if (!a.levels) return s + "  (" + a.text + ")";
  const int n = a.decimals;
  s += "  D " + price(a.d, n) + "  stop " + price(a.stop, n) + "  T1 " + price(a.t1, n) + "  T2 " +
       price(a.t2, n);
  if (!a.confirmed && a.zone) s += "  zone " + price(a.zoneLow, n) + " to " + price(a.zoneHigh, n);
  return s;
}

std::string alertJsonLine(const WatchAlert& a) {
  std::string s = "{\"time\":";
  jsonString(s, timeText(a.time, true));
  s += ",\"symbol\":";
  jsonString(s, a.symbol);
  s += ",\"file\":";
  jsonString(s, a.file);
  s += ",\"bar\":" + std::to_string(a.bar);
  s += ",\"kind\":\"" + std::string(kindName(a)) + "\"";
  s += ",\"pattern\":";
  jsonString(s, alertPatternName(a.type));
  s += ",\"type\":" + std::to_string(a.type);
  s += ",\"direction\":\"" + std::string(directionName(a)) + "\"";
  if (a.levels) {
    s += ",\"D\":" + number(a.d) + ",\"D_time\":";
    jsonString(s, timeText(a.dTime, true));
    s += ",\"stop\":" + number(a.stop) + ",\"T1\":" + number(a.t1) + ",\"T2\":" + number(a.t2);
    if (!a.confirmed && a.zone)
      s += ",\"zone_low\":" + number(a.zoneLow) + ",\"zone_high\":" + number(a.zoneHigh);
    s += ",\"points\":{";
    for (size_t k = 0; k < a.points.size(); ++k) {
      if (k) s += ',';
      s += '"';
      s += a.points[k].name;
      s += "\":{\"time\":";
      jsonString(s, timeText(a.points[k].time, true));
      s += ",\"price\":" + number(a.points[k].price) + "}";
    }
    s += "}";
  }
  s += ",\"text\":";
  jsonString(s, a.text);
  s += "}";
  return s;
}

std::vector<std::string> alertEnvironment(const WatchAlert& a) {
  std::vector<std::string> env = {
      "QELVANE_SYMBOL=" + a.symbol,
      "QELVANE_FILE=" + a.file,
      "QELVANE_TIME=" + timeText(a.time, true),
      "QELVANE_KIND=" + std::string(kindName(a)),
      "QELVANE_PATTERN=" + std::string(alertPatternName(a.type)),
      "QELVANE_TYPE=" + std::to_string(a.type),
      "QELVANE_DIRECTION=" + std::string(directionName(a)),
      "QELVANE_TEXT=" + a.text,
  };
  if (a.levels) {
    env.push_back("QELVANE_D=" + number(a.d));
    env.push_back("QELVANE_D_TIME=" + timeText(a.dTime, true));
    env.push_back("QELVANE_STOP=" + number(a.stop));
    env.push_back("QELVANE_T1=" + number(a.t1));
    env.push_back("QELVANE_T2=" + number(a.t2));
    if (!a.confirmed && a.zone) {
      env.push_back("QELVANE_ZONE_LOW=" + number(a.zoneLow));
      env.push_back("QELVANE_ZONE_HIGH=" + number(a.zoneHigh));
    }
  }
  return env;
}

}  // namespace qelhost
