/*
 * Turns a received control frame into an `ExtensionMessage` and sets the limits and refusal texts
 * that step works with. The second half gives the codec a `Schema` for each wire record of
 * extension_message.hpp; the schemas of the other records stand beside those records. The codec
 * picks a schema by type at compile time, so code that encodes or decodes one of these records
 * needs this header, not only the one with the struct.
 */
#pragma once

// Decoding of the extension messages a marvek server sends (0x4E00 to 0x4EFF) into the
// `ExtensionMessage` the connection hands on: size cap first, then the body, then the checks and
// clean-ups each message needs. Any failure is a protocol violation that ends the connection.

#include <optional>
#include <tuple>

#include "base/result.hpp"
#include "session/connection/error.hpp"
#include "session/connection/frame_reader.hpp"
#include "session/proto/extension_message.hpp"
#include "session/proto/wire.hpp"

namespace marvek::session::proto {

// A longer text is shortened, not refused. The cut never splits a UTF-8 character, so the result
// can be a byte shorter than the limit.
inline constexpr std::size_t kMaxErrorDetail = 256;
inline constexpr std::size_t kMaxSubscribedStates = 64;
inline constexpr std::size_t kMaxDirectName = 512;
// This limit and the next one refuse instead of cutting: an access token of 129 bytes or a host of
// 254 ends the connection.
inline constexpr std::size_t kMaxShareAccessToken = 128;
inline constexpr std::size_t kMaxShareWebHost = 253;

// The connection error puts its own prefix before these, as in "Mumble protocol: oversized Marvek
// message", and the tests compare the full text.
inline constexpr std::string_view kOversizedMessage = "oversized Marvek message";
inline constexpr std::string_view kInvalidMessage = "invalid Marvek message";

bool is_extension_type(std::uint16_t type) noexcept;

// Nothing for a type without a decoder (the frame is ignored).
Result<std::optional<ExtensionMessage>, ConnectionError> decode_extension_message(
    const connection::ControlFrame& frame);

}  // namespace marvek::session::proto

namespace marvek::session::proto::wire {

// `kName` is the name a parse error ends with: a truncated body gives "failed to decode Protobuf
// message: ChatAck".
template <>
struct Schema<ChatAck> {
  static constexpr std::string_view kName = "ChatAck";
  static constexpr Syntax kSyntax = Syntax::Proto3;
  static constexpr auto kFields =
      std::tuple{field(1, "request_id", &ChatAck::request_id),
                 field(2, "conversation", &ChatAck::conversation), field(3, "seq", &ChatAck::seq),
                 field(4, "server_ms", &ChatAck::server_ms)};
};

// Describes the elements of `Subscribed`. It stands before that schema because a specialization
// has to be declared before its first use.
template <>
struct Schema<ConversationState> {
  static constexpr std::string_view kName = "ConversationState";
  static constexpr Syntax kSyntax = Syntax::Proto3;
  static constexpr auto kFields = std::tuple{
      field(1, "conversation", &ConversationState::conversation),
      field(2, "head", &ConversationState::head), field(3, "read", &ConversationState::read)};
};

// Reads up to 65 states so that the later check can see there are more than 64. With a cap of 64
// the surplus would vanish and the message would pass.
template <>
struct Schema<Subscribed> {
  static constexpr std::string_view kName = "Subscribed";
  static constexpr Syntax kSyntax = Syntax::Proto3;
  static constexpr auto kFields = std::tuple{
      field(1, "request_id", &Subscribed::request_id),
      capped_field(2, "conversations", &Subscribed::conversations, kMaxSubscribedStates + 1)};
};

template <>
struct Schema<Unsubscribed> {
  static constexpr std::string_view kName = "Unsubscribed";
  static constexpr Syntax kSyntax = Syntax::Proto3;
  static constexpr auto kFields = std::tuple{field(1, "conversation", &Unsubscribed::conversation)};
};

template <>
struct Schema<ReadMarker> {
  static constexpr std::string_view kName = "ReadMarker";
  static constexpr Syntax kSyntax = Syntax::Proto3;
  static constexpr auto kFields = std::tuple{field(1, "conversation", &ReadMarker::conversation),
                                             field(2, "seq", &ReadMarker::seq)};
};

template <>
struct Schema<Typing> {
  static constexpr std::string_view kName = "Typing";
  static constexpr Syntax kSyntax = Syntax::Proto3;
  static constexpr auto kFields = std::tuple{field(1, "conversation", &Typing::conversation),
                                             field(2, "session", &Typing::session)};
};

template <>
struct Schema<RetentionSet> {
  static constexpr std::string_view kName = "RetentionSet";
  static constexpr Syntax kSyntax = Syntax::Proto3;
  static constexpr auto kFields = std::tuple{field(1, "request_id", &RetentionSet::request_id)};
};

// Only maps the fields. The 16-byte token, the ban on control characters and the host's characters
// are checked after parsing, so a plain `wire::decode<ShareLink>` does not enforce them.
template <>
struct Schema<ShareLink> {
  static constexpr std::string_view kName = "ShareLink";
  static constexpr Syntax kSyntax = Syntax::Proto3;
  static constexpr auto kFields = std::tuple{field(1, "request_id", &ShareLink::request_id),
                                             field(2, "token", &ShareLink::token),
                                             field(3, "channel", &ShareLink::channel),
                                             field(4, "expires_at", &ShareLink::expires_at),
                                             field(5, "access_token", &ShareLink::access_token),
                                             field(6, "web_host", &ShareLink::web_host)};
};

}  // namespace marvek::session::proto::wire
