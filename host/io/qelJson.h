#pragma once
// JSON strings as every output of the program writes them.
#include <cstddef>
#include <string>
#include <string_view>

namespace qelhost {

// Length of the well-formed UTF-8 sequence at s[k] (1 for ASCII), 0 when it is not one.
size_t utf8Length(std::string_view s, size_t k);

// Appends `s` escaped for a JSON string, without the quotes: quotes, backslashes and control
// bytes escaped, bytes that are not UTF-8 (a file name may hold any) written as U+FFFD so that
// the text stays valid JSON. `inScript` also escapes <, > and &, so that the text can stand
// inside an HTML <script> element without closing it.
void appendJsonEscaped(std::string& out, std::string_view s, bool inScript = false);

// The same with its quotes.
std::string jsonString(std::string_view s, bool inScript = false);

}  // namespace qelhost
