/*
 * Writes and reads the texts and bytes that carry offers, limits, images and call notices, keeping
 * no state between calls. offer_text builds an offer from a sanitized name and a rounded size, and
 * parse_offer_text takes it apart by the same prefix and separator constants, so writer and parser
 * have to change together. Image tags and data URLs, and the call card encoder and decoder, are
 * related in the same way. Refused input comes back as an empty optional, false or an error value.
 */
#include "core/message_text.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <vector>

#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "core/hex.hpp"
#include "core/ip.hpp"
#include "core/text.hpp"

namespace marvek::core::message_text {

namespace {

constexpr std::string_view kOfferPrefix = "\xF0\x9F\x93\x8E ";  // paperclip, space
constexpr std::string_view kOfferSeparator = " \xE2\x80\x94 ";  // space, em dash, space
// Starts with the same bytes as kOfferSeparator, which is why parse_offer_text has to test for
// this ending before it searches for the separator.
constexpr std::string_view kNoLongerAvailable = " \xE2\x80\x94 no longer available.";
constexpr std::string_view kWormholeDocs = "https://magic-wormhole.readthedocs.io/";

// Ordered by powers of 1000 from 1000^1 up: format_size uses the number of extra divisions as the
// index, and parse_size_text multiplies its factor once per entry.
constexpr std::string_view kUnits[] = {"kB", "MB", "GB", "TB", "PB"};

// Characters an offered name may not carry: controls, the Arabic letter mark, zero-width and
// direction marks, bidirectional embeddings, overrides and isolates, invisible operators and the
// byte-order mark.
constexpr bool is_hidden_in_names(char32_t c) noexcept {
  return unicode::is_control(c) || unicode::is_bidi_control(c) || unicode::is_zero_width(c);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The words are views into the given text and live no longer than it. A run of white space yields
// no empty word, and bytes that do not decode count as part of a word.
std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0, start = 0;
  bool in_word = false;
  while (i < text.size()) {
    const unicode::Decoded d = unicode::decode(text, i);
    const bool space = d.valid && unicode::is_white_space(d.scalar);
    if (space && in_word) {
      words.push_back(text.substr(start, i - start));
      in_word = false;
    } else if (!space && !in_word) {
      start = i;
      in_word = true;
    }
    i += d.size;
  }
  // The last word has no white space after it to close it.
  if (in_word) words.push_back(text.substr(start));
  return words;
}

// "name (size)" of an offer text; the name must be one sanitizing would keep.
std::optional<std::pair<std::string, std::uint64_t>> parse_name_and_size(std::string_view text) {
  if (!text.ends_with(')')) return std::nullopt;
  text.remove_suffix(1);
  // Searching from the end lets a name hold parentheses itself: "a (1).txt (2.0 kB)" gives the
  // name "a (1).txt" and the size "2.0 kB".
  const std::size_t open = text.rfind(" (");
  if (open == std::string_view::npos) return std::nullopt;
  const std::string_view name = text.substr(0, open);
  const auto size = parse_size_text(text.substr(open + 2));
  // offer_text writes sanitized names, and sanitizing such a name again leaves it as it is, so a
  // name that would change did not come from there.
  if (!size || name.empty() || sanitize_offer_name(name) != name) return std::nullopt;
  return std::pair{std::string(name), *size};
}

}  // namespace

std::string format_size(std::uint64_t bytes) {
  if (bytes == 1) return "1 byte";
  if (bytes < 1000) return fmt::format("{} bytes", bytes);
  double value = static_cast<double>(bytes) / 1000.0;
  std::size_t unit = 0;
  // The limit is 999.5 and not 1000 because the value is printed without decimals: 999,500 would
  // read "1000 kB" and becomes "1.0 MB", while 999,499 stays "999 kB". The index check stops at
  // PB, where the number may grow past three digits.
  while (value >= 999.5 && unit + 1 < std::size(kUnits)) {
    value /= 1000.0;
    ++unit;
  }
  // From 9.95 on, one decimal could round up to "10.0", so 9,949 gives "9.9 kB" and 9,950 gives
  // "10 kB".
  if (value < 9.95) return fmt::format("{:.1f} {}", value, kUnits[unit]);
  return fmt::format("{:.0f} {}", value, kUnits[unit]);
}

std::optional<std::uint64_t> parse_size_text(std::string_view text) {
  // Splitting at the first space leaves any further space in the unit, which then matches nothing:
  // "1  kB" is refused.
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view number = text.substr(0, space);
  const std::string_view unit = text.substr(space + 1);
  std::uint64_t factor = 0;
  if (unit == "byte" || unit == "bytes") {
    factor = 1;
  } else {
    // f runs from 10^3 for kB to 10^15 for PB and ends at 10^18, which still fits 64 bits.
    std::uint64_t f = 1000;
    for (const std::string_view u : kUnits) {
      if (unit == u) factor = f;
      f *= 1000;
    }
  }
  // Zero marks an unknown unit. The comparison is exact, so "kb" ends here.
  if (factor == 0) return std::nullopt;
  const std::size_t dot = number.find('.');
  const std::string_view whole = number.substr(0, dot);
  // Four digits at most keep the product in range: 9999 PB is 9,999 * 10^15, below the 64-bit
  // maximum of about 18,447 * 10^15. The limit also makes the digit loop below unable to overflow.
  if (whole.empty() || whole.size() > 4) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : whole) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  value *= factor;
  if (dot != std::string_view::npos) {
    const std::string_view tenth = number.substr(dot + 1);
    // Exactly one decimal is taken, and none for bytes, which have no tenths. "1.5 MB" becomes 1 *
    // 1,000,000 + 5 * 100,000; factor / 10 is exact because the other factors are multiples of
    // 1000.
    if (factor == 1 || tenth.size() != 1 || !is_digit(tenth[0])) return std::nullopt;
    value += static_cast<std::uint64_t>(tenth[0] - '0') * (factor / 10);
  }
  return value;
}

