#include "stream/link.hpp"

#include <fmt/format.h>
#include <sodium.h>

namespace marvek::stream::link {

namespace {

constexpr std::size_t kEncodedKey = 43;

}  // namespace

std::string encode_key(std::span<const std::uint8_t, 32> key) {
  char buffer[kEncodedKey + 1];
  sodium_bin2base64(buffer, sizeof buffer, key.data(), key.size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return std::string(buffer, kEncodedKey);
}

std::string call_link(const CallLink& link) {
  return fmt::format("https://{}/call#v=1&k={}&h={}", link.host, encode_key(link.key.view()),
                     encode_key(link.host_key));
}

std::optional<std::string> call_link_with_page(const CallLink& link) {
  if (!link.page) return std::nullopt;
  return fmt::format("{}&p={}", call_link(link), encode_key(link.page->view()));
}

std::string_view StreamLinkError::part() const noexcept {
  return kind_ == Kind::LinkParameters ? "link parameters" : "link secret";
}

std::string StreamLinkError::message() const { return fmt::format("malformed {}", part()); }

std::string StreamLinkError::debug() const {
  return kind_ == Kind::LinkParameters ? "StreamLinkError(LinkParameters)"
                                       : "StreamLinkError(LinkSecret)";
}

Result<Key32, StreamLinkError> decode_link_param(std::string_view param, std::string_view prefix) {
  if (!param.starts_with(prefix))
    return fail(StreamLinkError(StreamLinkError::Kind::LinkParameters));
  const StreamLinkError bad_secret(StreamLinkError::Kind::LinkSecret);
  if (param.size() != prefix.size() + kEncodedKey) return fail(bad_secret);
  const std::string_view text = param.substr(prefix.size());
  Key32 key;
  std::size_t length = 0;
  if (sodium_base642bin(key.mutable_view().data(), key.size(), text.data(), text.size(), nullptr,
                        &length, nullptr, sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
      length != key.size()) {
    return fail(bad_secret);
  }
  // Canonical form only: the last three characters must be exactly the encoding of the last two
  // bytes, so the two unused low bits are zero.
  char tail[4 + 1];
  sodium_bin2base64(tail, sizeof tail, key.view().data() + 30, 2,
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  if (sodium_memcmp(tail, text.data() + kEncodedKey - 3, 3) != 0) return fail(bad_secret);
  return key;
}

}  // namespace marvek::stream::link
