#pragma once

// The one gate for every link address written into a document, and the bare addresses found in
// plain text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marvek::content::markup {

inline constexpr std::size_t kLinkInputLimit = 8192;
inline constexpr std::size_t kLinkTargetLimit = 2048;

// The accepted target: an absolute http, https or mumble address, without the invisible and
// control characters of the text, trimmed, with no white space left inside; or nothing.
std::optional<std::string> link_target(std::string_view text);

struct BareLink {
  std::uint64_t start = 0;  // the scheme's first byte
  std::uint64_t end = 0;    // just after the last byte kept
  std::string url;          // as link_target accepted it
  friend bool operator==(const BareLink&, const BareLink&) = default;
};

// The bare addresses of the text, in text order.
std::vector<BareLink> find_bare_links(std::string_view text);

}  // namespace marvek::content::markup