std::string format_thousandths(std::uint32_t value) {
  // Whole thousands are split off first so that 72,000 reads "72" and not "72.0"; anything else
  // gets one rounded decimal, even 72,040, which reads "72.0".
  if (value % 1000 == 0) return fmt::format("{}", value / 1000);
  return fmt::format("{:.1f}", static_cast<double>(value) / 1000.0);
}

std::string format_kbps(std::uint32_t bits_per_second) {
  return fmt::format("{} kb/s", format_thousandths(bits_per_second));
}

std::string format_bitrate_range(std::uint32_t requested, std::uint32_t in_effect) {
  // Zero is tested before equality, so a requested rate of 0 with nothing in effect also reads as
  // not sending.
  if (in_effect == 0) return fmt::format("not sending (requested {})", format_kbps(requested));
  if (in_effect == requested) return format_kbps(in_effect);
  return fmt::format("{} of {}", format_thousandths(in_effect), format_kbps(requested));
}

// Works on decoded characters, not bytes, so the cut cannot split a UTF-8 sequence. The order
// matters: hidden characters go first and do not count towards the 200, then the name is cut, then
// trimmed. The result passes through a second call unchanged, which parse_name_and_size relies on.
std::string sanitize_offer_name(std::string_view name) {
  constexpr std::size_t kKept = 200;
  // A longer name is cut in its stem: cut at the end, it lost its extension, and the file saved
  // from it its type.
  constexpr std::size_t kLongestExtension = 16;
  std::vector<char32_t> scalars;
  for (std::size_t i = 0; i < name.size();) {
    const unicode::Decoded d = unicode::decode(name, i);
    i += d.size;
    if (!is_hidden_in_names(d.scalar)) scalars.push_back(d.scalar);
  }
  if (scalars.size() > kKept) {
    const auto dot = std::find(scalars.rbegin(), scalars.rend(), U'.');
    // Length of the extension with its dot: the reverse distance counts the characters after the
    // last dot, so ".txt" gives 3 + 1 = 4. Without any dot the value means nothing, and the next
    // condition discards it.
    const auto extension = static_cast<std::size_t>(dot - scalars.rbegin()) + 1;
    // Refused as extensions are a lone final dot, more than 16 characters after the dot, and
    // anything with white space in it. The length tests come before the iterator arithmetic, which
    // needs an extension shorter than the name.
    if (dot != scalars.rend() && extension > 1 && extension <= kLongestExtension + 1 &&
        extension < kKept &&
        std::none_of(scalars.end() - static_cast<std::ptrdiff_t>(extension), scalars.end(),
                     [](char32_t c) { return unicode::is_white_space(c); })) {
      // Removes the end of the stem so that stem and extension make exactly 200. For 200 letters
      // and ".txt" it erases positions 196 to 199 and keeps 196 letters plus the extension.
      scalars.erase(scalars.begin() + static_cast<std::ptrdiff_t>(kKept - extension),
                    scalars.end() - static_cast<std::ptrdiff_t>(extension));
    }
    // Changes nothing after the erase above; without a usable extension this is the actual cut.
    scalars.resize(kKept);
  }
  std::string kept;
  kept.reserve(scalars.size() * 2);
  for (const char32_t c : scalars) unicode::append_utf8(kept, c);
  // Trimmed after the cut, since the cut can leave white space at the new end. The view points
  // into kept, so the return has to copy it.
  const std::string_view trimmed = unicode::trim_white_space(kept);
  return trimmed.empty() ? std::string("file") : std::string(trimmed);
}

