/*
 * Parses http and https URLs into their parts and writes them back in normal form. The parser
 * decodes the text to code points, trims it, then walks one index through scheme, authority, path,
 * query and fragment, stopping with nothing at the first part it can't accept. The host goes to a
 * helper that tells IPv6, IPv4 and domain names apart, while the other text parts are
 * percent-encoded as they are stored. Serialising therefore only joins the stored strings and
 * encodes nothing itself.
 */
#include "core/url.hpp"

#include <fmt/format.h>

#include <array>

#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "core/hex.hpp"
#include "core/ip.hpp"

namespace marvek::core::url {

namespace {

using Points = std::u32string;

// Setting bit 0x20 folds upper case onto lower case: 'A' (0x41) becomes 'a' (0x61).
constexpr bool is_ascii_alpha(char32_t c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
constexpr bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_hex(char32_t c) {
  return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
// Only meaningful for a hex digit, so callers test with is_ascii_hex first. 'F' folds to 'f' and
// gives 5 + 10 = 15.
constexpr int hex_of(char32_t c) {
  return is_ascii_digit(c) ? static_cast<int>(c - '0') : static_cast<int>((c | 0x20) - 'a' + 10);
}

enum class EncodeSet : std::uint8_t { Fragment, SpecialQuery, Path, Userinfo };

// The range check must come first, because the cast to char below would cut larger code points
// down to unrelated characters. '%' is in none of the sets, so an escape that was typed, such as
// "%41", passes through and is not encoded twice.
bool in_set(char32_t c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;  // the C0 control set
  static constexpr std::string_view kFragment = " \"<>`";
  static constexpr std::string_view kSpecialQuery = " \"#<>'";
  static constexpr std::string_view kPath = " \"#<>?`{}";
  static constexpr std::string_view kUserinfo = " \"#<>?`{}/:;=@[\\]^|";
  const char a = static_cast<char>(c);
  switch (set) {
    case EncodeSet::Fragment:
      return kFragment.find(a) != std::string_view::npos;
    case EncodeSet::SpecialQuery:
      return kSpecialQuery.find(a) != std::string_view::npos;
    case EncodeSet::Path:
      return kPath.find(a) != std::string_view::npos;
    case EncodeSet::Userinfo:
      return kUserinfo.find(a) != std::string_view::npos;
  }
  return true;
}

void append_encoded(std::string& out, char32_t c, EncodeSet set) {
  if (!in_set(c, set)) {
    out.push_back(static_cast<char>(c));
    return;
  }
  // A code point outside ASCII gives one escape for each of its UTF-8 bytes: U+00E4 becomes
  // "%C3%A4".
  std::string bytes;
  unicode::append_utf8(bytes, c);
  for (const char b : bytes) out += fmt::format("%{:02X}", static_cast<unsigned char>(b));
}

// The standard's IPv4 number parser; values above 2^32 are clamped, as they fail anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // The prefix picks the base: "0x1F" is hexadecimal, "010" is octal and gives 8, and "08" fails
  // because 8 is no octal digit. A lone "0" stays decimal.
  unsigned radix = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    radix = 16;
    text.remove_prefix(2);
  } else if (text.size() >= 2 && text[0] == '0') {
    radix = 8;
    text.remove_prefix(1);
  }
  // Only a bare "0x" gets here empty, and it counts as zero.
  if (text.empty()) return 0;
  std::uint64_t value = 0;
  for (const char c : text) {
    unsigned digit;
    if (radix == 16 && is_ascii_hex(static_cast<unsigned char>(c))) {
      digit = static_cast<unsigned>(hex_of(static_cast<unsigned char>(c)));
    } else if (c >= '0' && c <= '9' && static_cast<unsigned>(c - '0') < radix) {
      digit = static_cast<unsigned>(c - '0');
    } else {
      return std::nullopt;
    }
    value = value * radix + digit;
    // Clamping on each digit keeps the 64-bit value from wrapping, however long the text is. The
    // clamped value still exceeds the largest limit in parse_ipv4.
    if (value > (std::uint64_t{1} << 32)) value = (std::uint64_t{1} << 32) + 1;
  }
  return value;
}

// The result has at least one element, so callers may use back() unchecked. Empty text gives one
// empty part, and "a." gives "a" and "".
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t dot = text.find('.');
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

// Decides whether a host must be an IPv4 address. One trailing dot is ignored. A last label made
// of digits counts even when it is no valid number, so "a.08" is later refused as an address and
// not accepted as a domain.
bool ends_in_a_number(std::string_view domain) {
  std::vector<std::string_view> parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view domain) {
  std::vector<std::string_view> parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (const std::string_view part : parts) {
    const auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last number fills the bytes that the earlier ones leave over. For "1.2.3" the limit is
  // 2^16, and the sum 3 + (1 << 24) + (2 << 16) is the address 1.2.0.3. A single number may use
  // the full 32 bits, which is why the limit needs 64.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

// Takes the text between the brackets. `piece` is the next of the eight groups to fill, and
// `compress` is the index just after the group that "::" stands for.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::u32string_view in) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  // Reading past the end gives a value that is no code point, so the look-ahead below needs no
  // bounds checks of its own.
  const auto at = [&](std::size_t i) -> char32_t { return i < in.size() ? in[i] : 0xFFFFFFFF; };
  constexpr char32_t kEof = 0xFFFFFFFF;
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      // A second "::" would leave the lengths of the two gaps open.
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    std::uint32_t value = 0;
    std::size_t length = 0;
    while (length < 4 && is_ascii_hex(at(p))) {
      value = value * 16 + static_cast<std::uint32_t>(hex_of(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits before the dot were read as hexadecimal, so go back and read them again as
      // decimal. The dotted form fills two groups, hence at most six may come before it.
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != kEof) {
        std::optional<std::uint32_t> v4;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_ascii_digit(at(p))) return std::nullopt;
        while (is_ascii_digit(at(p))) {
          const std::uint32_t digit = at(p) - '0';
          if (!v4) {
            v4 = digit;
          } else if (*v4 == 0) {
            // A leading zero is refused: "0" is fine, "01" is not.
            return std::nullopt;
          } else {
            v4 = *v4 * 10 + digit;
          }
          if (*v4 > 255) return std::nullopt;
          ++p;
        }
        // Two decimal numbers share one group: "1.2" becomes 1 * 0x100 + 2 = 0x0102. The group
        // index moves on after the second and the fourth.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *v4);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon must be followed by something, so "1:" fails.
      if (at(p) == kEof) return std::nullopt;
    } else if (at(p) != kEof) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Move the groups after "::" to the end, leaving zeros in the gap. "1::2" arrives with groups
    // 1, 0, 2, `compress` 2 and `piece` 3, so one swap exchanges index 2 with index 7.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

constexpr bool is_forbidden_domain_point(char32_t c) {
  if (c <= 0x20 || c == 0x7F) return true;
  return std::u32string_view(U"#%/:<>?@[\\]^|").find(c) != std::u32string_view::npos;
}

// Sets the host and its kind only on success. Brackets mean IPv6; anything else is
// percent-decoded, mapped to lower-case ASCII and then checked for being an IPv4 address.
bool parse_host(std::u32string_view input, Url& url) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return false;
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return false;
    url.host_kind = HostKind::Ipv6;
    url.host = "[" + ip::format_ipv6(*address) + "]";
    return true;
  }
  std::string bytes;
  for (const char32_t c : input) unicode::append_utf8(bytes, c);
  std::string decoded;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // A broken escape keeps its '%', which is itself a forbidden character further down.
    if (bytes[i] == '%' && i + 2 < bytes.size() && is_hex_digit(bytes[i + 1]) &&
        is_hex_digit(bytes[i + 2])) {
      decoded.push_back(static_cast<char>(hex_value(bytes[i + 1]) * 16 + hex_value(bytes[i + 2])));
      i += 2;
    } else {
      decoded.push_back(bytes[i]);
    }
  }
  // Bytes that are not UTF-8 become U+FFFD, which no host may hold.
  const std::string domain = unicode::to_valid_utf8(decoded);
  // ASCII names need only lower-casing. A label that starts with "xn--" still takes the full
  // mapping, since its encoded content has to be checked.
  bool plain = true;
  for (const char c : domain) plain = plain && static_cast<unsigned char>(c) < 0x80;
  if (plain) {
    for (const std::string_view label : split_dots(domain)) {
      if (ascii_istarts_with(label, "xn--")) plain = false;
    }
  }
  std::string ascii;
  if (plain) {
    ascii = ascii_lowercase(domain);
  } else {
    auto mapped = unicode::domain_to_ascii(domain);
    if (!mapped) return false;
    ascii = std::move(*mapped);
  }
  if (ascii.empty()) return false;
  // This runs after decoding and mapping so that it sees the final characters: "a%2Fb" has become
  // "a/b" by now and is refused.
  for (const char c : ascii) {
    if (is_forbidden_domain_point(static_cast<unsigned char>(c))) return false;
  }
  if (ends_in_a_number(ascii)) {
    const auto v4 = parse_ipv4(ascii);
    if (!v4) return false;
    url.host_kind = HostKind::Ipv4;
    url.host =
        fmt::format("{}.{}.{}.{}", *v4 >> 24, (*v4 >> 16) & 0xFF, (*v4 >> 8) & 0xFF, *v4 & 0xFF);
    return true;
  }
  url.host_kind = HostKind::Domain;
  url.host = std::move(ascii);
  return true;
}

// Typed escapes reach the segment unchanged, so the encoded spellings of a dot have to be matched
// here too.
bool is_single_dot(std::string_view s) { return s == "." || ascii_iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") ||
         ascii_iequals(s, "%2e%2e");
}

}  // namespace

std::optional<Url> parse(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  Points all;
  all.reserve(text.size());
  // Decoding steps by the size of each character and relies on the UTF-8 check above.
  for (std::size_t i = 0; i < text.size();) {
    const unicode::Decoded d = unicode::decode(text, i);
    all.push_back(d.scalar);
    i += d.size;
  }
  std::size_t first = 0, last = all.size();
  while (first < last && all[first] <= 0x20) ++first;
  while (last > first && all[last - 1] <= 0x20) --last;
  Points in;
  in.reserve(last - first);
  for (std::size_t i = first; i < last; ++i) {
    if (all[i] != 0x09 && all[i] != 0x0A && all[i] != 0x0D) in.push_back(all[i]);
  }
  const std::size_t n = in.size();

  Url url;
  std::size_t p = 0;
  if (n == 0 || !is_ascii_alpha(in[0])) return std::nullopt;
  while (p < n && (is_ascii_alpha(in[p]) || is_ascii_digit(in[p]) || in[p] == '+' || in[p] == '-' ||
                   in[p] == '.')) {
    const char32_t c = is_ascii_alpha(in[p]) ? (in[p] | 0x20) : in[p];
    url.scheme.push_back(static_cast<char>(c));
    ++p;
  }
  if (p == n || in[p] != ':') return std::nullopt;
  if (url.scheme != "http" && url.scheme != "https") return std::nullopt;
  // The number of slashes doesn't matter, and backslashes count as slashes: "http:h" and
  // "http:\\\\h" both lead to the host "h".
  ++p;
  while (p < n && (in[p] == '/' || in[p] == '\\')) ++p;

  // Authority: up to the first of "/?#\"; credentials end at its last '@'.
  std::size_t end = p;
  while (end < n && in[end] != '/' && in[end] != '?' && in[end] != '#' && in[end] != '\\') ++end;
  std::size_t host_start = p;
  for (std::size_t i = end; i > p; --i) {
    if (in[i - 1] == '@') {
      host_start = i;
      break;
    }
  }
  if (host_start != p) {
    bool password = false;
    // The first ':' splits name from password and is not stored; later ones are encoded. Using the
    // last '@' as the end makes "a@b@h" the user "a%40b" at host "h".
    for (std::size_t i = p; i + 1 < host_start; ++i) {
      if (in[i] == ':' && !password) {
        password = true;
        continue;
      }
      append_encoded(password ? url.password : url.username, in[i], EncodeSet::Userinfo);
    }
    if (host_start == end) return std::nullopt;
  }
  // Colons inside brackets belong to the IPv6 address, so only one outside them starts the port.
  std::size_t host_end = end;
  bool brackets = false;
  for (std::size_t i = host_start; i < end; ++i) {
    if (in[i] == '[') brackets = true;
    if (in[i] == ']') brackets = false;
    if (in[i] == ':' && !brackets) {
      host_end = i;
      break;
    }
  }
  if (host_end == host_start) return std::nullopt;
  if (!parse_host(std::u32string_view(in).substr(host_start, host_end - host_start), url)) {
    return std::nullopt;
  }
  if (host_end < end) {
    std::uint32_t port = 0;
    for (std::size_t i = host_end + 1; i < end; ++i) {
      if (!is_ascii_digit(in[i])) return std::nullopt;
      port = port * 10 + (in[i] - '0');
      if (port > 65535) return std::nullopt;
    }
    const std::uint32_t default_port = url.scheme == "https" ? 443 : 80;
    if (host_end + 1 < end && port != default_port) url.port = static_cast<std::uint16_t>(port);
  }

  p = end;
  if (p < n && (in[p] == '/' || in[p] == '\\')) ++p;
  std::string segment;
  while (true) {
    const char32_t c = p < n ? in[p] : 0;
    const bool at_end = p >= n;
    if (at_end || c == '/' || c == '\\' || c == '?' || c == '#') {
      const bool slash = !at_end && (c == '/' || c == '\\');
      // ".." removes the segment before it, if there is one. At the end of the path a dot segment
      // also leaves an empty one, which keeps the final slash: "/a/.." becomes "/", and "/a/../b"
      // becomes "/b".
      if (is_double_dot(segment)) {
        if (!url.path.empty()) url.path.pop_back();
        if (!slash) url.path.emplace_back();
      } else if (is_single_dot(segment)) {
        if (!slash) url.path.emplace_back();
      } else {
        url.path.push_back(segment);
      }
      segment.clear();
      if (at_end || c == '?' || c == '#') break;
    } else {
      append_encoded(segment, c, EncodeSet::Path);
    }
    ++p;
  }
  if (p < n && in[p] == '?') {
    // Created before any character is read, so a bare "?" is kept as an empty query, distinct from
    // none.
    url.query.emplace();
    for (++p; p < n && in[p] != '#'; ++p)
      append_encoded(*url.query, in[p], EncodeSet::SpecialQuery);
  }
  if (p < n && in[p] == '#') {
    url.fragment.emplace();
    for (++p; p < n; ++p) append_encoded(*url.fragment, in[p], EncodeSet::Fragment);
  }
  return url;
}

std::string Url::serialize() const {
  std::string out = scheme + "://";
  if (has_credentials()) {
    out += username;
    if (!password.empty()) out += ":" + password;
    out += '@';
  }
  out += host;
  if (port) out += fmt::format(":{}", *port);
  for (const std::string& segment : path) out += "/" + segment;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::vector<std::string> form_urlencoded_names(std::string_view query) {
  std::vector<std::string> names;
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    // Empty pieces are skipped, but "=x" yields an empty name. Repeated names are kept.
    if (!piece.empty()) {
      const std::string_view name = piece.substr(0, piece.find('='));
      std::string decoded;
      for (std::size_t i = 0; i < name.size(); ++i) {
        // Plus signs are replaced in the raw text, so an encoded "%2B" still gives a real plus.
        if (name[i] == '+') {
          decoded.push_back(' ');
        } else if (name[i] == '%' && i + 2 < name.size() && is_hex_digit(name[i + 1]) &&
                   is_hex_digit(name[i + 2])) {
          decoded.push_back(
              static_cast<char>(hex_value(name[i + 1]) * 16 + hex_value(name[i + 2])));
          i += 2;
        } else {
          decoded.push_back(name[i]);
        }
      }
      // Bytes that are not UTF-8 read as U+FFFD.
      names.push_back(unicode::to_valid_utf8(decoded));
    }
    if (amp == std::string_view::npos) return names;
    query.remove_prefix(amp + 1);
  }
}

}  // namespace marvek::core::url
