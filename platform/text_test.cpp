#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Joins keep the first 255 characters of what they join, however the join is made: from two
// texts, onto the result of a join, from a plain string longer than a text may be.
TEST(Text, JoinsKeepTheFirst255Characters) {
  const std::string a250(250, 'a'), b10(10, 'b'), c300(300, 'c');
  const Text<12> name = "F0001.DAT";
  static const struct {
    const char* what;
    Text<255> joined;
    std::string expected;
  } cases[] = {
      {"short texts", Text<1>('C') + ":\\" + name + ' ' + "> NULL", "C:\\F0001.DAT > NULL"},
      {"two texts past the end", Text<255>(a250) + Text<255>(b10), a250 + "bbbbb"},
      {"a join onto a full join", Text<255>(a250) + b10 + "ccc" + 'd', a250 + "bbbbb"},
      {"a string longer than a text", std::string_view(c300) + name, std::string(255, 'c')},
      {"a char after a text", name + '!', "F0001.DAT!"},
      {"a char before a text", '[' + name, "[F0001.DAT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.joined.Str(), c.expected);
  }
}

}  // namespace
