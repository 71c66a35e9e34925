/*
 * Table-driven checks of the link gate and the bare-link finder. Each row pairs an input with the
 * exact result, and the input is printed when a row fails, so a new rule needs just a new row.
 */
#include "content/markup/links.hpp"

#include <gtest/gtest.h>

#include <string>

namespace marvek::content::markup {
namespace {

TEST(LinkTarget, AcceptsOnlyAbsoluteWebAndMumbleAddresses) {
  struct Case {
    std::string text;
    std::optional<std::string> accepted;
  };
  // The length rows sit on the limits: 8 bytes of scheme plus 2,040 letters make the 2,048
  // allowed, and one more letter is refused. The space and tab rows differ because a tab is
  // dropped before white space is looked for.
  const Case cases[] = {
      {"mumble://host", "mumble://host"},
      {"HTTP://a.b/c", "HTTP://a.b/c"},
      {"https://a.b", "https://a.b"},
      {"ftp://a.b", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"a.b/c", std::nullopt},
      {"https://", std::nullopt},
      {"https://a b", std::nullopt},
      {"  https://a.b  ", "https://a.b"},
      {"https://a\u200B.b\u202E", "https://a.b"},
      {"https://a.b/\u00A0x", std::nullopt},
      {"https://" + std::string(2040, 'a'), "https://" + std::string(2040, 'a')},
      {"https://" + std::string(2041, 'a'), std::nullopt},
      {"https://a.b" + std::string(8182, ' '), std::nullopt},  // 8,193 bytes in all
      {"https://a\tb", "https://ab"},
      {"https://a.b/\x7F", "https://a.b/"},
      {"https://a.b/\u0085", "https://a.b/"},
  };
  for (const auto& c : cases) EXPECT_EQ(link_target(c.text), c.accepted) << c.text;
}

TEST(BareLinks, FindsAndTrimsAddresses) {
  struct Case {
    std::string text;
    std::vector<BareLink> links;
  };
  const Case cases[] = {
      {"see https://a.b/c.", {{4, 17, "https://a.b/c"}}},
      {"(https://a.b/(x)).", {{1, 16, "https://a.b/(x)"}}},
      {"(https://a.b/x)", {{1, 14, "https://a.b/x"}}},
      {"xhttps://a.b", {}},
      {"1https://a.b", {}},
      {"(mumble://h) ", {{1, 11, "mumble://h"}}},
      {"https://a.b/?u=http://c.d", {{0, 25, "https://a.b/?u=http://c.d"}}},
      {"ftp://a.b http://c", {{10, 18, "http://c"}}},
      {"<https://a.b>", {{1, 12, "https://a.b"}}},
      {"https://a\u200Bb", {{0, 13, "https://ab"}}},
      // An address ends at white space, a control or a quoting character.
      {"https://a.b\tc https://d.e\x7F https://f.g`",
       {{0, 11, "https://a.b"}, {14, 25, "https://d.e"}, {27, 38, "https://f.g"}}},
      {"https://a.b\u00A0c https://d.e\u0085", {{0, 11, "https://a.b"}, {15, 26, "https://d.e"}}},
      // Emphasis and strikethrough markers after a link close them, not the link.
      {"**https://x.com/a**", {{2, 17, "https://x.com/a"}}},
      {"_https://x.com/a_, ~~https://y.org~~",
       {{1, 16, "https://x.com/a"}, {21, 34, "https://y.org"}}},
      {"https://x.com/a_b*c~d", {{0, 21, "https://x.com/a_b*c~d"}}},
      {"https://x.com/~*_.", {{0, 17, "https://x.com/~*_"}}},
      // Without the marker before it, a trailing one is the link's own.
      {"see https://x.com/id_ now", {{4, 21, "https://x.com/id_"}}},
      {"*https://x.com/a_*", {{1, 17, "https://x.com/a_"}}},
  };
  // The comparison covers start, end, url and the order of the links.
  for (const auto& c : cases) EXPECT_EQ(find_bare_links(c.text), c.links) << c.text;
}

}  // namespace
}  // namespace marvek::content::markup
