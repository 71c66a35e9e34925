#pragma once

// The text of a call link, "https://{host}/call#v=1&k={key}&h={host key digest}[&p={page}]",
// and the decoding of its 32-byte parameters (unpadded base64url, constant time, canonical).
// The link text carries the link secret: whoever holds it may join the call.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "stream/error.hpp"
#include "stream/lib.hpp"

namespace marvek::stream::link {

struct CallLink {
  std::string host;
  Key32 key;                                // the link secret
  std::array<std::uint8_t, 32> host_key{};  // SHA-256 of the host key of the page secret
  std::optional<Key32> page;
};

std::string call_link(const CallLink& link);
// call_link with the page secret appended; nothing when the link has none.
std::optional<std::string> call_link_with_page(const CallLink& link);

class StreamLinkError {
 public:
  enum class Kind : std::uint8_t { LinkParameters, LinkSecret };

  explicit StreamLinkError(Kind kind) : kind_(kind) {}
  Kind kind() const noexcept { return kind_; }
  // "link parameters" or "link secret": the part that is malformed.
  std::string_view part() const noexcept;
  // "malformed " and the part.
  std::string message() const;
  std::string debug() const;
  friend bool operator==(const StreamLinkError&, const StreamLinkError&) = default;

 private:
  Kind kind_;
};

// One '&'-separated parameter ("k=", "h=" or "p=" and 43 base64url characters).
Result<Key32, StreamLinkError> decode_link_param(std::string_view param, std::string_view prefix);

// 43 characters of unpadded base64url, computed in constant time.
std::string encode_key(std::span<const std::uint8_t, 32> key);

inline constexpr std::size_t kMaxLinkLength = 512;

// A host name of lowercase labels with an optional port of 1 to 5 digits.
Result<void, StreamError> check_host(std::string_view host);

// `decode_link_param` with the stream component's error; a missing item is malformed parameters.
Result<Key32, StreamError> decode_link_secret(std::optional<std::string_view> item,
                                              std::string_view prefix);

// SHA-256 of the host key: the "h=" value of a correct link.
std::array<std::uint8_t, 32> host_digest(const Key32& host_key);

// Checks a link against the host it must belong to; a link with a host secret must carry that
// secret's host digest.
Result<CallLink, StreamError> parse_call_link(std::string_view text, std::string_view host);

}  // namespace marvek::stream::link
