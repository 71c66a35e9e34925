/*
 * Turns page texts and an optional thumbnail into a checked preview card, and a card into one HTML
 * message within a server's limits. build_card normalises the address, cleans the texts, has
 * check_thumbnail compare the declared size with what image_dimensions reads from the bytes, and
 * passes the result through to_checked_card to the core card check. legacy_message joins the
 * converted draft to the card and tries variants that drop the description, the image or both
 * until one fits. Refusals come back as error values.
 */
#include "link-preview/card/card.hpp"

#include "base/unicode.hpp"
#include "core/message_text.hpp"
#include "core/url.hpp"
#include "legacy-html/lib.hpp"
#include "link-preview/card/text.hpp"

namespace marvek::link_preview::card {

namespace {

// Byte limits bound what a card may hold, unit limits what a message shows of it, in UTF-16 units.
// A 400-byte ASCII title is fine in a card but is shortened to 200 units in legacy_message.
constexpr std::size_t kTitleBytes = 512;
constexpr std::size_t kDescriptionBytes = 2048;
constexpr std::size_t kAltBytes = 512;
constexpr std::size_t kUrlBytes = 2048;
constexpr std::size_t kThumbnailBytes = 32'768;
// Applies to the draft and again to the HTML made from it, because escaping makes text grow: one
// '&' becomes five bytes.
constexpr std::size_t kMessageBytes = 262'144;
constexpr std::size_t kTitleUnits = 200;
constexpr std::size_t kDescriptionUnits = 300;
// What an inline image counts for against a server's plain message limit.
constexpr std::size_t kImageMarkupUnits = 78;

// Most significant byte first. The caller must have checked that four bytes exist from `at`. Each
// byte is widened before its shift, so a top byte of 0x80 or more cannot run into the sign bit of
// an int.
std::uint32_t be32(ByteView b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
         std::uint32_t{b[at + 2]} << 8 | std::uint32_t{b[at + 3]};
}
std::uint32_t be16(ByteView b, std::size_t at) {
  return std::uint32_t{b[at]} << 8 | std::uint32_t{b[at + 1]};
}

// Holds text to the character range of XML 1.0: tab, line feed and carriage return are the only
// controls below 0x20 that pass, and U+FFFE and U+FFFF fail. Malformed UTF-8 fails too, and empty
// text passes.
bool xml_allowed(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const unicode::Decoded d = unicode::decode(text, i);
    const char32_t c = d.scalar;
    if (!d.valid) return false;
    const bool ok = c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0xD7FF) ||
                    (c >= 0xE000 && c <= 0xFFFD) || c >= 0x10000;
    if (!ok) return false;
    i += d.size;
  }
  return true;
}

// Malformed UTF-8 counts as dropped, so the caller refuses it without a separate check.
bool has_dropped(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const unicode::Decoded d = unicode::decode(text, i);
    if (!d.valid || text::is_dropped(d.scalar)) return true;
    i += d.size;
  }
  return false;
}

}  // namespace

bool check_page_texts(const PageTexts& texts) {
  // The size is compared first, so an over-long text is refused without being scanned.
  if (texts.title.size() > kTitleBytes || !text::is_clean(texts.title, kTitleBytes)) return false;
  if (texts.description.size() > kDescriptionBytes ||
      !text::is_clean(texts.description, kDescriptionBytes)) {
    return false;
  }
  if (texts.image_alt.size() > kAltBytes || !text::is_clean(texts.image_alt, kAltBytes)) {
    return false;
  }
  // With an image address, title and description may both be empty. The address is not parsed
  // here, so a relative one such as "i.png" passes.
  if (texts.image_url) {
    const std::string& url = *texts.image_url;
    return !url.empty() && url.size() <= kUrlBytes && !has_dropped(url);
  }
  // Without an image, an alt text has nothing to describe and is refused, and a title or
  // description must be there.
  return texts.image_alt.empty() && (!texts.title.empty() || !texts.description.empty());
}

