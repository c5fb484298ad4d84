// The one JSON string writer every output uses: what a reader of the JSON would choke on or
// what could close the report's script element must never come through as it is.
#include <gtest/gtest.h>

#include <string>

#include "host/io/qelJson.h"

namespace {

TEST(JsonString, EscapesWhatJsonAndTheReportCannotHold) {
  struct Case {
    std::string in;
    bool inScript;
    std::string out;
  };
  const Case cases[] = {
      {"plain", false, "\"plain\""},
      {"a\"b\\c", false, "\"a\\\"b\\\\c\""},
      {"tab\there\nline\r", false, "\"tab\\there\\nline\\r\""},
      {std::string("nul\x01", 4), false, "\"nul\\u0001\""},
      {"caf\xc3\xa9", false, "\"caf\xc3\xa9\""},  // UTF-8 passes whole
      {"bad\xff\xc3", false, "\"bad\\ufffd\\ufffd\""},  // not UTF-8: U+FFFD
      {"\xed\xa0\x80", false, "\"\\ufffd\\ufffd\\ufffd\""},  // a surrogate is no UTF-8 either
      {"</script><b>&", false, "\"</script><b>&\""},
      {"</script><b>&", true, "\"\\u003c/script\\u003e\\u003cb\\u003e\\u0026\""},
  };
  for (const Case& c : cases) EXPECT_EQ(qelhost::jsonString(c.in, c.inScript), c.out) << c.in;
}

}  // namespace
