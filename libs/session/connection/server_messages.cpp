/*
 * Routes each control frame from the server to the handler for its type and holds small helpers
 * that those handlers can share. A frame's kind is tested against the extension range first, then
 * matched in one switch, and the chosen handler gets a view of the body and the shared connection
 * state. The Result it returns goes back to the caller unchanged, so a failed decode or an
 * undeliverable event surfaces there. Kinds without a handler succeed and change nothing.
 */
#include "session/connection/server_messages.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

#include "base/clock.hpp"
#include "core/text.hpp"
#include "session/connection/extension_messages.hpp"
#include "session/connection/model_handlers.hpp"
#include "session/connection/rejection.hpp"
#include "session/connection/server_texts.hpp"
#include "session/proto/control.hpp"

// GCC 12 takes the frames of awaited coroutines for mismatched new/delete pairs.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace marvek::session::connection {

// The text itself is the key in shown_limit_notices, so texts that differ in a single number are
// shown separately. It is recorded before the event is sent, so a text whose delivery failed is
// not tried again.
HandlerResult notice_once(ConnectionState& state, std::string_view text) {
  if (!state.shown_limit_notices.emplace(text).second) co_return Result<void, ConnectionError>{};
  event::Notice notice{std::string(text)};
  co_return co_await emit(state, notice);
}

// Each part takes 16 bits and the lowest 16 are left out: 0x0001'0005'0007'0000 gives 1.5.7. The
// top part needs no mask, since the shift leaves only 16 bits.
std::string version_text(std::uint64_t version) {
  return fmt::format("{}.{}.{}", version >> 48, (version >> 32) & 0xFFFF, (version >> 16) & 0xFFFF);
}

// Keeps a stored hash only while it is the SHA-1 of the text, written in hex exactly as hex_text
// writes it. A failed digest clears it too, so a hash that could not be checked is not kept.
void keep_hash_of(std::optional<std::string>& stored_hash, std::string_view text) {
  if (!stored_hash) return;
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  // The comparison relies on size, which EVP_Digest fills in, so the success test has to come
  // first.
  if (EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha1(), nullptr) != 1 ||
      core::text::hex_text(std::span(digest.data(), size)) != *stored_hash) {
    stored_hash.reset();
  }
}

// A hash of exactly kMaxBlobHashBytes stays. A longer one is removed whole, as a shortened hash
// would match nothing.
void drop_oversized_hash(std::optional<Bytes>& hash) {
  if (hash && hash->size() > kMaxBlobHashBytes) hash.reset();
}

// Reads the clock held by the state, so event times follow whatever clock the connection was
// given.
std::int64_t event_time_ms(const ConnectionState& state) {
  return clock::unix_ms(state.wall_now());
}

namespace {

// Reports no event. The newer field wins over the older, and a message with neither sets the
// version back to 0.
HandlerResult handle_version(ConnectionState& state, ByteView body) {
  auto version = proto::decode_control<proto::Version>(body);
  if (!version) co_return fail(std::move(version).error());
  if (version->version_v2) {
    state.server_version = *version->version_v2;
  } else if (version->version_v1) {
    state.server_version = version_from_v1(*version->version_v1);
  } else {
    state.server_version = 0;
  }
  co_return Result<void, ConnectionError>{};
}

}  // namespace

boost::asio::awaitable<Result<void, ConnectionError>> handle_server_message(
    ConnectionState& state, const ControlFrame& frame) {
  using T = proto::ControlMessageType;
  // The view borrows from the frame, and the handlers may suspend while using it, so the caller
  // must keep the frame alive until the result is there.
  const ByteView body = frame.body.view();
  if (frame.kind >= proto::kFirstExtensionType && frame.kind <= proto::kLastExtensionType) {
    // Until capabilities are known, extension frames are ignored without decoding, so even a
    // malformed body does no harm to the connection.
    if (!state.capabilities) co_return Result<void, ConnectionError>{};
    co_return co_await handle_extension_message(state, frame);
  }
  switch (static_cast<T>(frame.kind)) {
    case T::Version:
      co_return co_await handle_version(state, body);
    case T::UDPTunnel:
      co_return co_await handle_udp_tunnel(state, body);
    case T::Ping:
      co_return co_await handle_ping(state, body);
    // A rejection always ends in an error, which the caller receives as the handler's failure.
    case T::Reject: {
      auto rejection = rejection_error(body);
      co_return fail(std::move(rejection.error));
    }
    case T::ServerSync:
      co_return co_await handle_server_sync(state, body);
    case T::ChannelRemove:
      co_return co_await handle_channel_remove(state, body);
    case T::ChannelState:
      co_return co_await handle_channel_state(state, body);
    case T::UserRemove:
      co_return co_await handle_user_remove(state, body);
    case T::UserState:
      co_return co_await handle_user_state(state, body);
    case T::BanList:
      co_return co_await handle_ban_list(state, body);
    case T::TextMessage:
      co_return co_await handle_text_message(state, body);
    case T::PermissionDenied:
      co_return co_await handle_permission_denied(state, body);
    case T::ACL:
      co_return co_await handle_acl(state, body);
    case T::QueryUsers:
      co_return co_await handle_query_users(state, body);
    case T::CryptSetup:
      co_return co_await handle_crypt_setup(state, body);
    case T::ContextActionModify:
      co_return co_await handle_context_action_modify(state, body);
    case T::UserList:
      co_return co_await handle_user_list(state, body);
    case T::PermissionQuery:
      co_return co_await handle_permission_query(state, body);
    case T::CodecVersion:
      co_return co_await handle_codec_version(state, body);
    case T::UserStats:
      co_return co_await handle_user_stats(state, body);
    case T::ServerConfig:
      co_return co_await handle_server_config(state, body);
    case T::SuggestConfig:
      co_return co_await handle_suggest_config(state, body);
    case T::PluginDataTransmission:
      co_return co_await handle_plugin_data(state, body);
    // Ignored like unknown kinds: the body is not decoded and the handler succeeds.
    case T::Authenticate:
    case T::ContextAction:
    case T::VoiceTarget:
    case T::RequestBlob:
      break;
  }
  co_return Result<void, ConnectionError>{};
}

}  // namespace marvek::session::connection
