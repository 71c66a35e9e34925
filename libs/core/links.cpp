#include "core/links.hpp"

#include "base/unicode.hpp"

namespace marvek::core::links {

namespace {

constexpr std::size_t kMaxUrlBytes = 2048;

// UTF-8 within the byte limit, without control characters, direction marks or bidirectional
// embeddings, overrides and isolates.
bool is_clean(std::string_view text, std::size_t limit) {
  if (text.size() > limit) return false;
  for (std::size_t i = 0; i < text.size();) {
    const unicode::Decoded d = unicode::decode(text, i);
    const char32_t c = d.scalar;
    // The Arabic letter mark is no such character: pages in Arabic carry it in their titles.
    if (!d.valid || unicode::is_control(c) || unicode::is_bidi_formatting(c) || c == 0x200E ||
        c == 0x200F) {
      return false;
    }
    i += d.size;
  }
  return true;
}

}  // namespace

std::optional<url::Url> normalize_url(std::string_view text) {
  if (text.empty() || text.size() > kMaxUrlBytes) return std::nullopt;
  if (unicode::trim_white_space(text).size() != text.size()) return std::nullopt;
  for (std::size_t i = 0; i < text.size();) {
    const unicode::Decoded d = unicode::decode(text, i);
    if (!d.valid || unicode::is_control(d.scalar)) return std::nullopt;
    i += d.size;
  }
  auto parsed = url::parse(text);
  if (!parsed || parsed->host.empty() || parsed->has_credentials()) return std::nullopt;
  if (parsed->host_kind == url::HostKind::Domain) {
    while (parsed->host.ends_with('.')) parsed->host.pop_back();
    // A host of dots alone names nothing once they are gone.
    if (parsed->host.empty()) return std::nullopt;
    // Without its dots a host may read as an address ("7.." becomes 0.0.0.7) or as nothing
    // valid ("1.2.3.4.5.."): parse the result again so that the normal form is stable.
    parsed = url::parse(parsed->serialize());
  }
  // Percent-encoding can triple a short input; a normal form must itself be acceptable here.
  if (parsed && parsed->serialize().size() > kMaxUrlBytes) return std::nullopt;
  return parsed;
}

std::uint8_t check_preview_card(const PreviewCard& card) {
  if (card.version != 1) return kCardVersion;
  const auto normal = normalize_url(card.url);
  if (!normal || normal->serialize() != card.url) return kCardUrl;
  if (!is_clean(card.title, 512) || !is_clean(card.description, 2048)) return kCardText;
  if (card.title.empty() && card.description.empty() && !card.image) return kCardText;
  if (card.image) {
    const PreviewImage& image = *card.image;
    if (image.bytes.empty() || image.bytes.size() > 32'768 || image.width < 1 ||
        image.width > 640 || image.height < 1 || image.height > 360 || !is_clean(image.text, 512)) {
      return kCardImage;
    }
  }
  return kCardAccepted;
}

}  // namespace marvek::core::links
