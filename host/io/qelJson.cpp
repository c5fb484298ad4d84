/*
 * Escapes text for JSON one UTF-8 sequence at a time: utf8Length measures and validates the
 * sequence, and appendJsonEscaped copies or escapes it and moves on by that length.
 */
#include "host/io/qelJson.h"

#include <cstdio>

namespace qelhost {

size_t utf8Length(std::string_view s, size_t k) {
  // Past the end this yields 0, which is no continuation byte, so a sequence cut off by the end of
  // the text counts as malformed.
  const auto at = [&](size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
  const unsigned c = at(k);
  auto cont = [&](size_t i, unsigned lo = 0x80, unsigned hi = 0xBF) { return at(i) >= lo && at(i) <= hi; };
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(k + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    const unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;  // no overlongs, no surrogates
    return cont(k + 1, lo, hi) && cont(k + 2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    // F0 needs at least 90 next, or the form is overlong; F4 at most 8F, which ends the range at
    // U+10FFFF.
    const unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    return cont(k + 1, lo, hi) && cont(k + 2) && cont(k + 3) ? 4 : 0;
  }
  return 0;
}

void appendJsonEscaped(std::string& out, std::string_view s, bool inScript) {
  for (size_t k = 0; k < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[k]);
    const size_t n = utf8Length(s, k);
    if (n == 0) {
      out += "\\ufffd";
      ++k;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || (inScript && (c == '<' || c == '>' || c == '&'))) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.append(s.substr(k, n));
        }
    }
    k += n;
  }
}

std::string jsonString(std::string_view s, bool inScript) {
  std::string out = "\"";
  appendJsonEscaped(out, s, inScript);
  return out + "\"";
}

}  // namespace qelhost
