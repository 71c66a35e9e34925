/*
 * Exercises the page reader from whole HTML bodies down to its helpers. One table maps small pages
 * to a finished preview or a failure kind, and further tests pin the counters at their exact
 * limits. The last test compares the shortcut in may_hold_link with the real renderer, so a change
 * in what the renderer accepts as a link can show up here.
 */
#include "content/preview/page.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "content/markdown/render.hpp"

namespace marvek::content::preview {
namespace {

using Charset = PreviewCharset;

struct Case {
  const char* what;
  std::string body;
  Charset charset;
  // Holds the preview on success or the failure kind otherwise; the type stored chooses which
  // assertions run.
  std::variant<PagePreview, std::uint8_t> expected;
};

// Takes the image before the alt text, since most rows with an image have no alt, and puts them
// into the member order of PagePreview, where image_alt comes first.
PagePreview page(std::string title, std::string description = {},
                 std::optional<std::string> image = std::nullopt, std::string alt = {}) {
  return PagePreview{std::move(title), std::move(description), std::move(alt), std::move(image)};
}

// The content goes in unescaped between double quotes, so it must not hold a double quote itself.
std::string meta(std::string_view property, std::string_view content) {
  return "<meta property=\"" + std::string(property) + "\" content=\"" + std::string(content) +
         "\">";
}

TEST(ParsePage, Cases) {
  const std::string img = "https://e.com/a.png";
  // Rows about order depend on the exact sequence of tags: an alt text binds to the image step
  // just before it. The over-long image is 14 bytes of prefix plus 2,035 letters, one byte above
  // the limit, so the next image takes the slot and counts as chosen. Failure kinds are written as
  // std::uint8_t so that the variant picks the right alternative.
  const Case cases[] = {
      {"og title wins over title", "<title>T</title>" + meta("og:title", "OG"), Charset::Utf8,
       page("OG")},
      {"title alone", "<head><title> Plain   words </title></head>", Charset::Utf8,
       page("Plain words")},
      {"first usable og:title",
       meta("og:title", " \t ") + meta("og:title", "B") + meta("og:title", "C"), Charset::Utf8,
       page("B")},
      {"og:image with alt", meta("og:image", img) + meta("og:image:alt", "An alt"), Charset::Utf8,
       page("", "", img, "An alt")},
      {"alt after a second image is ignored",
       meta("og:image", img) + meta("og:image", "https://e.com/b.png") + meta("og:image:alt", "x"),
       Charset::Utf8, page("", "", img)},
      {"2,049-byte image is passed over",
       meta("og:image", "https://e.com/" + std::string(2035, 'a')) + meta("og:image", img),
       Charset::Utf8, page("", "", img)},
      {"og:image:url repeating the image keeps the alt binding",
       meta("og:image", img) + meta("og:image:url", img) + meta("og:image:alt", "alt"),
       Charset::Utf8, page("", "", img, "alt")},
      {"description by name only when no og:description",
       "<meta name=description content=D><meta property=description content=P>" +
           meta("og:title", "t"),
       Charset::Utf8, page("t", "D")},
      {"og:description as a name is accepted",
       "<meta name=description content=D><meta name=og:description content=OGD>", Charset::Utf8,
       page("", "OGD")},
      {"title and meta in a template are not read",
       "<template><title>no</title>" + meta("og:title", "no") + "</template><title>yes</title>",
       Charset::Utf8, page("yes")},
      {"meta charset latin1 without a declared charset",
       "<meta charset=ISO-8859-1><title>t</title>", Charset::Absent, std::uint8_t{1}},
      {"http-equiv latin1 without a declared charset",
       "<meta http-equiv=Content-Type content='text/html; charset=\"latin1\"'><title>t</title>",
       Charset::Absent, std::uint8_t{1}},
      {"meta charset UTF-16 reads as UTF-8", "<meta charset=' utf-16 '><title>t</title>",
       Charset::Absent, page("t")},
      {"declared UTF-8 ignores the meta charset", "<meta charset=latin1><title>t</title>",
       Charset::Utf8, page("t")},
      {"other charset", "<title>t</title>", Charset::Other, std::uint8_t{1}},
      {"UTF-8 BOM overrides other", "\xef\xbb\xbf<title>t</title>", Charset::Other, page("t")},
      {"UTF-16 BOM", "\xff\xfe<title>t</title>", Charset::Utf8, std::uint8_t{1}},
      {"unclosed title", "<title>open to the end", Charset::Utf8, page("open to the end")},
      {"first complete title wins over an unclosed one", "<title>a</title><title>b", Charset::Utf8,
       page("a")},
      {"markdown link title dropped",
       "<title>[x](https://e.com)</title><meta name=description content=d>", Charset::Utf8,
       page("", "d")},
      {"bare address title dropped", "<title>https://e.com</title>" + meta("og:image", img),
       Charset::Utf8, page("", "", img)},
      {"markup in the title is text", "<title><b>bold</b> &amp; more</title>", Charset::Utf8,
       page("<b>bold</b> & more")},
      {"nothing usable", "<html><head></head><body><h1>x</h1></body>", Charset::Utf8,
       std::uint8_t{0}},
      {"empty body", "", Charset::Utf8, std::uint8_t{0}},
      {"meta after the head end", "<head></head>" + meta("og:title", "late"), Charset::Utf8,
       std::uint8_t{0}},
      {"meta after body", "<body>" + meta("og:title", "late"), Charset::Utf8, std::uint8_t{0}},
      {"script text is not markup",
       "<script>'<meta property=og:title content=no>'</script><title>t</title>", Charset::Utf8,
       page("t")},
      {"broken bytes become U+FFFD",
       "<title>a\xff"
       "b</title>",
       Charset::Utf8,
       page("a\xef\xbf\xbd"
            "b")},
  };
  for (const auto& c : cases) {
    markdown::HighlightCell cell;
    const auto got = parse_page(cell, as_bytes(c.body), c.charset);
    if (const auto* want = std::get_if<PagePreview>(&c.expected)) {
      // ASSERT rather than EXPECT, because the next line dereferences the result.
      ASSERT_TRUE(got) << c.what << ": kind " << int(got.error());
      EXPECT_EQ(*got, *want) << c.what;
    } else {
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(got.error(), std::get<std::uint8_t>(c.expected)) << c.what;
    }
  }
}

// Each limit is tried from both sides, with the tag that matters placed last, so a counter that is
// off by one fails one of the two checks.
TEST(ParsePage, CountersEndTheReading) {
  markdown::HighlightCell cell;
  std::string many;
  for (int i = 0; i < 256; ++i) many += "<meta name=x content=y>";
  // The og:title is the 257th meta, which ends the reading before it is read.
  EXPECT_FALSE(parse_page(cell, as_bytes(many + meta("og:title", "late")), Charset::Utf8));
  // One filler meta is 23 bytes long, so dropping 23 bytes leaves 255 and makes og:title the
  // 256th.
  EXPECT_TRUE(parse_page(cell, as_bytes(many.substr(23) + meta("og:title", "in")), Charset::Utf8));
  std::string tokens;
  for (int i = 0; i < 4096; ++i) tokens += "<i>";
  // The 4,096 filler tags use up the counter, and the title's start tag is one too many.
  EXPECT_FALSE(parse_page(cell, as_bytes(tokens + "<title>t</title>"), Charset::Utf8));
  // Dropping 6 bytes removes two "<i>" tags, leaving 4,094; the title's start and end tags then
  // bring the count to exactly 4,096. Its text is not counted.
  EXPECT_TRUE(parse_page(cell, as_bytes(tokens.substr(6) + "<title>t</title>"), Charset::Utf8));
  // One byte above the body limit; the size is checked before anything is tokenized.
  EXPECT_EQ(parse_page(cell, Bytes(10'485'761, 'a'), Charset::Utf8).error(), kBodyTooLarge);
}

TEST(ParsePage, HelperRules) {
  // Outer white space is trimmed, and the line break inside is removed rather than refused.
  EXPECT_EQ(clean_url(" \thttps://e.com/a\nb\r \n"), "https://e.com/ab");
  // The bytes are U+200E, an invisible direction mark, which refuses the address.
  EXPECT_EQ(clean_url("https://e.com/\xe2\x80\x8e"), std::nullopt);
  EXPECT_EQ(clean_url("  "), std::nullopt);
  // Controls and DEL refuse a URL, wherever they are; other ASCII is kept as it is.
  for (int b = 1; b < 0x80; ++b) {
    // These three are removed instead of refused, so the result would not equal the input.
    if (b == '\t' || b == '\n' || b == '\r') continue;
    // The character after the tested byte keeps a space from being trimmed off the end, and being
    // beyond ASCII it also takes the check through its decoding branch.
    const std::string url = std::string("https://e.com/") + static_cast<char>(b) + "\xc3\xa9";
    if (b < 0x20 || b == 0x7F) {
      EXPECT_EQ(clean_url(url), std::nullopt) << b;
    } else {
      EXPECT_EQ(clean_url(url), url) << b;
    }
  }
  EXPECT_TRUE(is_unicode_label(" UTF8 "));
  EXPECT_TRUE(is_unicode_label("utf-16be"));
  EXPECT_FALSE(is_unicode_label("utf-32"));
  PageFields f;
  // The token's kind is left unset, as read_meta looks at the attributes alone.
  html::Token tag;
  tag.attributes = {{"http-equiv", "content-type"},
                    {"content", "text/html; charset =x; charset= 'utf-8'"}};
  read_meta(f, tag);
  // Spaces before "=" are allowed, so the value found is "x", and the later 'utf-8' is never
  // reached.
  EXPECT_EQ(f.charset_status, 0);  // "charset =x" is the first with "="
}

// Labels kept without rendering must be exactly those the renderer would keep.
TEST(ParsePage, LabelsSkippedByTheRendererHoldNoLink) {
  markdown::HighlightCell cell;
  // Near misses of links and markup, none with a character that may_hold_link looks for:
  // "https//e.com", for instance, lacks the colon.
  const std::string_view plain[] = {
      "Plain words",         "[x](https//e.com)",      "<www.e.com>",     "e.com/a?b=c",
      "*a* _b_ **c** # d",   "- list > quote 1. item", "$x^2$ and $$y$$", "[ref] [ref]",
      "<a href=e.com>x</a>", "https//e.com",           "\\( \\[ \\\\ x",
  };
  for (const auto label : plain) {
    EXPECT_FALSE(may_hold_link(label)) << label;
    EXPECT_EQ(card_text(cell, std::string(label), kTitleLimit), label) << label;
    // Rendered directly here, because card_text returns these labels without asking the renderer.
    const auto document = markdown::render(cell, label);
    ASSERT_TRUE(document) << label;
    for (const auto& block : document->blocks) {
      if (const auto* t = std::get_if<ipc::records::block::Text>(&block)) {
        for (const auto& span : t->spans) EXPECT_FALSE(span.link) << label;
      }
    }
  }
  // One label for each trigger: a colon, an ampersand that writes the colon as a reference,
  // backticks, tildes, and a byte beyond ASCII. The last holds no link, which shows that true
  // means just that rendering is needed to find out.
  const std::string_view rendered[] = {"https://e.com", "[x](https&#58;//e.com)", "```c", "~~~",
                                       "caf\xc3\xa9"};
  for (const auto label : rendered) EXPECT_TRUE(may_hold_link(label)) << label;
}

}  // namespace
}  // namespace marvek::content::preview
