/*
 * Runs the favicon functions on literal hosts, pages, locations and byte lists, with no network or
 * shared fixture, so the tests can run in any order.
 */
#include "client/favicon/favicon.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace marvek::client::favicon {
namespace {

TEST(Favicon, HostCandidates) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(host_candidates("localhost"), (V{"localhost"}));
  EXPECT_EQ(host_candidates("example.org"), (V{"example.org"}));
  EXPECT_EQ(host_candidates("voice.example.org"), (V{"voice.example.org", "example.org"}));
  // "abc" has three bytes, one short of the limit, so the parent is left out.
  EXPECT_EQ(host_candidates("voice.abc.org"), (V{"voice.abc.org"}));
  // One label at most is dropped: the parent starts with the one-byte label "b", and the search
  // does not go on to "example.org".
  EXPECT_EQ(host_candidates("a.b.example.org"), (V{"a.b.example.org"}));
}

TEST(Favicon, FindIconLinks) {
  // An empty `want` means the page yields no icon.
  struct Case {
    const char* page;
    std::optional<std::string> want;
  };
  // The rows also fix finer points: "mask-icon" counts because "icon" is looked for anywhere in
  // rel, "&lt;" stays since "&amp;" alone is decoded, and the first of two apple icons is kept.
  const Case cases[] = {
      {"<LINK REL=Icon HREF=/Fav.PNG>", "/Fav.PNG"},
      {R"(<link rel="icon" href="/a.png"><link rel="apple-touch-icon" href="/b.png">)", "/b.png"},
      {R"(<link rel="apple-touch-icon" href="/b.png"><link rel="icon" href="/a.png">)", "/b.png"},
      {R"(<link rel="apple-touch-icon" href="/1.png"><link rel="apple-touch-icon" href="/2.png">)",
       "/1.png"},
      {R"(<link rel="shortcut icon" href="/s.ico">)", "/s.ico"},
      {R"(<link rel="mask-icon" href="/m.png">)", "/m.png"},
      {R"(<link rel="icon" href="/i.SVG"><link rel="icon" href="/ok.png">)", "/ok.png"},
      {"<link rel=icon href=/a?x=1&amp;y=2&lt;>", "/a?x=1&y=2&lt;"},
      {R"(<link rel="icon" data-href="/no.png">)", std::nullopt},
      {"<link rel=icon href = 'a b'>", "a b"},
      {R"(<link rel="stylesheet" href="/x.css">)", std::nullopt},
      {R"(<link rel="icon" href="/open)", "/open"},
      {"<link rel=icon href=", std::nullopt},
      {"", std::nullopt},
      {R"(<head><link rel="stylesheet" href="/site.css"><link rel="icon" type="image/svg+xml"
          href="/favicon.svg"><link rel="icon" sizes="32x32" href="/favicon-32.png">
          <link rel="mask-icon" href="/pinned.svg"><link rel="apple-touch-icon"
          sizes="180x180" href="/apple-touch-icon.png"></head>)",
       "/apple-touch-icon.png"},
  };
  // Printing the page tells which row failed.
  for (const Case& c : cases) EXPECT_EQ(find_icon_links(c.page), c.want) << c.page;
}

TEST(Favicon, IconUrl) {
  EXPECT_EQ(icon_url("h.org", "favicon.png"), "https://h.org/favicon.png");
  // The trailing newline is trimmed before control characters are looked for; the \x01 further
  // down sits inside the path and is rejected.
  EXPECT_EQ(icon_url("h.org", " /i.png\n"), "https://h.org/i.png");
  EXPECT_EQ(icon_url("h.org", "//cdn.other.net/i.png"), "https://cdn.other.net/i.png");
  EXPECT_EQ(icon_url("h.org", "https://x.org/i.png"), "https://x.org/i.png");
  EXPECT_EQ(icon_url("h.org", ""), "https://h.org/");
  EXPECT_EQ(icon_url("h.org", "http://h.org/i.png"), std::nullopt);
  EXPECT_EQ(icon_url("h.org", "data:image/png;base64,AA"), std::nullopt);
  EXPECT_EQ(icon_url("h.org", "/a\x01.png"), std::nullopt);
}

TEST(Favicon, IsIconImage) {
  // Taking a vector lets the cases pass braced lists; the span views it for the length of the
  // call.
  const auto is = [](std::vector<std::uint8_t> b) { return is_icon_image(b); };
  EXPECT_TRUE(is({'B', 'M'}));
  // A signature's first byte is not enough.
  EXPECT_FALSE(is({0x89}));
  EXPECT_TRUE(is({0x89, 0x50, 0x4E, 0x47, 0x0D}));
  EXPECT_TRUE(is({0xFF, 0xD8, 0xFF}));
  // The JPEG signature needs its third byte, 0xFF.
  EXPECT_FALSE(is({0xFF, 0xD8}));
  EXPECT_TRUE(is({'G', 'I', 'F', '8', '9'}));
  EXPECT_TRUE(is({0, 0, 1, 0}));
  // Markup served in place of an image must not pass.
  EXPECT_FALSE(is({'<', 'h', 't', 'm', 'l'}));
}

}  // namespace
}  // namespace marvek::client::favicon
