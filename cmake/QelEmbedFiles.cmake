# Writes OUT, a C++ source holding each file of FILES (a ;-list) as a byte array named by the
# matching entry of NAMES, in namespace qelhost: `extern const unsigned char NAME[]` and
# `extern const std::size_t NAME_size`. Run as: cmake -DOUT=... -DFILES=... -DNAMES=... -P this
list(LENGTH FILES count)
math(EXPR last "${count} - 1")
set(text "// Generated from the files the build fetched; not edited by hand.\n#include <cstddef>\n\nnamespace qelhost {\n")
foreach(k RANGE ${last})
  list(GET FILES ${k} file)
  list(GET NAMES ${k} name)
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR bytes "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  # A line break every 32 bytes keeps the source readable by tools.
  string(REGEX REPLACE "((0x..,){32})" "\\1\n" hex "${hex}")
  string(APPEND text "extern const unsigned char ${name}[] = {\n${hex}0x00};\n")
  string(APPEND text "extern const std::size_t ${name}_size = ${bytes};\n")
endforeach()
string(APPEND text "}  // namespace qelhost\n")
file(WRITE "${OUT}.tmp" "${text}")
file(RENAME "${OUT}.tmp" "${OUT}")
