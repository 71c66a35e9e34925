#pragma once

// Control frames and the Mumble control messages: the 6-byte frame header with its limits, the
// message type numbers and what the client does with each received type, and the decoding of a
// received body into its record.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>

#include "base/bytes.hpp"
#include "base/io_error.hpp"
#include "base/result.hpp"
#include "session/connection/error.hpp"
#include "session/proto/messages.hpp"
#include "session/proto/wire.hpp"

namespace marvek::session::proto {

enum class ControlMessageType : std::uint16_t {
  Version = 0,
  UDPTunnel = 1,
  Authenticate = 2,
  Ping = 3,
  Reject = 4,
  ServerSync = 5,
  ChannelRemove = 6,
  ChannelState = 7,
  UserRemove = 8,
  UserState = 9,
  BanList = 10,
  TextMessage = 11,
  PermissionDenied = 12,
  ACL = 13,
  QueryUsers = 14,
  CryptSetup = 15,
  ContextActionModify = 16,
  ContextAction = 17,
  UserList = 18,
  VoiceTarget = 19,
  PermissionQuery = 20,
  CodecVersion = 21,
  UserStats = 22,
  RequestBlob = 23,
  ServerConfig = 24,
  SuggestConfig = 25,
  PluginDataTransmission = 26,
};

constexpr std::uint16_t type_number(ControlMessageType type) noexcept {
  return static_cast<std::uint16_t>(type);
}

inline constexpr std::size_t kControlHeaderSize = 6;
// The largest body in either direction; 8,388,608 (8 MiB) and more is refused.
inline constexpr std::uint32_t kMaxControlBody = 8'388'607;
// Plug-in data bodies this long or longer are read to their end and dropped.
inline constexpr std::uint32_t kPluginDrainLength = 4'952;
inline constexpr std::size_t kPluginDrainChunk = 4'096;
inline constexpr std::uint16_t kFirstExtensionType = 0x4E00;
inline constexpr std::uint16_t kLastExtensionType = 0x4EFF;

struct ControlFrameHeader {
  std::uint16_t type = 0;
  std::uint32_t length = 0;
  friend bool operator==(const ControlFrameHeader&, const ControlFrameHeader&) = default;
};

// Both fields big-endian.
ControlFrameHeader parse_control_header(
    std::span<const std::uint8_t, kControlHeaderSize> bytes) noexcept;
std::array<std::uint8_t, kControlHeaderSize> control_header(std::uint16_t type,
                                                            std::uint32_t length) noexcept;

// A received header's length: "oversized control frame" from 8,388,608 on.
Result<void, ConnectionError> check_incoming_length(std::uint32_t length);
// An outgoing body: "outgoing control frame too large" from 8,388,608 bytes on.
Result<void, ConnectionError> check_outgoing_length(std::size_t length);

constexpr bool drains_plugin_frame(const ControlFrameHeader& header) noexcept {
  return header.type == type_number(ControlMessageType::PluginDataTransmission) &&
         header.length >= kPluginDrainLength;
}

// Header and body in one buffer, for one write.
Result<Bytes, ConnectionError> encode_control_frame(std::uint16_t type, ByteView body);

// What the client does with a received frame of a type.
enum class Receipt : std::uint8_t {
  Decoded,      // the body goes to its decoder
  VoicePacket,  // a tunnelled voice packet (type 1)
  PluginData,   // plug-in data (type 26), decoded with its own limits
  Extension,    // an extension message, after the server's Hello only
  Ignored,
};

Receipt receipt_of(std::uint16_t type, bool hello_seen) noexcept;

// A decoding failure as the connection reports it: Protocol with the decoder's text.
inline ConnectionError protocol_error(const DecodeError& error) {
  return ConnectionError::protocol(error.message());
}

// Decodes one received control body into its record.
template <class T>
Result<T, ConnectionError> decode_control(ByteView body) {
  auto decoded = wire::decode<T>(body);
  if (!decoded) return fail(protocol_error(decoded.error()));
  return std::move(*decoded);
}

// Every record decoded on receipt, in the order of their type numbers.
using ServerMessage =
    std::variant<Version, Ping, Reject, ServerSync, ChannelRemove, ChannelState, UserRemove,
                 UserState, BanList, TextMessage, PermissionDenied, Acl, QueryUsers, CryptSetup,
                 ContextActionModify, UserList, PermissionQuery, CodecVersion, UserStats,
                 ServerConfig, SuggestConfig>;

// Decodes a body of a type that the catalogue marks as decoded; none for every other type.
Result<std::optional<ServerMessage>, ConnectionError> decode_server_message(std::uint16_t type,
                                                                            ByteView body);

struct ControlFrame {
  std::uint16_t type = 0;
  Bytes body;
};

// Reads one frame from a blocking source (anything with
// `Result<std::size_t, IoError> read_some(std::span<std::uint8_t>)`, 0 at its end). Oversized
// headers fail before any body byte is read; large plug-in data frames are drained in pieces and
// skipped (counted in `skipped_plugin_frames` when given). The asynchronous reader of the
// connection applies its deadlines around the same steps.
template <class Source>
Result<ControlFrame, ConnectionError> read_control_frame(
    Source& source, std::uint64_t* skipped_plugin_frames = nullptr);

namespace detail {
template <class Source>
Result<void, ConnectionError> read_exact(Source& source, std::uint8_t* out, std::size_t n) {
  for (std::size_t got = 0; got < n;) {
    auto r = source.read_some(std::span<std::uint8_t>(out + got, n - got));
    if (!r) return fail(ConnectionError::io(std::move(r).error()));
    if (*r == 0) return fail(ConnectionError::io(IoError(IoErrorKind::UnexpectedEnd, "early eof")));
    got += *r;
  }
  return {};
}
}  // namespace detail

template <class Source>
Result<ControlFrame, ConnectionError> read_control_frame(Source& source,
                                                         std::uint64_t* skipped_plugin_frames) {
  for (;;) {
    std::array<std::uint8_t, kControlHeaderSize> raw{};
    MARVEK_TRY_VOID(detail::read_exact(source, raw.data(), raw.size()));
    const ControlFrameHeader header = parse_control_header(raw);
    MARVEK_TRY_VOID(check_incoming_length(header.length));
    if (drains_plugin_frame(header)) {
      std::array<std::uint8_t, kPluginDrainChunk> scratch{};
      for (std::size_t left = header.length; left > 0;) {
        const std::size_t n = left < scratch.size() ? left : scratch.size();
        MARVEK_TRY_VOID(detail::read_exact(source, scratch.data(), n));
        left -= n;
      }
      if (skipped_plugin_frames) ++*skipped_plugin_frames;
      continue;
    }
    ControlFrame frame{header.type, Bytes(header.length)};
    MARVEK_TRY_VOID(detail::read_exact(source, frame.body.data(), frame.body.size()));
    return frame;
  }
}

}  // namespace marvek::session::proto
