/*
 * Scans page text for an icon link, turns its location into an https URL and tests image
 * signatures, with no HTML parser behind it. The scan runs on an ASCII-lowered copy whose byte
 * offsets equal those of the page, so a range found in the copy can be cut from the page with its
 * letter case intact. The location found by find_icon_links has the form icon_url takes, which is
 * where schemes and control characters are sorted out. No state is kept between calls.
 */
#include "client/favicon/favicon.hpp"

#include <cstring>

#include "base/unicode.hpp"

namespace marvek::client::favicon {
namespace {

// Bytes outside A-Z stay as they are, so length and offsets match the input; find_icon_links
// depends on that.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The white space that ends at `end` (exclusive), if the character before `end` is one.
bool white_space_before(std::string_view text, std::size_t end) {
  if (end == 0) return false;
  // Walk back to the start of the previous character (at most four bytes).
  std::size_t start = end - 1;
  // Bytes 0x80 to 0xBF are UTF-8 continuation bytes. For U+00A0, stored as C2 A0, the walk goes
  // from A0 back to C2.
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  const unicode::Decoded d = unicode::decode(text, start);
  // The decoded character must end exactly at `end`; otherwise the walk stopped at bytes that do
  // not form the preceding character.
  return d.valid && start + d.size == end && unicode::is_white_space(d.scalar);
}

// The position after the white space that starts at `pos`.
std::size_t skip_white_space(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    const unicode::Decoded d = unicode::decode(text, pos);
    if (!d.valid || !unicode::is_white_space(d.scalar)) break;
    pos += d.size;
  }
  return pos;
}

bool white_space_at(std::string_view text, std::size_t pos) {
  const unicode::Decoded d = unicode::decode(text, pos);
  return d.valid && unicode::is_white_space(d.scalar);
}

// Inserted text is not searched again, so "&amp;amp;" becomes "&amp;". `from` must not be empty,
// or `pos` would stop advancing.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  for (std::size_t hit = text.find(from); hit != std::string_view::npos;
       hit = text.find(from, pos)) {
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace

std::vector<std::string_view> host_candidates(std::string_view host) {
  // The views point into the caller's host text, which has to outlive the result.
  std::vector<std::string_view> out{host};
  const std::size_t dot = host.find('.');
  if (dot == std::string_view::npos) return out;
  const std::string_view parent = host.substr(dot + 1);
  const std::size_t parent_dot = parent.find('.');
  if (parent_dot == std::string_view::npos) return out;
  if (parent_dot < 4) return out;
  out.push_back(parent);
  return out;
}

std::optional<std::string_view> attribute_value(std::string_view search, std::string_view value,
                                                std::string_view name) {
  // `value` must reach at least as far as `search`, because offsets found in one are used to cut
  // the other.
  if (name.empty() || value.size() < search.size()) return std::nullopt;
  for (std::size_t hit = search.find(name); hit != std::string_view::npos;
       hit = search.find(name, hit + 1)) {
    // Requiring white space in front keeps "href" from matching inside "data-href".
    if (hit == 0 || !white_space_before(search, hit)) continue;
    std::size_t pos = skip_white_space(search, hit + name.size());
    if (pos >= search.size() || search[pos] != '=') continue;
    pos = skip_white_space(search, pos + 1);
    // A name and "=" with nothing after them give no value, while a quoted empty value gives an
    // empty view.
    if (pos >= search.size()) return std::nullopt;
    std::size_t begin = pos;
    std::size_t end;
    if (search[pos] == '"' || search[pos] == '\'') {
      begin = pos + 1;
      end = search.find(search[pos], begin);
      // An unclosed quote takes the rest of the tag as its value.
      if (end == std::string_view::npos) end = search.size();
    } else {
      end = pos;
      while (end < search.size() && search[end] != '>' && !white_space_at(search, end)) {
        end += unicode::decode(search, end).size;
      }
      if (end > search.size()) end = search.size();
    }
    return value.substr(begin, end - begin);
  }
  return std::nullopt;
}

std::optional<std::string> find_icon_links(std::string_view page) {
  const std::string lower = ascii_lower(page);
  const std::string_view copy = lower;
  std::optional<std::string_view> taken;
  bool taken_apple = false;
  std::size_t tag_end = 0;
  for (std::size_t hit = copy.find("<link"); hit != std::string_view::npos;
       hit = copy.find("<link", hit + 1)) {
    // A "<link" inside the stretch already read as a tag is passed over, so no stretch is read
    // twice and the scan stays linear.
    if (hit < tag_end) continue;
    std::size_t close = copy.find('>', hit);
    if (close == std::string_view::npos) close = copy.size();
    tag_end = close;
    const std::string_view tag = copy.substr(hit, close - hit);
    const std::string_view received = page.substr(hit, close - hit);
    const auto rel = attribute_value(tag, tag, "rel");
    // Found in the lowered tag but cut from the page, so "/Fav.PNG" keeps its capitals.
    const auto href = attribute_value(tag, received, "href");
    if (!rel || !href) continue;
    // A token holds "icon" exactly when the value does: the word has no white space in it.
    if (rel->find("icon") == std::string_view::npos) continue;
    // The href as lowered: the same bytes of the copy.
    const std::string_view lowered_href =
        copy.substr(static_cast<std::size_t>(href->data() - page.data()), href->size());
    // The test uses the lowered bytes so that "/i.SVG" is skipped too.
    if (lowered_href.find(".svg") != std::string_view::npos) continue;
    const bool apple = rel->find("apple-touch-icon") != std::string_view::npos;
    if (!taken) {
      taken = href;
      taken_apple = apple;
    } else if (apple && !taken_apple) {
      taken = href;
      taken_apple = true;
      break;  // nothing replaces an apple icon
    }
  }
  if (!taken) return std::nullopt;
  return replace_all(*taken, "&amp;", "&");
}

std::optional<std::string> icon_url(std::string_view host, std::string_view location) {
  // Trimming comes before the control check, so a newline at the end of the location does not
  // reject it.
  const std::string_view loc = unicode::trim_white_space(location);
  for (std::size_t pos = 0; pos < loc.size();) {
    const unicode::Decoded d = unicode::decode(loc, pos);
    if (unicode::is_control(d.scalar)) return std::nullopt;
    pos += d.size;
  }
  // The order matters: https and "//" locations are taken before the "://" test turns other
  // schemes away, and "//" must come before the single slash, which would make it a path on
  // `host`.
  if (loc.starts_with("https://")) return std::string(loc);
  if (loc.starts_with("//")) return "https://" + std::string(loc.substr(2));
  if (loc.find("://") != std::string_view::npos) return std::nullopt;
  if (loc.size() > 4 && loc.starts_with("data:")) return std::nullopt;
  if (loc.starts_with('/')) return "https://" + std::string(host) + std::string(loc);
  // A relative location is joined to the root of the host, and an empty one gives that root.
  return "https://" + std::string(host) + "/" + std::string(loc);
}

bool is_icon_image(std::span<const std::uint8_t> bytes) {
  // The length is compared first, so input shorter than a signature is a mismatch and memcmp stays
  // within the span.
  const auto starts = [&](std::initializer_list<std::uint8_t> prefix) {
    return bytes.size() >= prefix.size() &&
           std::memcmp(bytes.data(), prefix.begin(), prefix.size()) == 0;
  };
  if (bytes.size() < 2) return false;
  return starts({0x89, 0x50, 0x4E, 0x47}) || starts({0xFF, 0xD8, 0xFF}) ||
         starts({'G', 'I', 'F', '8'}) || starts({0x00, 0x00, 0x01, 0x00}) || starts({'B', 'M'});
}

}  // namespace marvek::client::favicon
