#pragma once

// The extension messages of marvek servers (control types 0x4E00 to 0x4EFF): their type numbers,
// the body limits the connection applies before decoding, and the decoders of the messages the
// server sends. Every decoder returns the whole record or the error, never a partial record.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "session/proto/decode_error.hpp"
#include "session/proto/extension_messages.hpp"

namespace marvek::session::proto {

namespace extension_type {
inline constexpr std::uint16_t kError = 0x4E00;
inline constexpr std::uint16_t kChatEvent = 0x4E03;
inline constexpr std::uint16_t kHistoryPage = 0x4E05;
inline constexpr std::uint16_t kDirectOpened = 0x4E0F;
inline constexpr std::uint16_t kDirectList = 0x4E11;
inline constexpr std::uint16_t kDone = 0x4E13;
inline constexpr std::uint16_t kKtPublished = 0x4E17;
inline constexpr std::uint16_t kKtLookupReply = 0x4E19;
inline constexpr std::uint16_t kMlsAck = 0x4E25;
inline constexpr std::uint16_t kMlsWelcomePush = 0x4E27;
inline constexpr std::uint16_t kMlsWelcomes = 0x4E29;
inline constexpr std::uint16_t kRelayOnlyRequest = 0x4E36;
}  // namespace extension_type

// The largest body of a received extension type that is decoded; a larger one is refused with
// "oversized Marvek message". Types without a limit of their own take 1,024.
std::size_t extension_body_limit(std::uint16_t type) noexcept;

// A history page over this encoded length is refused by the client runtime.
inline constexpr std::size_t kMaxHistoryPageEncodedLength = 2'461'696;

Result<Error, DecodeError> decode_error(ByteView body);
Result<ChatEvent, DecodeError> decode_chat_event(ByteView body);
Result<HistoryPage, DecodeError> decode_history_page(ByteView body);
Result<DirectOpened, DecodeError> decode_direct_opened(ByteView body);
Result<DirectList, DecodeError> decode_direct_list(ByteView body);
// Done, and the request id of any reply: every field but 1 is skipped.
Result<Done, DecodeError> decode_request_id(ByteView body);
Result<KtPublished, DecodeError> decode_kt_published(ByteView body);
Result<KtLookupReply, DecodeError> decode_kt_lookup_reply(ByteView body);
Result<MlsAck, DecodeError> decode_mls_ack(ByteView body);

// Read one occurrence (the bytes inside its length prefix) of a nested record into `into`,
// merging with what it already holds.
Result<void, DecodeError> merge_message(Message& into, ByteView occurrence);
Result<void, DecodeError> merge_direct(Direct& into, ByteView occurrence);
// Appends the occurrence to the list.
Result<void, DecodeError> merge_mls_welcome(std::vector<MlsWelcome>& into, ByteView occurrence);

// The length of the page's encoding, computed from the decoded values.
std::size_t history_page_encoded_len(const HistoryPage& page);

}  // namespace marvek::session::proto
