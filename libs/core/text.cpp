/*
 * Holds text helpers that work on bytes and report unusable input through their return value: no
 * value, an error kind, false or, in parse_i32, 0. decode_link_component chains percent_decode,
 * the UTF-8 check and has_control, and is the base on which share links read their options.
 * percent_encode is the reverse of percent_decode as long as `extra` holds neither '%' nor, where
 * plus means space, '+'.
 */
#include "core/text.hpp"

#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "core/hex.hpp"
#include "core/url.hpp"

namespace marvek::core::text {

namespace {

constexpr bool is_ascii_alnum(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string percent_encode(std::string_view text, std::string_view extra) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~' ||
        extra.find(c) != std::string_view::npos) {
      out.push_back(c);
    } else {
      // char may be signed, and a negative value would give a negative index below. As unsigned,
      // 0xC3 splits into 12 and 3 and is written "%C3".
      const auto b = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(kDigits[b >> 4]);
      out.push_back(kDigits[b & 0x0F]);
    }
  }
  return out;
}

std::optional<std::string> percent_decode(std::string_view bytes, bool plus_as_space) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '%') {
      // The length is tested first, so the two digits are never read past the end: in "%4" only
      // two bytes are left and decoding fails.
      if (bytes.size() - i < 3 || !is_hex_digit(bytes[i + 1]) || !is_hex_digit(bytes[i + 2])) {
        return std::nullopt;
      }
      // "%2F" gives 2 * 16 + 15 = 47, the slash.
      out.push_back(static_cast<char>(hex_value(bytes[i + 1]) * 16 + hex_value(bytes[i + 2])));
      i += 2;
    } else if (c == '+' && plus_as_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::optional<std::string_view> websocket_url(std::string_view text) {
  if (!text.starts_with("ws://") && !text.starts_with("wss://")) return std::nullopt;
  if (text.size() > 256) return std::nullopt;
  static constexpr std::string_view kAllowed = "!#$%&()*+,-./:;=?@[]_~";
  for (const char c : text) {
    if (!is_ascii_alnum(c) && kAllowed.find(c) == std::string_view::npos) return std::nullopt;
  }
  return text;
}

std::int32_t parse_i32(std::string_view text) {
  text = unicode::trim_white_space(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
    // The bound is 2147483648, one above INT32_MAX, so that the digits of "-2147483648" get
    // through. Stopping here also keeps a long run of digits from overflowing the 64-bit value.
    if (value > std::int64_t{1} << 31) return 0;
  }
  if (negative) value = -value;
  // Catches the one value the loop lets through too far, 2147483648 without a minus sign.
  if (value > INT32_MAX || value < INT32_MIN) return 0;
  return static_cast<std::int32_t>(value);
}

std::optional<std::size_t> call_link_host_len(std::string_view text) {
  static constexpr std::string_view kPrefix = "https://";
  if (!text.starts_with(kPrefix)) return std::nullopt;
  const std::size_t slash = text.find('/', kPrefix.size());
  if (slash == std::string_view::npos || slash == kPrefix.size()) return std::nullopt;
  // substr stops at the end of the text, so a shorter rest simply compares unequal.
  if (text.substr(slash + 1, 5) != "call#") return std::nullopt;
  return slash - kPrefix.size();
}

std::optional<std::string> mark_relayed_call_link(std::string_view text, bool relay) {
  if (!relay) return std::nullopt;
  auto parsed = url::parse(text);
  if (!parsed || parsed->scheme != "https") return std::nullopt;
  if (parsed->path.size() != 1 || parsed->path.front() != "call") return std::nullopt;
  if (!parsed->fragment || !parsed->fragment->starts_with("v=1&k=")) return std::nullopt;
  std::string query = parsed->query.value_or("");
  // An existing "relay" parameter means there is nothing to add, so marking a link twice does not
  // repeat it.
  for (const std::string& name : url::form_urlencoded_names(query)) {
    if (name == "relay") return std::nullopt;
  }
  // The separator is needed only after existing parameters: "a=b" becomes "a=b&relay", an empty
  // query just "relay".
  if (!query.empty()) query += '&';
  query += "relay";
  parsed->query = std::move(query);
  return parsed->serialize();
}

bool has_link_scheme(std::string_view text) {
  const std::size_t sep = text.find("://");
  if (sep == std::string_view::npos || sep + 3 == text.size() || sep >= 16) return false;
  const std::string_view scheme = text.substr(0, sep);
  return ascii_iequals(scheme, "mumble") || ascii_iequals(scheme, "https") ||
         ascii_iequals(scheme, "http");
}

std::string hex_text(std::span<const std::uint8_t> hash) { return to_hex(hash); }

// Returns one piece more than there are separators, so empty text gives a single empty piece. The
// pieces point into the caller's text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  while (true) {
    const std::size_t cut = text.find(separator);
    pieces.push_back(text.substr(0, cut));
    if (cut == std::string_view::npos) return pieces;
    text.remove_prefix(cut + 1);
  }
}

bool has_control(std::string_view text) noexcept {
  for (std::size_t i = 0; i < text.size();) {
    // Whole scalars are examined because U+0080 to U+009F take two bytes in UTF-8; U+0085, for
    // one, is C2 85.
    const unicode::Decoded d = unicode::decode(text, i);
    if (unicode::is_control(d.scalar)) return true;
    i += d.size;
  }
  return false;
}

std::optional<ComponentError> decode_link_component(std::string_view raw, bool plus_as_space,
                                                    std::string& out) {
  auto decoded = percent_decode(raw, plus_as_space);
  if (!decoded) return ComponentError::PercentEncoding;
  // The checks run on the decoded bytes, since escapes can hide both faults: "%FF" is plain ASCII
  // until decoded. `out` is written only after all of them pass.
  if (!is_valid_utf8(*decoded)) return ComponentError::NotUtf8;
  if (has_control(*decoded)) return ComponentError::ControlCharacters;
  out = std::move(*decoded);
  return std::nullopt;
}

}  // namespace marvek::core::text
