// Server configuration, codec, crypt set-up, tunnelled voice, user statistics and plug-in data.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "core/ip.hpp"
#include "session/connection/capabilities.hpp"
#include "session/connection/lookups.hpp"
#include "session/connection/model_handlers.hpp"
#include "session/connection/required_values.hpp"
#include "session/proto/control.hpp"
#include "session/proto/hello.hpp"
#include "session/proto/send.hpp"
#include "session/udp/voice_packet.hpp"

// GCC 12 takes the frames of awaited coroutines for mismatched new/delete pairs.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace marvek::session::connection {
namespace {

// Suggested versions up to and including this value are left out of the event; the comparison in
// handle_suggest_config is strict.
inline constexpr std::uint64_t kNewestUnlistedVersion = 0x0001'0005'0000'0000;
// Serves as both refill rate and bucket size: a sender can burst 64 messages, and an empty bucket
// is full again after one second.
inline constexpr double kPluginMessagesPerSecond = 64;
// Also the bucket size, so a body of more than 65,536 bytes is refused however long the connection
// was idle.
inline constexpr double kPluginBytesPerSecond = 65'536;

// Gives text only for an address of exactly 16 bytes. The length check has to come first, as the
// code below reads up to index 15.
std::optional<std::string> stats_address(const std::optional<Bytes>& address) {
  if (!address || address->size() != 16) return std::nullopt;
  const Bytes& a = *address;
  // Ten zero bytes followed by FF FF mark an IPv4 address mapped into IPv6; its four bytes are
  // then at 12 to 15 and are printed in dotted form.
  const bool mapped =
      std::all_of(a.begin(), a.begin() + 10, [](std::uint8_t b) { return b == 0; }) &&
      a[10] == 0xFF && a[11] == 0xFF;
  if (mapped) return fmt::format("{}.{}.{}.{}", a[12], a[13], a[14], a[15]);
  return core::ip::format_ipv6_bytes(a.data());
}

// Relaxed order is enough for a plain count that publishes no other data. try_emit_counted is
// handed the same counter.
void count_drop(ConnectionState& state) {
  state.plugin_dropped->fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

// Merges the message into the stored record: a field that is absent keeps its earlier value.
HandlerResult handle_server_config(ConnectionState& state, ByteView body) {
  auto decoded = proto::decode_control<proto::ServerConfig>(body);
  if (!decoded) co_return fail(std::move(decoded).error());
  proto::ServerConfig& message = *decoded;
  if (message.welcome_text) MARVEK_CO_TRY(apply_welcome_text(state, *message.welcome_text));
  ServerConfigRecord& config = state.server_config;
  // Tracks whether a limit or switch was present, not whether its value differs. A message with
  // only a welcome text therefore ends without a ServerConfigChanged event.
  bool any = false;
  // The comma keeps both assignments under the if; a semicolon in its place would set the flag
  // unconditionally.
  if (message.max_users) config.max_users = *message.max_users, any = true;
  if (message.max_bandwidth) config.max_bandwidth = *message.max_bandwidth, any = true;
  if (message.message_length) config.message_length = *message.message_length, any = true;
  if (message.image_message_length) {
    config.image_message_length = *message.image_message_length;
    any = true;
  }
  if (message.allow_html) config.allow_html = *message.allow_html, any = true;
  if (message.recording_allowed) config.recording_allowed = *message.recording_allowed, any = true;
  if (!any) co_return Result<void, ConnectionError>{};
  // Built from the merged record, so it also carries the settings this message left out.
  event::ServerConfigChanged changed{config};
  co_return co_await emit(state, changed);
}

HandlerResult handle_suggest_config(ConnectionState& state, ByteView body) {
  auto decoded = proto::decode_control<proto::SuggestConfig>(body);
  if (!decoded) co_return fail(std::move(decoded).error());
  std::optional<std::uint64_t> version = decoded->version_v2;
  // The older form is converted only when the newer one is absent; with both present, version_v2
  // wins.
  if (!version && decoded->version_v1) version = version_from_v1(*decoded->version_v1);
  event::SuggestedConfig suggested;
  if (version && *version > kNewestUnlistedVersion) suggested.version = version_text(*version);
  suggested.positional = decoded->positional;
  suggested.push_to_talk = decoded->push_to_talk;
  co_return co_await emit(state, suggested);
}

// An absent opus field counts as false. The state is updated before the events go out, and the
// legacy notice follows CodecChanged each time a message leaves Opus off.
HandlerResult handle_codec_version(ConnectionState& state, ByteView body) {
  auto decoded = proto::decode_control<proto::CodecVersion>(body);
  if (!decoded) co_return fail(std::move(decoded).error());
  state.opus = decoded->opus.value_or(false);
  event::CodecChanged changed{state.opus};
  MARVEK_EMIT(state, changed);
  if (!state.opus) {
    event::Notice notice{std::string(kLegacyCodec)};
    MARVEK_EMIT(state, notice);
  }
  co_return Result<void, ConnectionError>{};
}

// The fields present select the action. With a key it is a full set-up; without one, a client
// nonce is ignored, a server nonce resynchronises, and an empty message is a request for our own
// nonce.
HandlerResult handle_crypt_setup(ConnectionState& state, ByteView body) {
  auto decoded = proto::decode_control<proto::CryptSetup>(body);
  if (!decoded) co_return fail(std::move(decoded).error());
  proto::CryptSetup& message = *decoded;
  // The holder can exist before any keys do, so both levels are tested before the crypt state is
  // used.
  const bool established = state.voice_crypt && state.voice_crypt->crypt;
  if (!message.key) {
    // Tested before the server nonce, so a message with both nonces but no key changes nothing.
    if (message.client_nonce) co_return Result<void, ConnectionError>{};
    if (message.server_nonce) {
      if (established) state.voice_crypt->crypt->resync_from_server(*message.server_nonce);
      co_return Result<void, ConnectionError>{};
    }
    // The server asks for our nonce.
    if (established) {
      const auto& iv = state.voice_crypt->crypt->encrypt_iv;
      proto::CryptSetup answer;
      answer.client_nonce = Bytes(iv.begin(), iv.end());
      proto::send_crypt_setup(state, answer);
    }
    co_return Result<void, ConnectionError>{};
  }
  // A full set-up needs all three values and a holder to install into. Otherwise the message is
  // dropped without an error and the current keys stay.
  if (!message.client_nonce || !message.server_nonce || !state.voice_crypt) {
    co_return Result<void, ConnectionError>{};
  }
  // The new state is built and checked before install_keys runs, so rejected values end in an
  // error while the old keys are still in place.
  auto crypt = require_crypt_state(
      udp::new_crypt_state(*message.key, *message.client_nonce, *message.server_nonce));
  if (!crypt) co_return fail(std::move(crypt).error());
  udp::install_keys(*state.voice_crypt, std::move(*crypt), state.request_now());
  co_return Result<void, ConnectionError>{};
}

// Handles voice that arrives over the control connection. Packets that are neither audio nor an
// unsupported codec are ignored without an error.
HandlerResult handle_udp_tunnel(ConnectionState& state, ByteView body) {
  udp::VoicePacket packet = udp::classify_voice_packet(body);
  if (auto* audio = std::get_if<udp::Audio>(&packet)) {
    // Audio is discarded while the user is deafened, and also when the connection has the
    // end-to-end encryption capability.
    if (state.self_deafened || has_e2ee_capability(state.capabilities)) {
      co_return Result<void, ConnectionError>{};
    }
    event::VoiceReceived voice{std::move(audio->opus_data), audio->frame_number,
                               audio->sender_session, audio->volume, audio->is_terminator};
    co_return co_await emit(state, voice);
  }
  const auto* invalid = std::get_if<udp::Invalid>(&packet);
  if (invalid && invalid->kind == udp::InvalidKind::UnsupportedCodec) {
    // insert reports true only for a session not yet in the set, so a steady stream of legacy
    // packets raises one event per sender. The sender is tested first because it may be absent.
    if (auto sender = udp::legacy_codec_sender(body);
        sender && state.legacy_codec_sessions.insert(*sender).second) {
      event::LegacyCodecUser legacy{*sender};
      co_return co_await emit(state, legacy);
    }
  }
  co_return Result<void, ConnectionError>{};
}

HandlerResult handle_user_stats(ConnectionState& state, ByteView body) {
  auto decoded = proto::decode_control<proto::UserStats>(body);
  if (!decoded) co_return fail(std::move(decoded).error());
  proto::UserStats& m = *decoded;
  UserStatsReport r;
  // A report without a session is passed on as session 0.
  r.session = m.session.value_or(0);
  r.from_client = m.from_client;
  r.from_server = m.from_server;
  r.udp_packets = m.udp_packets;
  r.tcp_packets = m.tcp_packets;
  r.udp_ping_avg = m.udp_ping_avg;
  r.udp_ping_var = m.udp_ping_var;
  r.tcp_ping_avg = m.tcp_ping_avg;
  r.tcp_ping_var = m.tcp_ping_var;
  if (m.version) {
    // As with suggested versions, version_v2 takes precedence and version_v1 is converted only in
    // its absence.
    if (m.version->version_v2) {
      r.version = version_text(*m.version->version_v2);
    } else if (m.version->version_v1) {
      r.version = version_text(version_from_v1(*m.version->version_v1));
    }
    if (m.version->release) r.release = truncate_utf8(*m.version->release, 256);
    // Clients may send the system without its version, as this one does.
    if (m.version->os) {
      r.os = m.version->os_version ? *m.version->os + " " + *m.version->os_version
                                   : *m.version->os;
    }
  }
  r.address = stats_address(m.address);
  r.bandwidth = m.bandwidth;
  r.onlinesecs = m.onlinesecs;
  r.idlesecs = m.idlesecs;
  r.strong_certificate = m.strong_certificate;
  r.opus = m.opus;
  event::UserStats stats{std::move(r)};
  co_return co_await emit(state, stats);
}

// Works as a chain of gates, and the order matters: the connection state is tested first, then the
// rate, and only then is the body decoded and its sender looked up. Refusals after the first gate
// are counted; none of them is an error for the connection.
HandlerResult handle_plugin_data(ConnectionState& state, ByteView body) {
  if (!state.plugin_data_enabled || !state.synced || has_e2ee_capability(state.capabilities)) {
    co_return Result<void, ConnectionError>{};
  }
  PluginTokens& tokens = state.plugin_tokens;
  const auto now = state.request_now();
  // Clamped at zero so that a refill time later than now cannot take tokens away.
  const double elapsed =
      std::max(0.0, std::chrono::duration<double>(now - tokens.refilled).count());
  // A quarter of a second adds 16 messages and 16,384 bytes, each capped at its bucket size.
  tokens.messages =
      std::min(kPluginMessagesPerSecond, tokens.messages + elapsed * kPluginMessagesPerSecond);
  tokens.bytes = std::min(kPluginBytesPerSecond, tokens.bytes + elapsed * kPluginBytesPerSecond);
  // Moved on even if this message is refused below, since the elapsed time has already been
  // credited and must not count twice.
  tokens.refilled = now;
  // Both buckets must cover the message, and a refusal takes from neither. A fraction such as 0.9
  // of a message is not enough.
  if (tokens.messages < 1 || tokens.bytes < static_cast<double>(body.size())) {
    count_drop(state);
    co_return Result<void, ConnectionError>{};
  }
  // Charged before decoding, so malformed or later refused messages use up the allowance too.
  tokens.messages -= 1;
  tokens.bytes -= static_cast<double>(body.size());
  auto decoded = proto::decode_plugin_data(body, proto::kPluginReceiversAllowed);
  if (!decoded) {
    count_drop(state);
    co_return Result<void, ConnectionError>{};
  }
  const std::string data_id = decoded->data_id.value_or(std::string());
  // Within the marvek/ prefix only marvek/call is let through; ids outside the prefix are not
  // restricted here.
  if (data_id.size() >= 7 && data_id.starts_with("marvek/") && data_id != "marvek/call") {
    count_drop(state);
    co_return Result<void, ConnectionError>{};
  }
  const UserRecord* sender =
      decoded->sender_session ? user_by_session(decoded->sender_session, state.users) : nullptr;
  // The sender must be a known user with a nonzero stamp, because the event reports that stamp.
  if (!sender || sender->stamp == 0) {
    count_drop(state);
    co_return Result<void, ConnectionError>{};
  }
  event::PluginData data;
  data.data_id = data_id;
  data.payload = decoded->data.value_or(Bytes{});
  // Session, account, hash and stamp come from our own user record; the message only supplied the
  // session used to find it.
  data.sender = sender->session;
  data.sender_account = sender->registered_id;
  data.sender_hash = sender->hash;
  data.sender_stamp = sender->stamp;
  // Not awaited, unlike the events of the other handlers, so plug-in traffic does not suspend this
  // handler.
  try_emit_counted(state.events, std::move(data), *state.plugin_dropped);
  co_return Result<void, ConnectionError>{};
}

}  // namespace marvek::session::connection
