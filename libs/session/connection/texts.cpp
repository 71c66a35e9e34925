// Plain chat, permission denials and the welcome text.

#include <set>
#include <string>

#include "session/connection/capabilities.hpp"
#include "session/connection/lookups.hpp"
#include "session/connection/model_handlers.hpp"
#include "session/connection/outgoing_text.hpp"
#include "session/connection/scope_rules.hpp"
#include "session/connection/server_texts.hpp"
#include "session/proto/control.hpp"

// GCC 12 takes the frames of awaited coroutines for mismatched new/delete pairs.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace marvek::session::connection {

// Text that arrives before the login is complete is dropped without being stored, so the same text
// arriving afterwards still counts as new.
HandlerResult apply_welcome_text(ConnectionState& state, std::string_view text) {
  if (!state.synced) co_return Result<void, ConnectionError>{};
  // Cut before the comparison: the state holds the cut form, so an overlong text sent twice still
  // compares equal the second time.
  std::string cut = truncate_utf8(text, kMaxBlobTextBytes);
  if (state.welcome_text == cut) co_return Result<void, ConnectionError>{};
  state.welcome_text = cut;
  event::WelcomeText welcome{std::move(cut)};
  co_return co_await emit(state, welcome);
}

HandlerResult handle_text_message(ConnectionState& state, ByteView body) {
  // Tested before decoding, so on an end-to-end server even a malformed body ends in the notice
  // and not in a decoding error.
  if (has_e2ee_capability(state.capabilities)) {
    event::Notice notice{std::string(kPlainChatRefused)};
    co_return co_await emit(state, notice);
  }
  auto decoded = proto::decode_control<proto::TextMessage>(body);
  if (!decoded) co_return fail(std::move(decoded).error());
  proto::TextMessage& message = *decoded;
  // Overlong chat is refused whole, not cut as the welcome text is; a text of exactly the limit
  // passes.
  if (message.message.size() > kMaxBlobTextBytes) {
    event::Notice notice{std::string(kTextTooLong)};
    co_return co_await emit(state, notice);
  }
  std::optional<UserRecord> sender;
  if (message.actor) {
    if (auto found = state.users.find(*message.actor); found != state.users.end()) {
      sender = found->second;
    }
  }
  // The set drops duplicates and fixes the order, and unknown ids are skipped: with channels 2 and
  // 4 known, {4, 99, 2, 4} becomes 2, 4.
  std::set<std::uint32_t> channels;
  for (const std::uint32_t id : message.channel_id) {
    if (state.channels.contains(id)) channels.insert(id);
  }
  // Null before the login is complete; tree ids are then ignored.
  const UserRecord* own = state.synced ? user_by_session(state.own_session, state.users) : nullptr;
  if (own && !message.tree_id.empty()) {
    // The own channel and those above it, walked once: a message may name millions of trees.
    std::set<std::uint32_t> above;
    std::uint32_t at = own->channel;
    // The insert fails on a channel already visited, which ends the walk when parents form a loop.
    // For own channel 3 under 2 under 0 the set becomes {3, 2, 0}, so a message to tree 2 is shown
    // in channel 3.
    while (above.insert(at).second) {
      auto found = state.channels.find(at);
      if (found == state.channels.end() || !found->second.parent) break;
      at = *found->second.parent;
    }
    for (const std::uint32_t tree : message.tree_id) {
      if (above.contains(tree)) {
        channels.insert(own->channel);
        break;
      }
    }
  }
  std::vector<event::ChatTarget> targets;
  for (const std::uint32_t id : channels) {
    targets.push_back({event::ChatTargetKind::Channel, id, {}});
  }
  // No known channel is left: the chat belongs to the sender if that user is known, otherwise to
  // nobody.
  if (targets.empty()) {
    if (sender) {
      targets.push_back({event::ChatTargetKind::User, sender->session, {}});
    } else {
      targets.push_back({event::ChatTargetKind::None, 0, {}});
    }
  }
  // Read once, so the copies for several channels carry the same time.
  const std::int64_t time = event_time_ms(state);
  for (const event::ChatTarget& target : targets) {
    event::ChatMessage chat;
    chat.sender_name = sender ? sender->name : std::string("Server");
    chat.body = event::PlainChatBody{message.message, state.server_config.allow_html};
    chat.sender = sender;
    chat.time_ms = time;
    chat.target = target;
    MARVEK_EMIT(state, chat);
  }
  co_return Result<void, ConnectionError>{};
}

namespace {
// The deny types of PermissionDenied that answer a text message.
constexpr std::int32_t kDeniedPermission = 1;
constexpr std::int32_t kDeniedTextTooLong = 4;
}  // namespace

// A missing type counts as a plain permission denial, which concerns a text message only if the
// permission bits include kTextMessage; the too-long type needs no bits.
HandlerResult handle_permission_denied(ConnectionState& state, ByteView body) {
  auto decoded = proto::decode_control<proto::PermissionDenied>(body);
  if (!decoded) co_return fail(std::move(decoded).error());
  if (decoded->reason) decoded->reason = truncate_utf8(*decoded->reason, kMaxReasonBytes);
  std::string text = permission_denied_text(*decoded);
  // Refusals of a text message: the own message it answers is taken back, not shown as sent.
  const bool refused_text =
      decoded->type == kDeniedTextTooLong ||
      (decoded->type.value_or(kDeniedPermission) == kDeniedPermission && decoded->permission &&
       (*decoded->permission & permission::kTextMessage) != 0);
  if (refused_text) {
    auto refused = co_await refuse_held_message(state, text);
    if (!refused) co_return fail(std::move(refused).error());
    // A held message was taken back, so no separate PermissionDenied event follows.
    if (*refused) co_return Result<void, ConnectionError>{};
  }
  event::PermissionDenied denied{std::move(text)};
  co_return co_await emit(state, denied);
}

}  // namespace marvek::session::connection
