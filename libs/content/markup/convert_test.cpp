/*
 * Checks render from message HTML to final text, and the two raw scans that choose its path.
 * Expected texts are written with braces, which tags() turns into real delimiters, and converted()
 * unwraps the result. The later tests work at the edges of the limits, with one input that just
 * fits and one that goes just beyond.
 */
#include "content/markup/convert.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace marvek::content::markup {
namespace {

// "{x}" in an expected text stands for the tag x between its two U+FFFC.
std::string tags(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // Both braces become the same delimiter, so an expected text cannot contain a literal brace.
    if (c == '{' || c == '}') {
      out.append("\xef\xbf\xbc");
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string converted(std::string_view html) {
  auto out = render(html);
  // A failed render is recorded here without ending the test, and the placeholder returned below
  // lets the remaining cases run.
  EXPECT_TRUE(out) << html;
  return out ? *out : std::string("<failed>");
}

struct Case {
  std::string_view html;
  std::string_view expected;
};

TEST(MarkupRender, ElementRules) {
  // Each row fixes one rule. Some show limits: a start of 2000000 is numbered from 1000000, a
  // fifth list level is still written as level 4, and a fence has one backtick more than the
  // longest run in its content, so three inside give four outside.
  const Case cases[] = {
      {"a<b>b</b>", "a{b}b{/b}"},
      {"<p>x</p><p>y</p>", "x\ny"},
      {"<br>", ""},
      {"<br>x", "\nx"},
      {"<B>x</B>", "{b}x{/b}"},
      {"<ul>\n<li>a</li>\n<li>b</li>\n</ul>", "{item:1:•}a\n{item:1:•}b"},
      {"<ul> <li>a</li></ul>", " \n{item:1:•}a"},
      {"<ol start=3><li>a</li><li>b</li></ol>", "{item:1:3.}a\n{item:1:4.}b"},
      {"<ol start=0><li>a</li></ol>", "{item:1:1.}a"},
      {"<ol start=-2><li>a</li></ol>", "{item:1:1.}a"},
      {"<ol start=x><li>a</li></ol>", "{item:1:1.}a"},
      {"<ol start=' +2000000 '><li>a</li></ol>", "{item:1:1000000.}a"},
      {"<ul><li>a<ul><li>b</li></ul></li></ul>", "{item:1:•}a\n{item:2:◦}b"},
      {"<ul><li><ul><li><ul><li><ul><li><ul><li>e</li></ul></li></ul></li></ul></li></ul></li></"
       "ul>",
       "{item:1:•}{item:2:◦}{item:3:▪}{item:4:•}{item:4:•}e"},
      {"<li>x</li>", "{item:1:•}x"},
      {"<table><tr><th>A</th><th>B</th></tr><tr><td>1</td><td>2</td></tr></table>",
       "{b}A{/b} │ {b}B{/b}\n1 │ 2"},
      {"<td>1</td><td>2</td>", "12"},
      {"<a href='https://example.com/x'>l</a>", "{link:https://example.com/x}l{/link}"},
      {"<A HREF='mumble://h.example'>l</A>", "{link:mumble://h.example}l{/link}"},
      {"<a href='javascript:alert(1)'>l</a><a href='/rel'>r</a>", "lr"},
      {"<img src='https://example.com/a.png'>", "[image]"},
      {"<img>", "[image]"},
      {"<img src=' data:image/png;base64,iVBO\nRw0KGgo= '>x",
       "{data:image/png;base64,iVBORw0KGgo=}x"},
      {"<pre>x</pre>", "```\nx\n```"},
      {"<pre>a```b</pre>", "````\na```b\n````"},
      {"<pre><pre>x</pre></pre>", "```\nx\n```"},
      {"<br><pre>x</pre>", "```\nx\n```"},
      {"<span style='color:#F00; font-weight:700; text-decoration: underline "
       "line-through'>x</span>",
       "{color:ff0000}{b}{u}{s}x{/s}{/u}{/b}{/color}"},
      {"<b style='font-weight:bold'>x</b>", "{b}{b}x{/b}{/b}"},
      {"<font color=red style='color:blue'>x</font>",
       "{color:ff0000}{color:0000ff}x{/color}{/color}"},
      {"<span style='font-weight:599;font-style:oblique;font-family:Courier New'>x</span>",
       "{i}{code}x{/code}{/i}"},
      {"<h4>x</h4>y", "{h3}x\ny"},
      {"<blockquote>q</blockquote>", "{quote}q{/quote}"},
      {"<hr>x", "{hr}\nx"},
      {"<script>alert(1)</script>ok", "ok"},
      {"<style>p{}</style>ok", "ok"},
      {"<title>t</title>ok", "ok"},
      {"a\xef\xbf\xbc"
       "b<a href='https://e.com/\xef\xbf\xbc'>c</a>",
       "ab{link:https://e.com/}c{/link}"},
      {"\xef\xbb\xbfx", "x"},
      {"*a* &amp; `b`", "*a* & `b`"},
      {"a&#xD800;b&#x80;",
       "a\xef\xbf\xbd"
       "b\xe2\x82\xac"},
  };
  for (const auto& c : cases) EXPECT_EQ(converted(c.html), tags(c.expected)) << c.html;
}

TEST(MarkupRender, TheHundredAndTwentyNinthLinkIsPlainText) {
  std::string html;
  for (int i = 0; i < 130; ++i) html += "<a href='https://e.com/'>x</a>";
  const std::string out = converted(html);
  std::size_t links = 0;
  // Searching with the colon counts opening tags only, as the closing tag is "/link" without one.
  // Moving p on by one keeps a match from being found twice.
  for (std::size_t p = 0; (p = out.find("link:", p)) != std::string::npos; ++p) ++links;
  EXPECT_EQ(links, 128u);
  // Links 129 and 130 keep their text but get no tag, hence the two bare letters at the end.
  EXPECT_TRUE(out.ends_with("\xef\xbf\xbc/link\xef\xbf\xbcxx"));
}

TEST(MarkupRender, DeepNestingTakesThePlainTextPath) {
  // The two "br" forms are void and add no depth; "brx" only begins like one, so it counts.
  EXPECT_EQ(nesting_depth("<br><BR><brx>"), 1u);
  // The end tag does not match the innermost open tag, "i", so it closes nothing.
  EXPECT_EQ(nesting_depth("<b><i></b>"), 2u);
  EXPECT_EQ(nesting_depth("<div></div><div></div><div></div>"), 1u);
  std::string rich;
  // With the "b" added below, 1,023 of these reach the limit exactly, and tags in the result prove
  // that the rich path was taken.
  for (int i = 0; i < 1023; ++i) rich += "<div>";
  rich += "<b>x</b>";  // 1,024 deep
  EXPECT_EQ(converted(rich), tags("{b}x{/b}"));
  EXPECT_EQ(nesting_depth(rich), 1024u);
  // One more "div" makes 1,025, so the "b" tags vanish. "p" and "br" still break lines, the script
  // content is left out, and the "svg" tag starts a skip that no end tag closes, so "w" does not
  // appear.
  const std::string fallback = "<div>" + rich + "<p>y<br>z<script>s</script><svg/>w";
  EXPECT_EQ(converted(fallback), "x\ny\nz");
  // A NUL in the text is dropped on this path as on the other.
  EXPECT_EQ(converted("<div>" + rich + std::string("<p>a\0b", 7)), "x\nab");
}

TEST(MarkupRender, ATagOfVeryManyAttributesTakesThePlainTextPath) {
  struct Scan {
    std::string html;
    std::size_t most;
  };
  // In the third row the attributes are href, title, c and e: the blanks inside quotes split
  // nothing, and d is the value of c.
  const Scan scans[] = {
      {"plain < text", 0},
      {"<b>x</b><br/>", 0},
      {"<a href='x y z' title=\"p q\" c = d e>", 4},
      {"<p a/b/c>", 3},
      // A '>' inside a quoted value does not end the tag; an unquoted value ends at it.
      {"<b a='>' b c d>", 4},
      {"<b a=x>y z</b>", 1},
      {"<i a b><u c>", 2},
      {"<b a='never closed b c", 1},
  };
  for (const auto& c : scans) EXPECT_EQ(most_attributes(c.html), c.most) << c.html;

  std::string wide = "<b";
  // Numbered names keep the attributes distinct. The loop stops at the limit itself, so the first
  // check below takes the rich path and the second, with one attribute more, gives plain text.
  for (std::size_t i = 0; i < kAttributeLimit; ++i) wide += " a" + std::to_string(i);
  EXPECT_EQ(converted(wide + ">x</b>"), tags("{b}x{/b}"));
  EXPECT_EQ(converted(wide + " one-more>x</b>"), "x");
}

TEST(MarkupRender, SizeLimits) {
  EXPECT_TRUE(render(std::string(262'144, 'a')));
  // One byte over is refused by its input size, before either scan runs.
  const auto too_long = render(std::string(262'145, 'a'));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().message(), "message exceeds the 262144-byte content processing limit");
  // Short list items write long tags: over the limit only because of them, the text stays.
  std::string items;
  while (items.size() < 200'000) items += "<li>a";
  const auto bare = render(items);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->find("\xef\xbf\xbc"), std::string::npos);
  EXPECT_EQ(bare->substr(0, 4), "a\na\n");
}

}  // namespace
}  // namespace marvek::content::markup
