#include "bus/notify/notifier.hpp"

#include <gtest/gtest.h>

namespace marvek::bus::notify {
namespace {

TEST(CleanText, ControlsBecomeSpacesWhiteSpaceIsTrimmedAndScalarsCounted) {
  const std::string e200 = [] {
    std::string s;
    for (int i = 0; i < 200; ++i) s += "\xc3\xa9";  // é, two bytes each
    return s;
  }();
  const std::string x120(120, 'x');
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {" \t\x01 \x7f ", ""},
      {"two\nlines", "two lines"},
      {"a\n\nb", "a  b"},  // runs are not collapsed
      {"a\xc2\x85"         // U+0085, a C1 control
       "b",
       "a b"},
      {"\xc2\xa0\xe3\x80\x80name\xe3\x80\x80", "name"},  // U+00A0 and U+3000 are trimmed
      {"  " + e200, e200.substr(0, 240)},                // 120 scalars, never a cut character
      {std::string(200, 'y'), std::string(120, 'y')},
      {x120, x120},
      {"\xf0\x9f\x98\x80" + x120, "\xf0\x9f\x98\x80" + x120.substr(0, 119)},
  };
  for (const auto& c : cases) EXPECT_EQ(marvek::notify::clean_text(c.in), c.out) << c.in;
}

TEST(CleanBody, EscapesOnlyWithMarkup) {
  const std::string body = "<a & 'b'\r\n\t>\"";
  EXPECT_EQ(clean_body(body, true), "&lt;a &amp; &apos;b&apos;\n&gt;&quot;");
  EXPECT_EQ(clean_body(body, false), "<a & 'b'\n>\"");
}

TEST(CleanTexts, NoncharactersAndBytesThatAreNotUtf8BecomeReplacements) {
  const std::string r = "\xef\xbf\xbd";  // U+FFFD
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"a\xef\xbf\xbf"  // U+FFFF
       "b",
       "a" + r + "b"},
      {"\xef\xbf\xbe", r},                                       // U+FFFE
      {"\xef\xb7\x90\xef\xb7\xaf", r + r},                       // U+FDD0, U+FDEF
      {"\xef\xb7\x8f\xef\xb7\xb0", "\xef\xb7\x8f\xef\xb7\xb0"},  // U+FDCF, U+FDF0 stay
      {"\xf0\x9f\xbf\xbe\xf4\x8f\xbf\xbf", r + r},               // U+1FFFE, U+10FFFF
      {"\xef\xbf\xbd\xef\xbf\xbc", "\xef\xbf\xbd\xef\xbf\xbc"},  // U+FFFD, U+FFFC stay
      {"a\xff", "a" + r},                                        // a byte never in UTF-8
      {"\xe2\x82", r},                                           // cut short
      {"\xc0\xaf", r + r},                                       // overlong
      {"\xed\xa0\x80", r + r + r},                               // a surrogate
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clean_text(c.in), c.out) << c.in;
    EXPECT_EQ(clean_body(c.in, false), c.out) << c.in;
    EXPECT_EQ(clean_body(c.in, true), c.out) << c.in;
  }
  // Beside the other rules: the replacement counts as one scalar and is not white space.
  EXPECT_EQ(clean_text(" \xef\xbf\xbf\n" + std::string(130, 'x')), r + " " + std::string(118, 'x'));
  EXPECT_EQ(clean_body("<\xff\r\n", true), "&lt;" + r + "\n");
}

TEST(ShownIds, KeepsEveryKeyForTheTasksLife) {
  ShownIds ids;
  for (std::uint32_t i = 1; i <= 513; ++i) ids.put("key-" + std::to_string(i), i);
  ids.put("key-2", 600);  // overwritten, not added
  EXPECT_EQ(ids.size(), 513u);
  EXPECT_EQ(ids.get("key-1"), 1u);
  EXPECT_EQ(ids.get("key-2"), 600u);
  EXPECT_EQ(ids.get("key-513"), 513u);
  EXPECT_EQ(ids.get("key-514"), 0u);
}

}  // namespace
}  // namespace marvek::bus::notify
