#pragma once

// Small text rules of the core library: percent encoding, whole numbers typed by the user, call
// links in message text, link schemes, relay addresses, and the content hashes a voice server
// reports for comments, textures and channel descriptions.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace marvek::core::text {

// Copies ASCII letters, digits, "-._~" and the bytes of `extra`; writes every other byte as '%'
// and two upper-case hexadecimal digits.
std::string percent_encode(std::string_view text, std::string_view extra = {});

// Replaces "%XX" by its byte (and '+' by a space when asked). A '%' without two hexadecimal
// digits after it fails the whole decoding. The result may be any bytes.
std::optional<std::string> percent_decode(std::string_view bytes, bool plus_as_space);

// The pieces between separators, empty ones included: "a//b" split at '/' is "a", "", "b".
std::vector<std::string_view> split(std::string_view text, char separator);

// Why a component of a link could not be read.
enum class ComponentError { PercentEncoding, NotUtf8, ControlCharacters };
// A link component as a text: percent_decode, then strict UTF-8 without control characters.
std::optional<ComponentError> decode_link_component(std::string_view raw, bool plus_as_space,
                                                    std::string& out);

// Whether the text holds a control character (U+0000 to U+001F, U+007F to U+009F).
bool has_control(std::string_view text) noexcept;

// A relay address: "ws://" or "wss://", at most 256 bytes, only ASCII letters, digits and
// "!#$%&()*+,-./:;=?@[]_~".
std::optional<std::string_view> websocket_url(std::string_view text);
inline bool is_websocket_url(std::string_view text) { return websocket_url(text).has_value(); }

// A decimal signed 32-bit number between optional white space; 0 for anything else.
std::int32_t parse_i32(std::string_view text);

// The length of the host when the text starts "https://", a non-empty host, then "/call#".
std::optional<std::size_t> call_link_host_len(std::string_view text);

// With the relay flag, a call link gets the key-only query parameter "relay" (unless it has one
// already): the URL in serialised form. Nothing otherwise, and the caller opens its own text.
std::optional<std::string> mark_relayed_call_link(std::string_view text, bool relay);

// "://" with something after it, and before it "mumble", "https" or "http" in any ASCII case.
bool has_link_scheme(std::string_view text);

// Stores a reported hash as lower-case hexadecimal and drops the cached value (to be fetched
// again) unless the stored hash was already the same. Returns the length of the stored text.
template <class Cached>
std::size_t set_content_hash(std::optional<std::string>& stored_hash, Cached& cached,
                             std::span<const std::uint8_t> hash);

// A user's comment hash and cached comment (absent until fetched).
template <class Comment>
std::size_t set_comment_hash(std::optional<std::string>& comment_hash, Comment& comment,
                             std::span<const std::uint8_t> hash) {
  return set_content_hash(comment_hash, comment, hash);
}

// A user's texture hash and cached texture (absent until fetched).
template <class Texture>
std::size_t set_texture_hash(std::optional<std::string>& texture_hash, Texture& texture,
                             std::span<const std::uint8_t> hash) {
  return set_content_hash(texture_hash, texture, hash);
}

// A channel's description hash and cached description (empty until fetched).
template <class Description>
std::size_t set_description_hash(std::optional<std::string>& description_hash,
                                 Description& description, std::span<const std::uint8_t> hash) {
  return set_content_hash(description_hash, description, hash);
}

std::string hex_text(std::span<const std::uint8_t> hash);

template <class Cached>
std::size_t set_content_hash(std::optional<std::string>& stored_hash, Cached& cached,
                             std::span<const std::uint8_t> hash) {
  std::string hex = hex_text(hash);
  if (!stored_hash || *stored_hash != hex) cached = Cached{};
  const std::size_t length = hex.size();
  stored_hash = std::move(hex);
  return length;
}

}  // namespace marvek::core::text
