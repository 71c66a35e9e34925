#pragma once

// Encoding of the extension requests a client sends to a marvek server: each request is one
// control frame, an extension type and a proto3 body of exactly the computed size.

#include <cstdint>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "session/proto/extension_request.hpp"

namespace marvek::session::proto {

namespace extension_type {
inline constexpr std::uint16_t kSendChat = 0x4E01;
inline constexpr std::uint16_t kChatAck = 0x4E02;
inline constexpr std::uint16_t kFetchHistory = 0x4E04;
inline constexpr std::uint16_t kSubscribe = 0x4E06;
inline constexpr std::uint16_t kSubscribed = 0x4E07;
inline constexpr std::uint16_t kUnsubscribe = 0x4E08;
inline constexpr std::uint16_t kUnsubscribed = 0x4E09;
inline constexpr std::uint16_t kEditMessage = 0x4E0A;
inline constexpr std::uint16_t kDeleteMessage = 0x4E0B;
inline constexpr std::uint16_t kReadMarker = 0x4E0C;
inline constexpr std::uint16_t kTyping = 0x4E0D;
inline constexpr std::uint16_t kOpenDirect = 0x4E0E;
inline constexpr std::uint16_t kListDirects = 0x4E10;
inline constexpr std::uint16_t kSetRetention = 0x4E12;
inline constexpr std::uint16_t kCreateShareLink = 0x4E90;
inline constexpr std::uint16_t kShareLink = 0x4E91;
inline constexpr std::uint16_t kShareLinkRequest = 0x4E92;
inline constexpr std::uint16_t kOpenShareLink = 0x4E93;
}  // namespace extension_type

struct EncodedRequest {
  std::uint16_t type = 0;
  Bytes body;
  friend bool operator==(const EncodedRequest&, const EncodedRequest&) = default;
};

// The frame type of the request's variant.
std::uint16_t extension_request_type(const ExtensionRequest& request) noexcept;

EncodedRequest encode_extension_request(const ExtensionRequest& request);

// The request's id; 0 for Unsubscribe, MarkRead and SetTyping, which carry none.
std::uint64_t extension_request_id(const ExtensionRequest& request) noexcept;

// The body of a ReadMarker (0x4E0C): the conversation id when not empty, the position when not 0.
Bytes encode_read_marker(ByteView conversation, std::uint64_t position);

}  // namespace marvek::session::proto
