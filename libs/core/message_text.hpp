#pragma once

// Exact text rules of messages and attachments: sizes and bitrates, file offers written into and
// recognised in chat messages, transfer codes, save names, server length limits, ban addresses,
// inline images from data URLs and image tags, and call cards carried in plugin data.

#include <boost/describe.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"

namespace marvek::core::message_text {

// "0 bytes", "1 byte", "999 bytes", "1.0 kB", "12 kB", ... "1000 PB" (decimal units).
std::string format_size(std::uint64_t bytes);
// The reverse of format_size for its own texts: "1.5 MB" is 1,500,000.
std::optional<std::uint64_t> parse_size_text(std::string_view text);

// 72,000 as "72", 40,500 as "40.5".
std::string format_thousandths(std::uint32_t value);
// "{} kb/s" of the bitrate in bits per second.
std::string format_kbps(std::uint32_t bits_per_second);
// "72 kb/s", "40 of 72 kb/s" or "not sending (requested 72 kb/s)".
std::string format_bitrate_range(std::uint32_t requested, std::uint32_t in_effect);

struct FileOffer {
  std::string name;
  std::optional<std::string> code;       // absent once the offer is no longer available
  std::optional<std::string> relay_url;  // absent for the default relay
  std::uint64_t size = 0;
  friend bool operator==(const FileOffer&, const FileOffer&) = default;
};
BOOST_DESCRIBE_STRUCT(FileOffer, (), (name, code, relay_url, size))

// At most 200 characters without controls, invisible formatting or bidirectional controls,
// trimmed; "file" when nothing is left.
std::string sanitize_offer_name(std::string_view name);

std::string html_escape(std::string_view text);

struct OfferText {
  std::string plain;
  std::string html;
};
OfferText offer_text(const FileOffer& offer);

// The offer a received message text announces, if it is exactly one of offer_text's plain texts.
std::optional<FileOffer> parse_offer_text(std::string_view text);
// parse_offer_text when the message is exactly one text part.
std::optional<FileOffer> offer_from_message(std::span<const std::string_view> text_parts);

// "7-crossover-clockwork": 1 to 8 digits, then words of digits and a-z, joined by single '-'.
bool parse_transfer_code(std::string_view code);

// Same name, and sizes that read the same (a parsed offer carries only the rounded size).
bool same_offer(const FileOffer& a, const FileOffer& b);

// A name to save an offered file under: sanitized, no path or shell-special characters, no
// leading or trailing dots and spaces.
std::string safe_file_name(std::string_view name);

struct ServerLimits {
  std::uint32_t message_length = 0;        // text limit in UTF-16 units, 0 for none
  std::uint32_t image_message_length = 0;  // total HTML limit, 0 for none
  bool allow_html = false;
};

class MessageLengthError {
 public:
  enum class Kind : std::uint8_t { ClientLimit, TextLimit, HtmlLimit };

  static MessageLengthError client_limit() { return MessageLengthError(Kind::ClientLimit, 0); }
  static MessageLengthError text_limit(std::uint32_t limit) {
    return MessageLengthError(Kind::TextLimit, limit);
  }
  static MessageLengthError html_limit(std::uint32_t limit) {
    return MessageLengthError(Kind::HtmlLimit, limit);
  }

  Kind kind() const noexcept { return kind_; }
  std::uint32_t limit() const noexcept { return limit_; }
  std::string message() const;
  std::string debug() const;
  friend bool operator==(const MessageLengthError&, const MessageLengthError&) = default;

 private:
  MessageLengthError(Kind kind, std::uint32_t limit) : kind_(kind), limit_(limit) {}
  Kind kind_;
  std::uint32_t limit_;
};

inline constexpr std::size_t kClientMessageLimit = 262'144;

Result<void, MessageLengthError> check_length(const ServerLimits& limits, std::string_view text);
// As check_length without the text limit.
Result<void, MessageLengthError> check_html_length(const ServerLimits& limits,
                                                   std::string_view text);

// "10.0.0.1/24" for IPv4-mapped addresses, "2001:db8::/32" for others, "invalid address" unless
// the address has 16 bytes.
std::string ban_address_text(ByteView address, std::uint32_t mask_bits);

// An entry of the client model's keyed lists.
struct KeyedEntry {
  std::string text;
  std::optional<std::uint32_t> detail;
  std::uint32_t key = 0;
  std::uint32_t value = 0;
  friend bool operator==(const KeyedEntry&, const KeyedEntry&) = default;
};
// Replaces the entry of the same key or appends a new one; whether the list changed.
bool upsert_entry(std::vector<KeyedEntry>& list, KeyedEntry entry);

struct DataUrlImage {
  Bytes bytes;
  std::string extension;  // "png", "jpg", "gif" or "webp"
  friend bool operator==(const DataUrlImage&, const DataUrlImage&) = default;
};
// A "data:image/...;base64," URL of a PNG, JPEG, GIF or WebP image, at most 262,144 bytes of
// data, canonical base64.
std::optional<DataUrlImage> decode_image_data_url(std::string_view text);

// An HTML image tag with the bytes inline, in the percent-escaped, line-wrapped form voice
// servers take.
std::string image_tag(ByteView image, bool jpeg);

// A call notice carried in plugin data "marvek/call".
struct CallCard {
  enum class Kind : std::uint8_t { ChannelCall = 1, Ended = 2, DirectCall = 3 };
  Kind kind = Kind::Ended;
  std::string link;  // the call link of ChannelCall and DirectCall
  friend bool operator==(const CallCard&, const CallCard&) = default;
};

inline constexpr std::string_view kCallCardDataId = "marvek/call";
// Receivers refuse cards of this many bytes or more, so no longer card is ever sent.
inline constexpr std::size_t kCallCardLimit = 515;

class CallCardError {
 public:
  enum class Kind : std::uint8_t { TooLong, Unsupported, CardKind, Link };

  explicit CallCardError(Kind kind) : kind_(kind) {}
  Kind kind() const noexcept { return kind_; }
  std::string message() const;
  std::string debug() const;
  friend bool operator==(const CallCardError&, const CallCardError&) = default;

 private:
  Kind kind_;
};

// Format byte 1, the kind byte, the link for start cards; refused when too long to be read.
Result<Bytes, CallCardError> encode_call_card(const CallCard& card);
Result<CallCard, CallCardError> decode_call_card(ByteView bytes);

}  // namespace marvek::core::message_text
