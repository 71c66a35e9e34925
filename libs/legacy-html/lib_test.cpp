#include "legacy-html/lib.hpp"

#include <gtest/gtest.h>

namespace marvek::legacy_html {
namespace {

TEST(LegacyHtml, Escape) {
  EXPECT_EQ(escape("a'b c\td\re\nf&<>\""), "a'b c\td\re<br/>f&amp;&lt;&gt;&quot;");
  EXPECT_EQ(escape("ä"), "ä");
}

// Each case marks the expected links of the text with their byte texts.
TEST(LegacyHtml, FindLinks) {
  struct Case {
    std::string text;
    std::vector<std::string> links;
  };
  const Case cases[] = {
      {"https://a.example", {"https://a.example"}},
      {"see www.x.org.", {"www.x.org"}},
      {"xhttps://a.example 1www.b.c", {}},
      {"\xC3\xA4www.b.c", {}},               // a non-ASCII letter before the prefix
      {"\xE2\x80\x94www.b.c", {"www.b.c"}},  // an em dash is not alphanumeric
      {"(https://a.example/x)", {"https://a.example/x"}},
      {"(https://a.example/wiki/A_(b))", {"https://a.example/wiki/A_(b)"}},
      {"https://a.example/x]?!", {"https://a.example/x]"}},
      {"is it http://h?", {"http://h"}},
      {"https://.,;", {}},
      {"www.", {}},
      // An address that goes on in another script is not cut into a link to somewhere else;
      // other characters outside ASCII end it.
      {"https://a.example/\xC3\xA4x", {}},
      {"https://b\xC3\xBC"
       "cher.example/p\xC3\xA4th and www.c.d",
       {"www.c.d"}},
      {"https://www.b\xC3\xBC.de", {}},
      {"https://a.example/x\xE3\x80\x82next", {"https://a.example/x"}},  // ideographic stop
      {"https://a.example/x\xE2\x80\x94", {"https://a.example/x"}},      // em dash
      {"https://a.b<c> d", {"https://a.b"}},
      {"HTTPS://A.B and WwW.c.d", {"HTTPS://A.B", "WwW.c.d"}},
      {"mumble://h:1/x?y#z\"q", {"mumble://h:1/x?y#z"}},
      {"https://a.b/www.c.d", {"https://a.b/www.c.d"}},  // no match inside a link
      {"https://https://x", {"https://https://x"}},
      {"a,www.x,https://y", {"www.x,https://y"}},
      // Emphasis and strikethrough markers after a link close them, not the link.
      {"**https://x.com/a**", {"https://x.com/a"}},
      {"_www.x.org_ ~~mumble://h~~.", {"www.x.org", "mumble://h"}},
      {"https://x.com/a_b*c~d", {"https://x.com/a_b*c~d"}},
      // Without the marker before it, a trailing one is the link's own.
      {"see https://x.com/id_ now", {"https://x.com/id_"}},
      {"*https://x.com/a_*", {"https://x.com/a_"}},
      // A Markdown link's text and destination are two links, not one running across both.
      {"[https://x.org](https://x.org)", {"https://x.org", "https://x.org"}},
      {"[see https://a.b/](https://c.d/(e))", {"https://a.b/", "https://c.d/(e)"}},
      {"https://a.b/x](", {"https://a.b/x"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& r : find_links(c.text)) got.push_back(c.text.substr(r.start, r.end - r.start));
    EXPECT_EQ(got, c.links) << c.text;
  }
}

TEST(LegacyHtml, ToHtmlAndOutgoing) {
  EXPECT_EQ(
      to_html("go WWW.x.org/?a=1&b=2 now\n<3"),
      "go <a href=\"https://WWW.x.org/?a=1&amp;b=2\">WWW.x.org/?a=1&amp;b=2</a> now<br/>&lt;3");
  EXPECT_EQ(to_html("mumble://h and http://x"),
            "<a href=\"mumble://h\">mumble://h</a> and <a href=\"http://x\">http://x</a>");
  EXPECT_EQ(outgoing_message("**https://x.com/a**", true),
            "**<a href=\"https://x.com/a\">https://x.com/a</a>**");
  EXPECT_EQ(outgoing_message("[https://x.org](https://y.org)", true),
            "[<a href=\"https://x.org\">https://x.org</a>](<a "
            "href=\"https://y.org\">https://y.org</a>)");
  EXPECT_EQ(outgoing_message("```\ncode", true), "<br/>```<br/>code");
  EXPECT_EQ(outgoing_message("```x", false), "\n```x");
  EXPECT_EQ(outgoing_message("a<b", false), "a<b");
  EXPECT_EQ(outgoing_message("a<b", true), "a&lt;b");
}

TEST(LegacyHtml, ToPlainText) {
  struct Case {
    std::string html;
    std::string text;
  };
  const Case cases[] = {
      {"a<BR>b<br/>c</p>d<div class=\"x\">e", "a\nb\nc\nd\ne"},
      {"<b>bold</b> <a href=\"x\">link</a>", "bold link"},
      {"  &lt;tag&gt; &quot;q&quot; &#39;s&#39; a&nbsp;b &amp;lt; &AMP; &#60;  ",
       "<tag> \"q\" 's' a b &lt; & <"},
      // Every reference reads as the rich view shows it: named ones (the legacy ones also
      // without ';', the longest name winning), decimal and hexadecimal ones, the C1 range as
      // Windows-1252 and what no scalar can be as U+FFFD; what is no reference stays.
      {"caf&eacute; &eacutex &notin; &notit; &#233;&#xE9;&#XE9 &#150; &#0;&#xD800;&#99999999;",
       "caf\u00e9 \u00e9x \u2209 \u00acit; \u00e9\u00e9\u00e9 \u2013 "
       "\ufffd\ufffd\ufffd"},
      {"&unknown; &; & b &# &#x; &amp", "&unknown; &; & b &# &#x; &"},
      {"&fjlig;&NotEqualTilde;", "fj\u2242\u0338"},
      {"keep > this", "keep > this"},
      {"a <b <br> c", "a \n c"},
      {"text <unclosed rest", "text"},
      {"< br>x", "x"},  // a space before the word leaves the word empty
      {"y<//p//>x", "y\nx"},
      {"x<br\tclass=a>y", "x\ny"},
      {"x<bra>y<pre>z", "xyz"},
      // Style sheets, scripts and titles are not text, up to their end tag in any case.
      {"<!DOCTYPE HTML><html><head><meta name=\"qrichtext\" content=\"1\" /><style "
       "type=\"text/css\">\np, li { white-space: pre-wrap; }\na > b { }\n</style></head><body "
       "style=\" font-size:9pt;\">\n<p style=\"margin:0px;\">hello</p></body></html>",
       "hello"},
      {"a<script>if (x < 1 && y > 2) f(\"</b>\");</SCRIPT >b", "ab"},
      {"<title>Page</title>x<style/>p{}</style\n>y", "xy"},
      {"a<style>x</styles>y</style>b", "ab"},
      {"</style>a<br>b", "a\nb"},  // an end tag alone hides nothing
      {"a <style> b", "a  b"},     // nor does an element that never ends
      {"<style>a</style><style>b", "b"},
      // List items and table rows start lines; cells are set apart.
      {"<ul><li>milk</li><LI>eggs</li></ul>", "milk\neggs"},
      {"<table><tr><th>Song</th><th>Artist</th></tr><tr><td>One</td><td>Two</td></tr></table>",
       "Song Artist\nOne Two"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_plain_text(c.html, '\n'), c.text) << c.html;
  EXPECT_EQ(to_plain_text("a<br>b", 0x2028),
            "a\xE2\x80\xA8"
            "b");
}

TEST(LegacyHtml, ReplaceAll) {
  EXPECT_EQ(replace_all("aaaa", "aa", 'b'), "bb");
  EXPECT_EQ(replace_all("xAx", "A", 0xE4), "x\xC3\xA4x");
  EXPECT_EQ(replace_all("abc", "", 'z'), "abc");
  EXPECT_EQ(replace_all("&Lt;", "&lt;", '<'), "&Lt;");
}

}  // namespace
}  // namespace marvek::legacy_html
