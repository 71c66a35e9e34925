/*
 * Checks the card code from the image headers up to the finished message. Real image files and
 * hand-written byte sequences drive the header reader, and png_thumbnail patches one of those
 * files to claim a chosen size for the thumbnail and card tests. The message tests build cards
 * directly with card_with, so they depend on neither address normalisation nor text cleaning. Many
 * cases sit exactly on a limit or one step past it.
 */
#include "link-preview/card/card.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "base/unicode.hpp"
#include "build_paths.hpp"
#include "core/message_text.hpp"

namespace marvek::link_preview::card {
namespace {

// A file that cannot be opened fails the test by name but does not stop it; the caller then gets
// empty bytes. The stream buffer iterators read raw bytes and skip no white space.
Bytes fixture(const char* name) {
  std::ifstream in(std::string(MARVEK_LINK_PREVIEW_TESTDATA) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(ImageDimensions, FixturesAndBrokenHeaders) {
  EXPECT_EQ(image_dimensions(kImagePng, fixture("thumb.png")), (Dimensions{24, 16}));
  EXPECT_EQ(image_dimensions(1, fixture("thumb_baseline.jpg")), (Dimensions{32, 20}));
  EXPECT_EQ(image_dimensions(1, fixture("thumb_progressive.jpg")), (Dimensions{40, 30}));

  Bytes png = fixture("thumb.png");
  // One byte short of the 24 that hold the height in full.
  EXPECT_FALSE(image_dimensions(kImagePng, ByteView(png).first(23)));
  png[12] = 'X';  // a first chunk other than IHDR
  EXPECT_FALSE(image_dimensions(kImagePng, png));
  // The kind decides which format is read, so PNG bytes passed as JPEG fail at the first byte.
  EXPECT_FALSE(image_dimensions(1, fixture("thumb.png")));

  // A 2-byte comment, fill bytes and a restart marker before a progressive frame header.
  const Bytes walked = {0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x02, 0xFF, 0xFF, 0xD0, 0xFF,
                        0xC2, 0x00, 0x08, 0x08, 0x01, 0x68, 0x02, 0x80, 0x01};
  // The walk goes from offset 2 over the comment to 6, over one fill byte to 7 and over the
  // restart marker to 9, where the frame header gives height 0x0168 and width 0x0280.
  EXPECT_EQ(image_dimensions(1, walked), (Dimensions{640, 360}));
  const Bytes scan_first = {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x08, 0x08, 0x01, 0x68, 0x02, 0x80};
  EXPECT_FALSE(image_dimensions(1, scan_first));
  // Length 7 exactly fills the data and so passes the bounds check; it is the frame header minimum
  // of 8 that refuses it.
  const Bytes short_frame = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x07, 0x08, 0x01, 0x68, 0x02, 0x80};
  EXPECT_FALSE(image_dimensions(1, short_frame));
  // The segment claims 32 bytes where only 4 remain after its marker.
  const Bytes past_end = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x20, 0x00, 0x00};
  EXPECT_FALSE(image_dimensions(1, past_end));
  // The length is 1, less than the two bytes the length field itself takes.
  const Bytes zero_length = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01, 0x00, 0x00};
  EXPECT_FALSE(image_dimensions(1, zero_length));
}

// Writes the wanted size over the fixture's own, then cuts or zero-pads to `size` bytes. Only the
// low 16 bits of each dimension are written, and `size` has to be at least 24 for the header to
// survive. The chunk checksum is left stale, which image_dimensions does not look at.
PreviewThumbnail png_thumbnail(std::uint32_t width, std::uint32_t height, std::size_t size) {
  PreviewThumbnail t;
  t.kind = kImagePng;
  t.width = width;
  t.height = height;
  t.bytes = fixture("thumb.png");
  const std::uint8_t wh[8] = {0, 0, std::uint8_t(width >> 8),  std::uint8_t(width),
                              0, 0, std::uint8_t(height >> 8), std::uint8_t(height)};
  std::copy(std::begin(wh), std::end(wh), t.bytes.begin() + 16);
  t.bytes.resize(size, 0);
  return t;
}

TEST(CheckThumbnail, SizeAndDeclaredDimensions) {
  // 32,768 bytes at 640 by 360 meets all three upper limits at once; the next line goes one byte
  // over.
  EXPECT_EQ(check_thumbnail(png_thumbnail(640, 360, 32'768)), kThumbnailAccepted);
  EXPECT_EQ(check_thumbnail(png_thumbnail(640, 360, 32'769)), kThumbnailRefused);
  // The bytes say 641 while the field says 640, so only the comparison with the header can refuse
  // it. The unmodified 641 after it agrees with its header and fails on the width limit.
  PreviewThumbnail wider = png_thumbnail(641, 360, 1000);
  wider.width = 640;
  EXPECT_EQ(check_thumbnail(wider), kThumbnailRefused);
  EXPECT_EQ(check_thumbnail(png_thumbnail(641, 360, 1000)), kThumbnailRefused);
  PreviewThumbnail alt = png_thumbnail(24, 16, 400);
  // Outer spaces make the alt text unclean; check_thumbnail refuses it and does not trim it.
  alt.alt = " spaced ";
  EXPECT_EQ(check_thumbnail(alt), kThumbnailRefused);
}

TEST(CheckPageTexts, Table) {
  const std::string url = "https://example.com/i.png";
  struct Case {
    PageTexts texts;
    bool ok;
  };
  // Fields are title, description, alt text and image address. An address that is present but
  // empty fails, unlike a missing one, and 2,048 letters pass because the address is measured but
  // not parsed.
  const Case cases[] = {
      {{"Title", "", "", std::nullopt}, true},
      {{"", "", "", url}, true},
      {{"", "", "", std::nullopt}, false},
      {{"Title", "", "alt", std::nullopt}, false},
      {{"Title", "", "alt", url}, true},
      {{" Title", "", "", std::nullopt}, false},
      {{std::string(513, 'a'), "", "", std::nullopt}, false},
      {{"", std::string(2048, 'a'), "", std::nullopt}, true},
      {{"", std::string(2049, 'a'), "", std::nullopt}, false},
      {{"T", "", "", ""}, false},
      {{"T", "", "", url + "\xe2\x80\xae"}, false},
      {{"T", "", "", std::string(2048, 'a')}, true},
      {{"T", "", "", std::string(2049, 'a')}, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(check_page_texts(cases[i].texts), cases[i].ok) << "case " << i;
  }
}

TEST(BuildCard, CleansTextsAndChecksTheCard) {
  // Each text needs cleaning: outer and inner white space, a line feed, and U+202E, a direction
  // override, inside a word boundary.
  const PageTexts texts{"  A\n title ", "Some\xe2\x80\xae text", "  the alt ", "i.png"};
  // The address has a capital and a trailing dot in its host, both of which normalising removes,
  // while the fragment stays. The thumbnail has no alt text of its own, so the one checked below
  // comes from the page texts.
  auto card = build_card("https://Example.com./page#x", texts, png_thumbnail(24, 16, 400));
  ASSERT_TRUE(card);
  EXPECT_EQ(card->url, "https://example.com/page#x");
  EXPECT_EQ(card->site, "example.com");
  EXPECT_EQ(card->title, "A title");
  EXPECT_EQ(card->description, "Some text");
  ASSERT_TRUE(card->image);
  EXPECT_EQ(card->image->alt, "the alt");
  EXPECT_EQ(core::links::check_preview_card(to_checked_card(*card)), core::links::kCardAccepted);

  // The brackets of an IPv6 host stay in the site name.
  const auto v6 = build_card("https://[2606:4700::1]/", {"T", "", "", std::nullopt}, {});
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->site, "[2606:4700::1]");

  // Four labels of 63 bytes, the longest DNS allows, and three dots: each label is valid, only the
  // total is over 253.
  const std::string long_host = std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                                std::string(63, 'c') + "." + std::string(63, 'd');
  EXPECT_EQ(build_card("https://" + long_host + "/", {"T", "", "", std::nullopt}, {}).error(),
            CardError::Url);  // 255 bytes
  EXPECT_EQ(build_card("ftp://example.com/", {"T", "", "", std::nullopt}, {}).error(),
            CardError::Url);
  // The description is not empty as given, only once cleaned.
  EXPECT_EQ(build_card("https://example.com/", {"", " \n", "", std::nullopt}, {}).error(),
            CardError::Text);
  EXPECT_EQ(build_card("https://example.com/", {std::string(513, 'a'), "", "", {}}, {}).error(),
            CardError::Text);
  // The header says 17 rows and the field 16, so the error comes from check_thumbnail.
  PreviewThumbnail taller = png_thumbnail(24, 17, 400);
  taller.height = 16;
  EXPECT_EQ(build_card("https://example.com/", {"T", "", "", "i.png"}, taller).error(),
            CardError::Image);
}

bool balanced_entities(const std::string& html) {
  // Every '&' opens an entity closed by ';' before any other markup character.
  for (std::size_t i = 0; i < html.size(); ++i) {
    if (html[i] != '&') continue;
    // The search stops at the ';' or at a character that cannot be inside an entity, whichever is
    // first. A cut such as "&am</b>" stops at '<' and fails, as does an '&' with nothing after it.
    const std::size_t end = html.find_first_of(";<>& \"", i + 1);
    if (end == std::string::npos || html[end] != ';') return false;
  }
  return true;
}

// Skips build_card, so the title and description reach legacy_message exactly as given.
LinkPreviewCard card_with(std::string title, std::string description, bool image) {
  LinkPreviewCard c{"https://example.com/", "example.com", std::move(title), std::move(description),
                    std::nullopt};
  if (image) c.image = png_thumbnail(24, 16, 356);
  return c;
}

TEST(LegacyMessage, Variants) {
  // Zero for both limits means none, which leaves only the byte limit in force.
  const ServerTextLimits html{0, 0, true};
  EXPECT_EQ(legacy_message("hi", card_with("T", "D", false), {0, 0, false}).error(),
            LegacyMessageError::NoHtml);
  EXPECT_EQ(legacy_message(std::string(262'145, 'a'), card_with("T", "", false), html).error(),
            LegacyMessageError::TooLong);

  const auto full = legacy_message("hi", card_with("T", "D", true), html);
  ASSERT_TRUE(full);
  EXPECT_TRUE(full->with_image && full->with_description);
  EXPECT_TRUE(
      full->html.starts_with("hi<br/><blockquote><i>example.com</i><br/><a "
                             "href=\"https://example.com/\"><b>T</b></a><br/>D<br/>"));
  EXPECT_TRUE(full->html.ends_with("</blockquote>"));

  // With 5,000 units for the message, a variant of 4,922 units besides the image markup passes
  // however long the markup is.
  const std::string markup = core::message_text::image_tag(png_thumbnail(24, 16, 356).bytes, false);
  // Units of everything around the image markup, including the line break that goes before it, so
  // the draft below brings the message to 4,922 units.
  const std::size_t frame = unicode::utf16_length(
      "<br/><blockquote><i>example.com</i><br/><a href=\"https://example.com/\"><b>T</b></a>"
      "<br/></blockquote>");
  const std::string draft(4922 - frame, 'x');
  const auto fits = legacy_message(draft, card_with("T", "", true), {5000, 0, true});
  ASSERT_TRUE(fits);
  EXPECT_TRUE(fits->with_image);
  EXPECT_GT(unicode::utf16_length(fits->html), 5000u);
  // Five more units make 4,927, and with the flat 78 for the image 5,005, over the limit. Without
  // the image and its line break the message is back at 4,922.
  const auto over = legacy_message(draft + "xxxxx", card_with("T", "", true), {5000, 0, true});
  ASSERT_TRUE(over);
  EXPECT_FALSE(over->with_image);

  // Both image variants over the image limit: the description alone goes.
  const auto no_image = legacy_message("", card_with("T", "D", true), {0, 500, true});
  ASSERT_TRUE(no_image) << markup.size();
  EXPECT_TRUE(no_image->with_description);
  EXPECT_FALSE(no_image->with_image);

  // The fixed markup alone is over 20 units. The draft is empty and so not measured alone, which
  // makes the error NoFit and not TooLong.
  EXPECT_EQ(legacy_message("", card_with("T", "D", true), {20, 0, true}).error(),
            LegacyMessageError::NoFit);

  // Shortened before escaping: an entity is never cut.
  const auto amp = legacy_message("", card_with(std::string(199, 'a') + "&", "", false), html);
  ASSERT_TRUE(amp);
  EXPECT_TRUE(amp->html.find("<b>" + std::string(199, 'a') + "&amp;</b>") != std::string::npos);
  EXPECT_TRUE(balanced_entities(amp->html));
  // The title has 201 units: 198 letters, one '&' and the ellipsis fill the 200 allowed. The
  // description, at 302 units, is over its limit of 300 as well.
  const auto amps = legacy_message(
      "", card_with(std::string(198, 'a') + "&&&", std::string(299, 'b') + "& c", false), html);
  ASSERT_TRUE(amps);
  EXPECT_TRUE(balanced_entities(amps->html));
  EXPECT_TRUE(amps->html.find(std::string(198, 'a') + "&amp;\u2026") != std::string::npos);
}

}  // namespace
}  // namespace marvek::link_preview::card
