#pragma once

// Finding a saved server's icon on the web site of its host: the hosts to try, the icon a page
// declares, that declaration made an absolute https URL, and the check that fetched bytes are an
// image. Pure functions; the fetching itself is the desktop's.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace marvek::client::favicon {

// The host itself, then its parent when that still holds a dot and its first label has at least
// four bytes (so "voice.example.org" gives "example.org", "a.co.uk" gives only itself).
std::vector<std::string_view> host_candidates(std::string_view host);

// These read web pages: each is linear in its input, and find_icon_links allocates one
// lower-cased copy of the page besides its result.

// The location of the first icon a page declares (a later apple-touch-icon wins over a plain
// one), "&amp;" decoded; SVG icons are skipped.
std::optional<std::string> find_icon_links(std::string_view page);

// The value of attribute `name` searched in `search` (the lower-cased tag) and cut at the same
// place from `value` (the tag as received).
std::optional<std::string_view> attribute_value(std::string_view search, std::string_view value,
                                                std::string_view name);

// The location as an absolute https URL on `host`; nothing for other schemes, data: and
// control characters.
std::optional<std::string> icon_url(std::string_view host, std::string_view location);

// PNG, JPEG, GIF, ICO or BMP by the first bytes.
bool is_icon_image(std::span<const std::uint8_t> bytes);

}  // namespace marvek::client::favicon
