#include "bus/notify/notifier.hpp"

#include <gtest/gtest.h>

namespace marvek::bus::notify {
namespace {

TEST(CleanTitle, ControlsTrimAndCharacterLimit) {
  EXPECT_EQ(clean_title(" \t\x01 \x7f "), "");
  EXPECT_EQ(clean_title("two\nlines"), "two lines");
  EXPECT_EQ(clean_title("a\xc2\x85"
                        "b"),
            "a b");  // U+0085 is a control too
  std::string long_title;
  for (int i = 0; i < 200; ++i) long_title += "é";
  const std::string cut = clean_title("  " + long_title);
  EXPECT_EQ(cut.size(), 240u);  // 120 characters of two bytes
}

TEST(CleanBody, EscapesOnlyWithMarkup) {
  const std::string body = "<a & 'b'\r\n\t>\"";
  EXPECT_EQ(clean_body(body, true), "&lt;a &amp; &apos;b&apos;\n&gt;&quot;");
  EXPECT_EQ(clean_body(body, false), "<a & 'b'\n>\"");
}

TEST(ShownIds, DropsTheOldestKeyBeyondTheLimit) {
  ShownIds ids(2);
  ids.put("a", 1);
  ids.put("b", 2);
  ids.put("a", 3);  // refreshes "a"
  ids.put("c", 4);
  EXPECT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids.get("a"), 3u);
  EXPECT_EQ(ids.get("b"), 0u);
  EXPECT_EQ(ids.get("c"), 4u);
}

}  // namespace
}  // namespace marvek::bus::notify