std::optional<Dimensions> image_dimensions(std::uint8_t kind, ByteView b) {
  if (kind == kImagePng) {
    // The PNG signature, then the length 13 and type of the IHDR chunk, which has to come first.
    // Width and height follow at offsets 16 and 20, hence the minimum of 24 bytes.
    static constexpr std::uint8_t kHead[16] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A,
                                               0x00, 0x00, 0x00, 0x0D, 'I',  'H',  'D',  'R'};
    if (b.size() < 24 || !std::equal(std::begin(kHead), std::end(kHead), b.begin())) {
      return std::nullopt;
    }
    return Dimensions{be32(b, 16), be32(b, 20)};
  }
  if (b.size() < 6 || b[0] != 0xFF || b[1] != 0xD8 || b[2] != 0xFF) return std::nullopt;
  std::size_t at = 2;
  // `at` never passes b.size(), so the unsigned subtraction cannot wrap: the short steps have four
  // bytes left, and the long one is checked against the rest.
  while (b.size() - at >= 4) {
    if (b[at] != 0xFF) return std::nullopt;
    const std::uint8_t marker = b[at + 1];
    // These markers stand alone, with no length field to skip by.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
      at += 2;
    } else if (marker == 0xFF) {
      // A fill byte: step by one only, since the second 0xFF may itself begin the marker.
      at += 1;
    } else if (marker == 0xD9 || marker == 0xDA) {
      // The image ends or its scan data begins before any frame header, so there is no size to
      // read.
      return std::nullopt;
    } else {
      const std::size_t length = be16(b, at + 2);
      // The length includes its own two bytes, so less than 2 is malformed, and the segment must
      // end within the data.
      if (length < 2 || length > b.size() - at - 2) return std::nullopt;
      // 0xC4, 0xC8 and 0xCC lie in the frame range but are not frame headers; read as such, they
      // would give a false size.
      const bool frame =
          marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
      if (frame) {
        if (length < 8) return std::nullopt;
        // Height comes before width in a frame header, after the length and one precision byte: 01
        // 68 02 80 reads as height 360, width 640.
        return Dimensions{be16(b, at + 7), be16(b, at + 5)};
      }
      at += 2 + length;
    }
  }
  return std::nullopt;
}

// The alt text must already be clean, which is why build_card cleans it before calling. The
// declared size must equal the one in the bytes.
std::uint8_t check_thumbnail(const PreviewThumbnail& t) {
  if (t.bytes.empty() || t.bytes.size() > kThumbnailBytes || t.width < 1 || t.width > 640 ||
      t.height < 1 || t.height > 360 || t.alt.size() > kAltBytes ||
      !text::is_clean(t.alt, kAltBytes)) {
    return kThumbnailRefused;
  }
  const auto read = image_dimensions(t.kind, t.bytes);
  if (!read || *read != Dimensions{t.width, t.height}) return kThumbnailRefused;
  return kThumbnailAccepted;
}

// The site and the image kind are not carried over, so the core check does not see them.
core::links::PreviewCard to_checked_card(const LinkPreviewCard& card) {
  core::links::PreviewCard out;
  out.version = 1;
  out.url = card.url;
  out.title = card.title;
  out.description = card.description;
  if (card.image) {
    out.image = core::links::PreviewImage{card.image->bytes, card.image->width, card.image->height,
                                          card.image->alt};
  }
  return out;
}

Result<LinkPreviewCard, CardError> build_card(std::string_view page_url, const PageTexts& texts,
                                              std::optional<PreviewThumbnail> thumbnail) {
  // Measured on the raw texts: a 513-byte title is refused even if cleaning would bring it under
  // the limit.
  if (texts.title.size() > kTitleBytes || texts.description.size() > kDescriptionBytes ||
      texts.image_alt.size() > kAltBytes) {
    return fail(CardError::Text);
  }
  const auto normal = core::links::normalize_url(page_url);
  if (!normal) return fail(CardError::Url);
  // The page's alt text replaces whatever the thumbnail came with.
  if (thumbnail) thumbnail->alt = texts.image_alt;
  const std::string url = normal->serialize();
  const auto parsed = core::url::parse(url);
  if (!parsed || parsed->host.empty() || parsed->host.size() > 253) return fail(CardError::Url);
  // Only ASCII hosts pass; this also keeps `site` plain ASCII.
  for (const char c : parsed->host) {
    if (static_cast<unsigned char>(c) >= 0x80) return fail(CardError::Url);
  }
  LinkPreviewCard card;
  card.url = url;
  card.site = parsed->host;
  if (thumbnail) {
    thumbnail->alt = text::clean_text(thumbnail->alt, kAltBytes);
    if (check_thumbnail(*thumbnail) != kThumbnailAccepted) return fail(CardError::Image);
  }
  card.title = text::clean_text(texts.title, kTitleBytes);
  card.description = text::clean_text(texts.description, kDescriptionBytes);
  // Tested after cleaning, so a description of only white space counts as empty. A thumbnail alone
  // is enough to get past this line.
  if (card.title.empty() && card.description.empty() && !thumbnail) return fail(CardError::Text);
  card.image = std::move(thumbnail);
  switch (core::links::check_preview_card(to_checked_card(card))) {
    case core::links::kCardAccepted:
      break;
    case core::links::kCardVersion:
      return fail(CardError::Format);
    case core::links::kCardText:
      return fail(CardError::Text);
    case core::links::kCardUrl:
      return fail(CardError::Url);
    // Any other refusal code is reported as an image error.
    default:
      return fail(CardError::Image);
  }
  const auto again = core::links::normalize_url(page_url);
  if (!again || again->serialize() != card.url) return fail(CardError::Url);
  return card;
}

