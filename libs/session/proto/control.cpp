/*
 * Converts between control frames and their bytes, and sorts received types by what becomes of
 * them. On the way out, encode_control_frame checks the size and then joins header and body. On
 * the way in, the header is parsed and its length checked, receipt_of classifies the type and
 * decode_server_message turns a body into a record. The functions keep no state; whether the Hello
 * has arrived is passed in by the caller.
 */
#include "session/proto/control.hpp"

#include <cstring>

namespace marvek::session::proto {

ControlFrameHeader parse_control_header(
    std::span<const std::uint8_t, kControlHeaderSize> b) noexcept {
  // The bytes 00 0B 00 00 01 2C give type 11 and length 300. Each length byte is widened to 32
  // bits before its shift, because a byte from 0x80 up, shifted by 24, would not fit a signed int.
  return {static_cast<std::uint16_t>((b[0] << 8) | b[1]),
          (std::uint32_t{b[2]} << 24) | (std::uint32_t{b[3]} << 16) | (std::uint32_t{b[4]} << 8) |
              std::uint32_t{b[5]}};
}

std::array<std::uint8_t, kControlHeaderSize> control_header(std::uint16_t type,
                                                            std::uint32_t length) noexcept {
  // Each cast keeps the low eight bits, which makes this the inverse of parse_control_header:
  // length 300 becomes 00 00 01 2C.
  return {static_cast<std::uint8_t>(type >> 8),    static_cast<std::uint8_t>(type),
          static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
          static_cast<std::uint8_t>(length >> 8),  static_cast<std::uint8_t>(length)};
}

Result<void, ConnectionError> check_incoming_length(std::uint32_t length) {
  if (length > kMaxControlBody) return fail(ConnectionError::protocol("oversized control frame"));
  return {};
}

// Takes a size_t so that the comparison sees the full value; narrowed to 32 bits first, a size of
// 4,294,967,297 would count as 1 and pass.
Result<void, ConnectionError> check_outgoing_length(std::size_t length) {
  if (length > kMaxControlBody) {
    return fail(ConnectionError::protocol("outgoing control frame too large"));
  }
  return {};
}

Result<Bytes, ConnectionError> encode_control_frame(std::uint16_t type, ByteView body) {
  MARVEK_TRY_VOID(check_outgoing_length(body.size()));
  Bytes frame(kControlHeaderSize + body.size());
  // The cast loses nothing, as the check above has already capped the size.
  const auto header = control_header(type, static_cast<std::uint32_t>(body.size()));
  std::memcpy(frame.data(), header.data(), header.size());
  // An empty body may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!body.empty()) std::memcpy(frame.data() + kControlHeaderSize, body.data(), body.size());
  return frame;
}

Receipt receipt_of(std::uint16_t type, bool hello_seen) noexcept {
  // The extension range is settled first, since its numbers have no enumerators and would
  // otherwise end as Ignored in the default case.
  if (type >= kFirstExtensionType && type <= kLastExtensionType) {
    return hello_seen ? Receipt::Extension : Receipt::Ignored;
  }
  switch (static_cast<ControlMessageType>(type)) {
    case ControlMessageType::UDPTunnel:
      return Receipt::VoicePacket;
    case ControlMessageType::PluginDataTransmission:
      return Receipt::PluginData;
    case ControlMessageType::Authenticate:
    case ControlMessageType::ContextAction:
    case ControlMessageType::VoiceTarget:
    case ControlMessageType::RequestBlob:
      return Receipt::Ignored;
    default:
      // Types up to 25 that are not named above are decoded; 27 and up are not. This set must
      // match the cases of decode_server_message, or a type marked Decoded would yield no record.
      return type <= 25 ? Receipt::Decoded : Receipt::Ignored;
  }
}

namespace {

template <class T>
Result<std::optional<ServerMessage>, ConnectionError> as_message(ByteView body) {
  auto decoded = decode_control<T>(body);
  if (!decoded) return fail(std::move(decoded).error());
  // Builds the variant directly inside the optional; the type of the record selects the
  // alternative.
  return std::optional<ServerMessage>(std::in_place, std::move(*decoded));
}

}  // namespace

Result<std::optional<ServerMessage>, ConnectionError> decode_server_message(std::uint16_t type,
                                                                            ByteView body) {
  using T = ControlMessageType;
  // The enum has a fixed underlying type, so a number without an enumerator, such as 27, is still
  // a valid value and reaches the default.
  switch (static_cast<T>(type)) {
    case T::Version:
      return as_message<Version>(body);
    case T::Ping:
      return as_message<Ping>(body);
    case T::Reject:
      return as_message<Reject>(body);
    case T::ServerSync:
      return as_message<ServerSync>(body);
    case T::ChannelRemove:
      return as_message<ChannelRemove>(body);
    case T::ChannelState:
      return as_message<ChannelState>(body);
    case T::UserRemove:
      return as_message<UserRemove>(body);
    case T::UserState:
      return as_message<UserState>(body);
    case T::BanList:
      return as_message<BanList>(body);
    case T::TextMessage:
      return as_message<TextMessage>(body);
    case T::PermissionDenied:
      return as_message<PermissionDenied>(body);
    case T::ACL:
      return as_message<Acl>(body);
    case T::QueryUsers:
      return as_message<QueryUsers>(body);
    case T::CryptSetup:
      return as_message<CryptSetup>(body);
    case T::ContextActionModify:
      return as_message<ContextActionModify>(body);
    case T::UserList:
      return as_message<UserList>(body);
    case T::PermissionQuery:
      return as_message<PermissionQuery>(body);
    case T::CodecVersion:
      return as_message<CodecVersion>(body);
    case T::UserStats:
      return as_message<UserStats>(body);
    case T::ServerConfig:
      return as_message<ServerConfig>(body);
    case T::SuggestConfig:
      return as_message<SuggestConfig>(body);
    default:
      // Success without a record: the body has not been looked at, so even malformed bytes give no
      // error here.
      return std::optional<ServerMessage>();
  }
}

}  // namespace marvek::session::proto