// One pass over the input, so the ampersands it writes are not escaped again. Bytes of multi-byte
// UTF-8 characters match no case and pass through unchanged.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "&quot;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// Both forms use the same sanitized name, and the HTML form escapes name and command on top of
// that. Code and relay address go in as given; parse_offer_text reads the text back only if they
// meet parse_transfer_code and is_websocket_url.
OfferText offer_text(const FileOffer& offer) {
  const std::string name = sanitize_offer_name(offer.name);
  const std::string size = format_size(offer.size);
  // Without a code there is nothing to receive, so a relay address in the offer is ignored.
  if (!offer.code) {
    return {fmt::format("{}{} ({}){}", kOfferPrefix, name, size, kNoLongerAvailable),
            fmt::format("{}<b>{}</b> ({}){}", kOfferPrefix, html_escape(name), size,
                        kNoLongerAvailable)};
  }
  const std::string command = offer.relay_url ? fmt::format("wormhole --relay-url={} receive {}",
                                                            *offer.relay_url, *offer.code)
                                              : fmt::format("wormhole receive {}", *offer.code);
  return {fmt::format("{}{} ({}){}receive with magic-wormhole: {}", kOfferPrefix, name, size,
                      kOfferSeparator, command),
          fmt::format("{}<b>{}</b> ({}){}receive with <a href=\"{}\">magic-wormhole</a>: "
                      "<code>{}</code>",
                      kOfferPrefix, html_escape(name), size, kOfferSeparator, kWormholeDocs,
                      html_escape(command))};
}

