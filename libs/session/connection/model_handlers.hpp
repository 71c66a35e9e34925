#pragma once

// The server-event handler's families, one file each, and the small rules they share. Only the
// dispatch in server_messages.cpp calls the handlers; each takes the frame body.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "base/utf8.hpp"
#include "session/connection/emit.hpp"
#include "session/connection/error.hpp"
#include "session/connection/state.hpp"
#include "session/connection/versions.hpp"

namespace marvek::session::connection {

using HandlerResult = boost::asio::awaitable<Result<void, ConnectionError>>;

inline constexpr std::string_view kTooManyUsers =
    "This server has more than 16,384 users; the rest are not shown.";
inline constexpr std::string_view kTooManyChannels =
    "This server has more than 4,096 channels; the rest are not shown.";
inline constexpr std::string_view kBlobBudgetSpent =
    "This server sent more than 64 MiB of comments, descriptions and avatars; further ones are "
    "not shown.";
inline constexpr std::string_view kTextTooLong =
    "Received a message exceeding the local 256 KiB limit.";
inline constexpr std::string_view kWhisperSuspended =
    "The previous whisper is suspended after reconnect. Select a new target or normal talking "
    "before speaking.";
inline constexpr std::string_view kLegacyCodec =
    "This server uses the legacy CELT codec. Marvek supports Opus only, so voice is unavailable "
    "here; text chat still works.";
inline constexpr std::string_view kConversationGone = "The conversation is no longer available.";

// Emits the limit notice unless this connection showed it already.
HandlerResult notice_once(ConnectionState& state, std::string_view text);

// Emits an event built by the caller; the event is moved from.
template <class Event>
HandlerResult emit(ConnectionState& state, Event& event) {
  return emit_event(state.events, std::move(event));
}

std::string version_text(std::uint64_t version);

// A whole comment or description that came without its hash: the stored hash stays only when it
// is this text's. Servers send short texts whole and hashless, so a hash kept from an earlier long
// text would make that text's hash, sent again, look already fetched and leave this text shown.
void keep_hash_of(std::optional<std::string>& stored_hash, std::string_view text);

// Blob hashes are SHA-1 digests (20 bytes). A longer one than any digest names no content, and
// its text would be held in every copy of its record, outside the byte budget: the message is
// read as if it had none.
inline constexpr std::size_t kMaxBlobHashBytes = 64;
void drop_oversized_hash(std::optional<Bytes>& hash);

// Wall-clock milliseconds for event times.
std::int64_t event_time_ms(const ConnectionState& state);

HandlerResult handle_server_sync(ConnectionState& state, ByteView body);
HandlerResult handle_channel_state(ConnectionState& state, ByteView body);
HandlerResult handle_channel_remove(ConnectionState& state, ByteView body);
HandlerResult handle_permission_query(ConnectionState& state, ByteView body);
HandlerResult handle_user_state(ConnectionState& state, ByteView body);
HandlerResult handle_user_remove(ConnectionState& state, ByteView body);
HandlerResult handle_text_message(ConnectionState& state, ByteView body);
HandlerResult handle_permission_denied(ConnectionState& state, ByteView body);
HandlerResult apply_welcome_text(ConnectionState& state, std::string_view text);
HandlerResult handle_acl(ConnectionState& state, ByteView body);
HandlerResult handle_ban_list(ConnectionState& state, ByteView body);
HandlerResult handle_user_list(ConnectionState& state, ByteView body);
HandlerResult handle_ping(ConnectionState& state, ByteView body);
HandlerResult handle_query_users(ConnectionState& state, ByteView body);
HandlerResult handle_context_action_modify(ConnectionState& state, ByteView body);
HandlerResult handle_server_config(ConnectionState& state, ByteView body);
HandlerResult handle_suggest_config(ConnectionState& state, ByteView body);
HandlerResult handle_codec_version(ConnectionState& state, ByteView body);
HandlerResult handle_crypt_setup(ConnectionState& state, ByteView body);
HandlerResult handle_udp_tunnel(ConnectionState& state, ByteView body);
HandlerResult handle_user_stats(ConnectionState& state, ByteView body);
HandlerResult handle_plugin_data(ConnectionState& state, ByteView body);

// Forgets that `holder`'s link set holds `id` (the reverse index of the link sets).
void unhold_link(ConnectionState& state, std::uint32_t id, std::uint32_t holder);
// The next extension request id the connection issues itself (bit 63 set).
std::uint64_t next_own_request_id(ConnectionState& state);

// Subscribes the conversations of these channels on servers that offer subscriptions.
void subscribe_channels(ConnectionState& state, const std::vector<std::uint32_t>& channels);

}  // namespace marvek::session::connection

// Inside a handler coroutine: emit `event` (a named variable) and end the handler on failure.
#define MARVEK_EMIT(state, event)                                                          \
  do {                                                                                     \
    auto marvek_emitted_ = co_await ::marvek::session::connection::emit((state), (event)); \
    if (!marvek_emitted_) co_return ::marvek::fail(std::move(marvek_emitted_).error());    \
  } while (false)

// Inside a handler coroutine: run an awaited step and end the handler on failure.
#define MARVEK_CO_TRY(expr)                                                       \
  do {                                                                            \
    auto marvek_step_ = co_await (expr);                                          \
    if (!marvek_step_) co_return ::marvek::fail(std::move(marvek_step_).error()); \
  } while (false)