Result<LegacyMessage, LegacyMessageError> legacy_message(std::string_view draft,
                                                         const LinkPreviewCard& card,
                                                         const ServerTextLimits& limits) {
  if (!limits.html_allowed) return fail(LegacyMessageError::NoHtml);
  if (draft.size() > kMessageBytes) return fail(LegacyMessageError::TooLong);
  const std::string converted = legacy_html::outgoing_message(draft, true);
  if (converted.size() > kMessageBytes) return fail(LegacyMessageError::TooLong);
  // The draft is measured alone first, so that one which could never be sent gets its own error
  // instead of NoFit. An empty draft skips this.
  if (!converted.empty()) {
    const std::size_t units = unicode::utf16_length(converted);
    if ((limits.image_message_limit != 0 && units > limits.image_message_limit) ||
        (limits.message_limit != 0 && units > limits.message_limit)) {
      return fail(LegacyMessageError::TooLong);
    }
    if (!xml_allowed(converted)) return fail(LegacyMessageError::BadCharacter);
  }
  std::string markup;
  if (card.image)
    markup = core::message_text::image_tag(card.image->bytes, card.image->kind != kImagePng);

  // The texts are shortened before escaping so that a cut never lands inside an entity.
  const std::string head = converted + "<br/><blockquote><i>" + legacy_html::escape(card.site) +
                           "</i><br/><a href=\"" + legacy_html::escape(card.url) + "\"><b>" +
                           legacy_html::escape(text::truncate_utf16(
                               card.title.empty() ? card.site : card.title, kTitleUnits)) +
                           "</b></a>";
  const std::string description =
      "<br/>" + legacy_html::escape(text::truncate_utf16(card.description, kDescriptionUnits));

  // Image and description, image only, description only, neither.
  constexpr std::pair<bool, bool> kVariants[] = {
      {true, true}, {true, false}, {false, true}, {false, false}};
  // Tried in order of preference, and the first that fits wins; an image is kept in preference to
  // a description.
  for (const auto& [with_image, with_description] : kVariants) {
    if (with_image && !card.image) continue;
    if (with_description && card.description.empty()) continue;
    std::string html = head;
    if (with_description) html += description;
    std::size_t markup_units = 0;
    if (with_image) {
      html += "<br/>" + markup;
      markup_units = unicode::utf16_length(markup);
    }
    html += "</blockquote>";
    if (html.size() > kMessageBytes) continue;
    const std::size_t units = unicode::utf16_length(html);
    // The image limit counts the whole message, markup included, and applies to variants without
    // an image as well.
    if (limits.image_message_limit != 0 && units > limits.image_message_limit) continue;
    // The markup's real length is swapped for a flat 78 units: 4,922 units of other text plus an
    // image count as 5,000, however long the markup is.
    const std::size_t counted = units - markup_units + (with_image ? kImageMarkupUnits : 0);
    if (limits.message_limit != 0 && counted > limits.message_limit) continue;
    // The draft has already passed, so a failure here comes from the card. A bad character in the
    // description still leaves the variants without it.
    if (!xml_allowed(html)) continue;
    return LegacyMessage{std::move(html), with_description, with_image};
  }
  return fail(LegacyMessageError::NoFit);
}

}  // namespace marvek::link_preview::card