std::optional<FileOffer> parse_offer_text(std::string_view text) {
  // Measured before trimming, so surrounding white space counts towards the 2,048 bytes. The
  // searched bytes are U+FFFC, the character that stands for an embedded object in text.
  if (text.size() > 2048 || text.find("\xEF\xBF\xBC") != std::string_view::npos) {
    return std::nullopt;
  }
  text = unicode::trim_white_space(text);
  if (!text.starts_with(kOfferPrefix)) return std::nullopt;
  const std::string_view rest = text.substr(kOfferPrefix.size());
  // Line breaks around the text are already trimmed; one left here is inside the offer.
  if (rest.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;

  FileOffer offer;
  // 30 is the 5 bytes of the prefix plus the 25 of the ending. The prefix ends and the ending
  // starts with a space, so a 29-byte text could match both by sharing it, and the subtraction
  // below would then wrap around.
  if (text.size() >= 30 && text.ends_with(kNoLongerAvailable)) {
    auto name_size = parse_name_and_size(rest.substr(0, rest.size() - kNoLongerAvailable.size()));
    if (!name_size) return std::nullopt;
    offer.name = std::move(name_size->first);
    offer.size = name_size->second;
    return offer;
  }

  const std::size_t sep = rest.rfind(kOfferSeparator);
  if (sep == std::string_view::npos) return std::nullopt;
  auto name_size = parse_name_and_size(rest.substr(0, sep));
  if (!name_size) return std::nullopt;
  const std::vector<std::string_view> words =
      split_white_space(rest.substr(sep + kOfferSeparator.size()));
  // The command is read from its end: the code, "receive", then "wormhole" or the relay option.
  // The count is checked first to keep the indexes from wrapping.
  if (words.size() < 3 || words[words.size() - 2] != "receive") return std::nullopt;
  const std::string_view code = words.back();
  const std::string_view before = words[words.size() - 3];
  if (before.starts_with("--relay-url=")) {
    // 12 is the length of "--relay-url=". The option pushes "wormhole" one word further forward,
    // so four words are needed.
    const std::string_view relay = before.substr(12);
    if (!text::is_websocket_url(relay) || words.size() < 4 ||
        words[words.size() - 4] != "wormhole") {
      return std::nullopt;
    }
    offer.relay_url = std::string(relay);
  } else if (before != "wormhole") {
    return std::nullopt;
  }
  if (!parse_transfer_code(code)) return std::nullopt;
  offer.name = std::move(name_size->first);
  offer.size = name_size->second;
  offer.code = std::string(code);
  return offer;
}

std::optional<FileOffer> offer_from_message(std::span<const std::string_view> text_parts) {
  // An empty span ends here too, so front() has an element to return.
  if (text_parts.size() != 1) return std::nullopt;
  return parse_offer_text(text_parts.front());
}

bool parse_transfer_code(std::string_view code) {
  // The 64 bytes cover the whole code, number and hyphens included.
  if (code.size() > 64) return false;
  std::size_t digits = 0;
  while (digits < code.size() && is_digit(code[digits])) ++digits;
  // The end of the code is tested before code[digits] is read; a bare "7" stops there.
  if (digits < 1 || digits > 8 || digits == code.size() || code[digits] != '-') return false;
  std::string_view words = code.substr(digits + 1);
  if (words.empty()) return false;
  // True while the current word has no character yet. In "7-a--b" the first hyphen after "a" sets
  // it and the second finds it set, so the code is refused; a hyphen at the end leaves it set for
  // the final return.
  bool word_empty = true;
  for (const char c : words) {
    if (c == '-') {
      if (word_empty) return false;
      word_empty = true;
    } else if (is_digit(c) || (c >= 'a' && c <= 'z')) {
      word_empty = false;
    } else {
      return false;
    }
  }
  return !word_empty;
}

// Compares the texts of the sizes: 2,048 and the 2,000 parsed from "2.0 kB" match. Code and relay
// address are not compared.
bool same_offer(const FileOffer& a, const FileOffer& b) {
  return a.name == b.name && format_size(a.size) == format_size(b.size);
}

std::string safe_file_name(std::string_view name) {
  std::string out = sanitize_offer_name(name);
  for (char& c : out) {
    // The replaced characters are ASCII and so cannot hit a byte inside a multi-byte UTF-8
    // character.
    if (std::string_view("/\\*:?\"<>|").find(c) != std::string_view::npos) c = '_';
  }
  // Runs after the replacement. "..a:b?.txt. " is first trimmed to "..a:b?.txt.", becomes
  // "..a_b_.txt." and ends as "a_b_.txt". A name of nothing but dots and spaces has no first
  // character to keep and becomes "file".
  const std::size_t first = out.find_first_not_of(". ");
  if (first == std::string::npos) return "file";
  const std::size_t last = out.find_last_not_of(". ");
  return out.substr(first, last - first + 1);
}

std::string MessageLengthError::message() const {
  switch (kind_) {
    case Kind::ClientLimit:
      // Prints the constant, 262,144 / 1024 = 256, since limit_ is 0 for this kind.
      return fmt::format("Message exceeds the {} KiB client limit.", kClientMessageLimit / 1024);
    case Kind::TextLimit:
      return fmt::format("Message exceeds this server's {}-character text limit.", limit_);
    case Kind::HtmlLimit:
      return fmt::format("Message exceeds this server's {}-character total HTML limit.", limit_);
  }
  return {};
}

std::string MessageLengthError::debug() const {
  switch (kind_) {
    case Kind::ClientLimit:
      return "MessageLengthError(ClientLimit)";
    case Kind::TextLimit:
      return fmt::format("MessageLengthError(TextLimit({}))", limit_);
    case Kind::HtmlLimit:
      return fmt::format("MessageLengthError(HtmlLimit({}))", limit_);
  }
  return {};
}

namespace {

Result<void, MessageLengthError> check(const ServerLimits& limits, std::string_view text,
                                       bool text_limit) {
  // Counts bytes, while the server limits below count UTF-16 units. Testing this first also bounds
  // the text that has to be measured.
  if (text.size() > kClientMessageLimit) return fail(MessageLengthError::client_limit());
  const std::size_t units = unicode::utf16_length(text);
  // Comes before the text limit, so a text over both reports the HTML limit. A text of exactly the
  // limit passes.
  if (limits.allow_html && limits.image_message_length != 0 &&
      limits.image_message_length < units) {
    return fail(MessageLengthError::html_limit(limits.image_message_length));
  }
  if (text_limit && limits.message_length != 0 && limits.message_length < units) {
    return fail(MessageLengthError::text_limit(limits.message_length));
  }
  return {};
}

}  // namespace

Result<void, MessageLengthError> check_length(const ServerLimits& limits, std::string_view text) {
  return check(limits, text, true);
}

Result<void, MessageLengthError> check_html_length(const ServerLimits& limits,
                                                   std::string_view text) {
  return check(limits, text, false);
}

std::string ban_address_text(ByteView address, std::uint32_t mask_bits) {
  if (address.size() != 16) return "invalid address";
  bool mapped = address[10] == 0xFF && address[11] == 0xFF;
  // IPv4-mapped means ten zero bytes, two of 0xFF, then the four IPv4 bytes.
  for (std::size_t i = 0; i < 10; ++i) mapped = mapped && address[i] == 0;
  if (mapped) {
    // The mask counts from the start of the 128 bits, of which 96 precede the IPv4 part: 120
    // becomes 24. Shorter masks become 0, as the unsigned subtraction would wrap.
    return fmt::format("{}.{}.{}.{}/{}", address[12], address[13], address[14], address[15],
                       mask_bits < 96 ? 0 : mask_bits - 96);
  }
  return fmt::format("{}/{}", ip::format_ipv6_bytes(address.data()), mask_bits);
}

bool upsert_entry(std::vector<KeyedEntry>& list, KeyedEntry entry) {
  for (KeyedEntry& existing : list) {
    if (existing.key != entry.key) continue;
    // Equality covers all fields, so an entry that differs in detail alone still replaces the old
    // one. A replacement keeps its place in the list; new keys go to the end.
    if (existing == entry) return false;
    existing = std::move(entry);
    return true;
  }
  list.push_back(std::move(entry));
  return true;
}

std::optional<DataUrlImage> decode_image_data_url(std::string_view text) {
  static constexpr std::size_t kMaxData = 262'144;
  text = unicode::trim_white_space(text);
  if (text.size() <= 10 || !text.starts_with("data:image/")) return std::nullopt;
  const std::size_t marker = text.find(";base64,", 11);
  if (marker == std::string_view::npos) return std::nullopt;
  // Everything up to the marker is the subtype, so extra parameters, as in "png;x=1", match no
  // format and are refused.
  const std::string subtype = ascii_lowercase(text.substr(11, marker - 11));
  std::string extension;
  if (subtype == "png" || subtype == "gif" || subtype == "webp") {
    extension = subtype;
  } else if (subtype == "jpg" || subtype == "jpeg") {
    extension = "jpg";
  } else {
    return std::nullopt;
  }

  const std::string_view data = text.substr(marker + 8);
  std::string packed;
  packed.reserve(std::min(data.size(), kMaxData));
  for (std::size_t i = 0; i < data.size();) {
    const unicode::Decoded d = unicode::decode(data, i);
    if (!(d.valid && unicode::is_white_space(d.scalar))) {
      // Tested before appending, so packed stays within the limit. White space is not counted, but
      // escapes count in their written form: "%3D" takes three bytes.
      if (packed.size() + d.size > kMaxData) return std::nullopt;
      packed.append(data.substr(i, d.size));
    }
    i += d.size;
  }
  // Unescaping follows the removal of white space and precedes base64, turning "QQ%3D%3D" into
  // "QQ==".
  const auto base64 = text::percent_decode(packed, false);
  if (!base64) return std::nullopt;
  // Canonical standard base64: padding required, no stray bits, nothing else.
  Bytes bytes(base64->size() / 4 * 3 + 3);
  std::size_t length = 0;
  // The first nullptr lets no foreign character be skipped; the second, in place of an end
  // pointer, makes leftover input a failure. The buffer has three bytes to spare for an incomplete
  // last group. Empty data succeeds with zero bytes.
  if (sodium_base642bin(bytes.data(), bytes.size(), base64->data(), base64->size(), nullptr,
                        &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  bytes.resize(length);
  return DataUrlImage{std::move(bytes), std::move(extension)};
}

std::string image_tag(ByteView image, bool jpeg) {
  // The macro's length includes the terminating zero that sodium_bin2base64 writes.
  std::string base64(sodium_base64_ENCODED_LEN(image.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(base64.data(), base64.size(), image.data(), image.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  base64.resize(base64.size() - 1);  // the terminating zero
  std::string out = "<img src=\"data:";
  out += jpeg ? "image/jpeg" : "image/png";
  out += ";base64,";
  // Room for the worst case: three bytes per character, one line break per 72, and the four
  // closing characters.
  out.reserve(out.size() + base64.size() * 3 + base64.size() / 72 + 4);
  for (std::size_t i = 0; i < base64.size(); ++i) {
    // Counts base64 characters, not the escaped output, so a line with escapes is longer than 72.
    // No break follows the last character: 54 bytes give 72 characters on one line.
    if (i != 0 && i % 72 == 0) out.push_back('\n');
    switch (base64[i]) {
      case '+':
        out += "%2B";
        break;
      case '/':
        out += "%2F";
        break;
      case '=':
        out += "%3D";
        break;
      default:
        out.push_back(base64[i]);
    }
  }
  out += "\" />";
  return out;
}

std::string CallCardError::message() const {
  switch (kind_) {
    case Kind::TooLong:
      return "call card too long";
    case Kind::Unsupported:
      return "unsupported call card";
    case Kind::CardKind:
      return "call card kind";
    case Kind::Link:
      return "call card link";
  }
  return {};
}

std::string CallCardError::debug() const {
  switch (kind_) {
    case Kind::TooLong:
      return "CallCardError(TooLong)";
    case Kind::Unsupported:
      return "CallCardError(Unsupported)";
    case Kind::CardKind:
      return "CallCardError(CardKind)";
    case Kind::Link:
      return "CallCardError(Link)";
  }
  return {};
}

Result<Bytes, CallCardError> encode_call_card(const CallCard& card) {
  // The enumerator values are the bytes on the wire, so renumbering them would change the format.
  Bytes bytes = {1, static_cast<std::uint8_t>(card.kind)};
  if (card.kind != CallCard::Kind::Ended) {
    // Two bytes go to format and kind: a link of 512 bytes makes a card of 514 and passes, one of
    // 513 reaches the limit of 515. The form of the link is not examined here, but
    // decode_call_card does so.
    if (card.link.size() >= kCallCardLimit - 2)
      return fail(CallCardError(CallCardError::Kind::TooLong));
    bytes.insert(bytes.end(), card.link.begin(), card.link.end());
  }
  return bytes;
}

Result<CallCard, CallCardError> decode_call_card(ByteView bytes) {
  using Kind = CallCardError::Kind;
  // The length is judged first, then the format byte, then the kind, and the first failure decides
  // the error. An empty card counts as unsupported.
  if (bytes.size() >= kCallCardLimit) return fail(CallCardError(Kind::TooLong));
  if (bytes.empty() || bytes[0] != 1) return fail(CallCardError(Kind::Unsupported));
  if (bytes.size() == 1) return fail(CallCardError(Kind::CardKind));
  const std::uint8_t kind = bytes[1];
  if (kind == 1 || kind == 3) {
    const std::string_view link = as_text(bytes.subspan(2));
    // The bytes come in raw, so UTF-8 is checked before the link's form. A card without a link
    // reaches this test as an empty text.
    if (!is_valid_utf8(link) || !text::call_link_host_len(link)) {
      return fail(CallCardError(Kind::Link));
    }
    return CallCard{static_cast<CallCard::Kind>(kind), std::string(link)};
  }
  // An end card is exactly two bytes; with anything after them it is refused like an unknown kind.
  if (kind == 2 && bytes.size() == 2) return CallCard{CallCard::Kind::Ended, {}};
  return fail(CallCardError(Kind::CardKind));
}

}  // namespace marvek::core::message_text
