/*
 * Writes call links and reads them back under strict rules. Both link writers build on
 * `encode_key`, and `parse_call_link` runs the other way: length, expected host, origin, page,
 * then the fragment's items by position. Each 32-byte item passes through `decode_link_secret` to
 * `decode_link_param`, which accepts a single spelling for each key. When the page secret is
 * present, it must also reproduce the link's `h=` digest. The first failed check decides the
 * error, so the order of checks is part of the behaviour.
 */
#include "stream/link.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <utility>
#include <vector>

#include "base/secret.hpp"
#include "crypto/sha2.hpp"

namespace marvek::stream::link {

namespace {

// 32 bytes are 256 bits at 6 bits a character: 42 full characters carry 252 bits, and a 43rd
// carries the last 4.
constexpr std::size_t kEncodedKey = 43;

}  // namespace

std::string encode_key(std::span<const std::uint8_t, 32> key) {
  // One more than the text, for the terminating zero that sodium writes; the returned string
  // leaves it out.
  char buffer[kEncodedKey + 1];
  sodium_bin2base64(buffer, sizeof buffer, key.data(), key.size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return std::string(buffer, kEncodedKey);
}

std::string call_link(const CallLink& link) {
  // The parser reads items by position, so this order must match the one in `parse_call_link`.
  return fmt::format("https://{}/call#v=1&k={}&h={}", link.host, encode_key(link.key.view()),
                     encode_key(link.host_key));
}

std::optional<std::string> call_link_with_page(const CallLink& link) {
  if (!link.page) return std::nullopt;
  // The host secret's text is wiped here; the caller holds the result as a secret.
  std::string page = encode_key(link.page->view());
  std::string out = fmt::format("{}&p={}", call_link(link), page);
  secure_wipe(page.data(), page.size());
  return std::optional<std::string>(std::move(out));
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
  // Also guarantees the 43 characters that the tail comparison below indexes into.
  if (param.size() != prefix.size() + kEncodedKey) return fail(bad_secret);
  const std::string_view text = param.substr(prefix.size());
  Key32 key;
  std::size_t length = 0;
  // No characters are set to be ignored and no end pointer is taken, so sodium fails on any
  // character outside the URL-safe alphabet instead of stopping there.
  if (sodium_base642bin(key.mutable_view().data(), key.size(), text.data(), text.size(), nullptr,
                        &length, nullptr, sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
      length != key.size()) {
    return fail(bad_secret);
  }
  // Canonical form only: the last three characters must be exactly the encoding of the last two
  // bytes, so the two unused low bits are zero.
  char tail[4 + 1];
  // The first 30 bytes fill exactly 40 characters, so bytes 30 and 31 can be encoded alone and
  // give characters 40 to 42.
  sodium_bin2base64(tail, sizeof tail, key.view().data() + 30, 2,
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  if (sodium_memcmp(tail, text.data() + kEncodedKey - 3, 3) != 0) return fail(bad_secret);
  return key;
}

Result<void, StreamError> check_host(std::string_view host) {
  const auto bad = fail(StreamError::malformed("link host"));
  std::string_view name = host;
  // Splits at the first colon; a second one lands in the port and fails the digit check. The port
  // is checked for form, not range: "h:99999" passes.
  if (const auto colon = host.find(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
    const std::string_view port = host.substr(colon + 1);
    if (port.empty() || port.size() > 5) return bad;
    for (const char c : port) {
      if (c < '0' || c > '9') return bad;
    }
  }
  if (name.empty()) return bad;
  // True at the start and after each dot, so ".a" and "a..b" fail inside the loop and "a." fails
  // after it.
  bool label_empty = true;
  for (const char c : name) {
    if (c == '.') {
      if (label_empty) return bad;
      label_empty = true;
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') {
      label_empty = false;
    } else {
      return bad;
    }
  }
  if (label_empty) return bad;
  return {};
}

Result<Key32, StreamError> decode_link_secret(std::optional<std::string_view> item,
                                              std::string_view prefix) {
  if (!item) return fail(StreamError::malformed("link parameters"));
  auto key = decode_link_param(*item, prefix);
  if (!key) {
    return fail(StreamError::malformed(key.error().kind() == StreamLinkError::Kind::LinkParameters
                                           ? "link parameters"
                                           : "link secret"));
  }
  return std::move(*key);
}

std::array<std::uint8_t, 32> host_digest(const Key32& host_key) {
  return crypto::sha256({host_key.view()});
}

Result<CallLink, StreamError> parse_call_link(std::string_view text, std::string_view host) {
  if (text.size() > kMaxLinkLength) return fail(StreamError::of(StreamError::Kind::TooLong));
  MARVEK_TRY_VOID(check_host(host));
  constexpr std::string_view kScheme = "https://";
  // The byte after the host must be '/', or "calls.example.org" would pass for "calls.example".
  // The size test comes before that index and keeps it in range.
  if (!text.starts_with(kScheme) || text.substr(kScheme.size()).substr(0, host.size()) != host ||
      text.size() <= kScheme.size() + host.size() || text[kScheme.size() + host.size()] != '/') {
    return fail(StreamError::malformed("link origin"));
  }
  const std::string_view page = text.substr(kScheme.size() + host.size() + 1);
  if (!page.starts_with("call#")) return fail(StreamError::malformed("link page"));
  const std::string_view fragment = page.substr(5);

  std::vector<std::string_view> items;
  // Pushes at least one item even for an empty fragment, so `items[0]` exists. A trailing '&' adds
  // an empty last item, which is refused further on.
  for (std::size_t start = 0;;) {
    const auto amp = fragment.find('&', start);
    items.push_back(fragment.substr(start, amp == std::string_view::npos ? amp : amp - start));
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  if (items[0] != "v=1") {
    // "v=2" and even "v=" count as another version; "x=1" is no version at all.
    if (items[0].starts_with("v=")) {
      return fail(StreamError::of(StreamError::Kind::UnsupportedVersion));
    }
    return fail(StreamError::malformed("link version"));
  }
  const auto item = [&](std::size_t i) -> std::optional<std::string_view> {
    if (i < items.size()) return items[i];
    return std::nullopt;
  };
  CallLink link;
  link.key = MARVEK_TRY(decode_link_secret(item(1), "k="));
  const Key32 digest = MARVEK_TRY(decode_link_secret(item(2), "h="));
  std::copy(digest.view().begin(), digest.view().end(), link.host_key.begin());
  // A fourth item of any kind must decode as the page secret, so an empty one fails here for lack
  // of its prefix.
  if (items.size() > 3) link.page = MARVEK_TRY(decode_link_secret(item(3), "p="));
  if (items.size() > 4) return fail(StreamError::malformed("link parameters"));
  if (link.page) {
    // Without the page secret there is nothing to recompute, and the digest is taken as the link
    // gives it.
    const auto expected = host_digest(derive_host_key(*link.page));
    if (sodium_memcmp(expected.data(), link.host_key.data(), expected.size()) != 0) {
      return fail(StreamError::malformed("link room check"));
    }
  }
  link.host = std::string(host);
  return link;
}

}  // namespace marvek::stream::link
