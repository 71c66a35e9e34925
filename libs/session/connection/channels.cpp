// The channel tree: ServerSync, ChannelState, ChannelRemove and PermissionQuery.

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <variant>

#include "core/text.hpp"
#include "session/connection/capabilities.hpp"
#include "session/connection/model_handlers.hpp"
#include "session/connection/model_sets.hpp"
#include "session/connection/outgoing_text.hpp"
#include "session/connection/required_values.hpp"
#include "session/proto/control.hpp"
#include "session/proto/extension_requests.hpp"
#include "session/proto/hello.hpp"
#include "session/proto/send.hpp"

// GCC 12 takes the frames of awaited coroutines for mismatched new/delete pairs.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace marvek::session::connection {
namespace {
inline constexpr std::size_t kSubscribeBatch = 64;

void queue_request(ConnectionState& state, const proto::ExtensionRequest& request) {
  proto::EncodedRequest encoded = proto::encode_extension_request(request);
  state.outgoing.push_back(OutgoingFrame{encoded.type, std::move(encoded.body)});
}
}  // namespace
}  // namespace marvek::session::connection

namespace marvek::session::connection {

std::uint64_t next_own_request_id(ConnectionState& state) {
  ++state.request_counter;
  return state.request_counter | kOwnRequestBit;
}

void subscribe_channels(ConnectionState& state, const std::vector<std::uint32_t>& channels) {
  if (!has_capability(state.capabilities, Capability::Subscribe)) return;
  std::vector<Bytes> collected;
  for (const std::uint32_t id : channels) {
    if (state.subscribed_channels.size() >= kMaxSubscribedChannels) break;
    if (!state.subscribed_channels.insert(id).second) continue;
    if (auto bound = state.channel_conversations.find(id);
        bound != state.channel_conversations.end()) {
      collected.emplace_back(bound->second.begin(), bound->second.end());
    }
  }
  for (std::size_t at = 0; at < collected.size(); at += kSubscribeBatch) {
    proto::Subscribe request;
    request.request_id = next_own_request_id(state);
    const std::size_t end = std::min(collected.size(), at + kSubscribeBatch);
    request.conversations.assign(collected.begin() + static_cast<std::ptrdiff_t>(at),
                                 collected.begin() + static_cast<std::ptrdiff_t>(end));
    queue_request(state, request);
  }
}

namespace {

// Re-checks one carried send after a ServerSync: sends it again where its conversation still
// is, else tells the desktop it is gone.
HandlerResult recheck_carried(ConnectionState& state, CarriedSend& carried) {
  bool requeue = false;
  if (const auto* channel = std::get_if<ChannelTarget>(&carried.target)) {
    const auto bound = state.channel_conversations.find(channel->channel);
    requeue = bound != state.channel_conversations.end() && bound->second == carried.conversation;
  } else if (const auto* direct = std::get_if<DirectTarget>(&carried.target)) {
    requeue = direct->conversation == carried.conversation;
    if (requeue && !state.direct_conversations.contains(carried.conversation)) {
      proto::Direct entry;
      entry.conversation.assign(carried.conversation.begin(), carried.conversation.end());
      state.direct_conversations.emplace(carried.conversation, std::move(entry));
    }
  }
  if (!requeue) {
    event::ConversationNotice notice{std::string(kConversationGone), carried.message};
    co_return co_await emit(state, notice);
  }
  // A resend: the driver already holds it as unacknowledged, and the pump paces it.
  QueuedSend send;
  send.target = carried.target;
  send.conversation_send = ConversationSend{std::move(carried.payload), carried.conversation,
                                            carried.message, carried.target, true};
  enqueue_send(state, std::move(send));
  co_return Result<void, ConnectionError>{};
}

}  // namespace

HandlerResult handle_server_sync(ConnectionState& state, ByteView body) {
  auto sync = proto::decode_control<proto::ServerSync>(body);
  if (!sync) co_return fail(std::move(sync).error());
  auto session = require_sync_session(*sync);
  if (!session) co_return fail(std::move(session).error());
  state.synced = true;
  state.own_session = *session;
  state.server_config.max_bandwidth = sync->max_bandwidth.value_or(72'000);
  if (state.voice.transmit_target == kTransmitSuspended) {
    event::Notice notice{std::string(kWhisperSuspended)};
    MARVEK_EMIT(state, notice);
  }
  {
    event::ServerSynced synced{*session, state.server_config.max_bandwidth.value_or(72'000)};
    MARVEK_EMIT(state, synced);
  }
  if (sync->permissions) {
    const auto bits = static_cast<std::uint32_t>(*sync->permissions & 0xFFFF'FFFF);
    state.permissions[0] = bits;
    event::PermissionsChanged changed{0, bits, false};
    MARVEK_EMIT(state, changed);
  }
  if (sync->welcome_text) MARVEK_CO_TRY(apply_welcome_text(state, *sync->welcome_text));
  {
    event::ServerConfigChanged config{state.server_config};
    MARVEK_EMIT(state, config);
  }
  const std::optional<std::uint32_t> rejoin = std::exchange(state.pending_rejoin, std::nullopt);
  if (rejoin && state.channels.contains(*rejoin)) {
    proto::UserState move;
    move.session = *session;
    move.channel_id = *rejoin;
    proto::send_user_state(state, move, state.request_now());
  }
  if (has_capability(state.capabilities, Capability::History)) {
    std::vector<std::uint32_t> bound;
    bound.reserve(state.channel_conversations.size());
    for (const auto& [id, conversation] : state.channel_conversations) bound.push_back(id);
    subscribe_channels(state, bound);
    queue_request(state, proto::ListDirects{next_own_request_id(state)});
    std::vector<CarriedSend> carried = std::exchange(state.carried_sends, {});
    for (CarriedSend& entry : carried) MARVEK_CO_TRY(recheck_carried(state, entry));
    // Run also when nothing was carried.
    co_return co_await pump_send_queue(state);
  }
  co_return Result<void, ConnectionError>{};
}

namespace {

// Adds `id` to the links of `other`, keeping that side within its limit too; a member pushed
// out leaves the other side's set as well, so links stay symmetric. A channel that gains `id`
// lands in `linked`; every channel whose set the trimming changes lands in `trimmed`.
void add_link(ConnectionState& state, ChannelRecord& other, std::uint32_t id,
              std::vector<std::uint32_t>& linked, std::set<std::uint32_t>& trimmed) {
  if (!other.links.insert(id).second) return;
  ++state.link_entries;
  linked.push_back(other.id);
  state.link_holders[id].insert(other.id);
  while (other.links.size() > kMaxChannelLinks) {
    const std::uint32_t dropped = pop_largest(other.links);
    --state.link_entries;
    trimmed.insert(other.id);
    unhold_link(state, dropped, other.id);
    if (dropped == other.id) continue;
    if (auto far = state.channels.find(dropped); far != state.channels.end()) {
      if (far->second.links.erase(other.id) != 0) {
        --state.link_entries;
        unhold_link(state, other.id, dropped);
        trimmed.insert(dropped);
      }
    }
  }
}

}  // namespace

void unhold_link(ConnectionState& state, std::uint32_t id, std::uint32_t holder) {
  auto held = state.link_holders.find(id);
  if (held == state.link_holders.end()) return;
  held->second.erase(holder);
  if (held->second.empty()) state.link_holders.erase(held);
}

HandlerResult handle_channel_state(ConnectionState& state, ByteView body) {
  auto decoded = proto::decode_control<proto::ChannelState>(body);
  if (!decoded) co_return fail(std::move(decoded).error());
  proto::ChannelState& message = *decoded;
  if (!message.channel_id) co_return Result<void, ConnectionError>{};
  drop_oversized_hash(message.description_hash);
  const std::uint32_t id = *message.channel_id;
  // A channel's conversation takes the channel id and private ones count down from -1, so an id
  // past 2^31 - 1 would take a private conversation's place; servers count channels up from 0.
  if (id > kMaxChannelId) co_return Result<void, ConnectionError>{};
  auto found = state.channels.find(id);
  if (found == state.channels.end()) {
    if (state.channels.size() >= kMaxChannels)
      co_return co_await notice_once(state, kTooManyChannels);
    ChannelRecord fresh;
    fresh.id = id;
    fresh.stamp = next_stamp();
    fresh.name = "Channel " + std::to_string(id);
    if (id != 0) fresh.parent = 0;
    found = state.channels.emplace(id, std::move(fresh)).first;
  }
  ChannelRecord& channel = found->second;
  const std::uint64_t old_length = channel.description.size();
  if (message.parent && id != 0) channel.parent = *message.parent;
  if (message.name) channel.name = truncate_utf8(*message.name, kMaxNameBytes);
  if (message.description_hash) {
    core::text::set_description_hash(channel.description_hash, channel.description,
                                     *message.description_hash);
  }
  bool budget_spent = false;
  if (message.description) {
    if (!message.description_hash) keep_hash_of(channel.description_hash, *message.description);
    std::string text = truncate_utf8(*message.description, kMaxBlobTextBytes);
    const std::uint64_t total = state.blob_bytes - old_length + text.size();
    if (total <= kBlobBudget) {
      channel.description = std::move(text);
    } else {
      channel.description.clear();
      budget_spent = true;
    }
  }
  state.blob_bytes = state.blob_bytes - old_length + channel.description.size();
  if (message.position) channel.position = *message.position;
  if (message.max_users) channel.max_users = *message.max_users;
  if (message.temporary) channel.temporary = *message.temporary;
  if (message.is_enter_restricted) channel.enter_restricted = *message.is_enter_restricted;
  if (message.can_enter) channel.can_enter = *message.can_enter;

  // Links, made symmetric through the holder index so that a sync stays linear in the links.
  event::ChannelLinksChanged far{id, {}, {}};
  std::set<std::uint32_t> trimmed;
  std::set<std::uint32_t> links =
      message.links.empty() ? smallest_after_changes(channel.links, message.links_add,
                                                     message.links_remove, kMaxChannelLinks)
                            : smallest_after_changes(message.links, message.links_add,
                                                     message.links_remove, kMaxChannelLinks);
  // The set gets the room that the other sets leave in the connection's budget.
  const std::size_t elsewhere = state.link_entries - channel.links.size();
  while (!links.empty() && elsewhere + links.size() > kMaxLinkEntries) pop_largest(links);
  if (links != channel.links) {
    for (const std::uint32_t gone : channel.links) {
      if (!links.contains(gone)) unhold_link(state, gone, id);
    }
    for (const std::uint32_t added : links) {
      if (!channel.links.contains(added)) state.link_holders[added].insert(id);
    }
    state.link_entries = elsewhere + links.size();
    channel.links = std::move(links);
  }
  // Channels that list this one but are no longer listed by it lose the link.
  if (auto held = state.link_holders.find(id); held != state.link_holders.end()) {
    const std::vector<std::uint32_t> holders(held->second.begin(), held->second.end());
    for (const std::uint32_t holder : holders) {
      if (holder == id || channel.links.contains(holder)) continue;
      if (auto other = state.channels.find(holder); other != state.channels.end()) {
        if (other->second.links.erase(id) != 0) {
          --state.link_entries;
          far.unlinked.push_back(holder);
        }
      }
      unhold_link(state, id, holder);
    }
  }
  // Copied first: adding to the far side may trim this channel's own set. Once the budget has
  // no room for a far side, the larger links that still need one leave this set instead, so
  // that links stay symmetric.
  const std::vector<std::uint32_t> listed(channel.links.begin(), channel.links.end());
  bool room = true;
  for (const std::uint32_t target : listed) {
    if (target == id) continue;
    auto other = state.channels.find(target);
    if (other == state.channels.end() || other->second.links.contains(id)) continue;
    room = room && state.link_entries < kMaxLinkEntries;
    if (room) {
      add_link(state, other->second, id, far.linked, trimmed);
    } else if (channel.links.erase(target) != 0) {
      --state.link_entries;
      unhold_link(state, target, id);
    }
  }

  {
    event::ChannelUpdated updated{channel};
    MARVEK_EMIT(state, updated);
  }
  // The far side hears of the change as one delta; a channel whose set the trimming changed
  // otherwise is sent whole after it.
  if (!far.linked.empty() || !far.unlinked.empty()) MARVEK_EMIT(state, far);
  for (const std::uint32_t changed : trimmed) {
    if (changed == id) continue;
    if (auto other = state.channels.find(changed); other != state.channels.end()) {
      event::ChannelUpdated updated{other->second};
      MARVEK_EMIT(state, updated);
    }
  }
  if (state.capabilities) {
    if (auto info = proto::decode_channel_info(body)) {
      ConversationId conversation{};
      std::memcpy(conversation.data(), info->conversation.data(), conversation.size());
      state.channel_conversations[id] = conversation;
      if (state.synced) subscribe_channels(state, {id});
      event::ChannelInfoChanged changed{std::move(*info), id};
      MARVEK_EMIT(state, changed);
    }
  }
  if (budget_spent) co_return co_await notice_once(state, kBlobBudgetSpent);
  co_return Result<void, ConnectionError>{};
}

HandlerResult handle_channel_remove(ConnectionState& state, ByteView body) {
  auto message = proto::decode_control<proto::ChannelRemove>(body);
  if (!message) co_return fail(std::move(message).error());
  const std::uint32_t id = message->channel_id;
  if (auto found = state.channels.find(id); found != state.channels.end()) {
    state.blob_bytes -= found->second.description.size();
    state.link_entries -= found->second.links.size();
    for (const std::uint32_t linked : found->second.links) unhold_link(state, linked, id);
    state.channels.erase(found);
  }
  // Its mask stays: the server sends a channel's mask only when it differs from the last one it
  // sent this session for that id, also to a new channel that takes the id again. Only so many
  // stay, or a server that makes and removes channels without end would fill memory.
  if (state.permissions.size() > kMaxPermissionMasks) state.permissions.erase(id);
  // A channel that takes the id again brings its own conversation, and the subscriptions are
  // bounded: a removed channel's would in time leave no room for new channels.
  state.channel_conversations.erase(id);
  state.subscribed_channels.erase(id);
  // The channels that listed it lose the link, and the model hears of it as of any link change.
  event::ChannelLinksChanged far{id, {}, {}};
  if (auto held = state.link_holders.find(id); held != state.link_holders.end()) {
    for (const std::uint32_t holder : held->second) {
      if (auto other = state.channels.find(holder); other != state.channels.end()) {
        if (other->second.links.erase(id) != 0) {
          --state.link_entries;
          far.unlinked.push_back(holder);
        }
      }
    }
    state.link_holders.erase(held);
  }
  if (!far.unlinked.empty()) MARVEK_EMIT(state, far);
  event::ChannelRemoved removed{id};
  co_return co_await emit(state, removed);
}

HandlerResult handle_permission_query(ConnectionState& state, ByteView body) {
  auto message = proto::decode_control<proto::PermissionQuery>(body);
  if (!message) co_return fail(std::move(message).error());
  const bool flush = message->flush.value_or(false);
  if (flush) clear_permissions(state.permissions);
  if (message->channel_id && message->permissions &&
      state.channels.contains(*message->channel_id)) {
    state.permissions[*message->channel_id] = *message->permissions;
    event::PermissionsChanged changed{*message->channel_id, *message->permissions, flush};
    co_return co_await emit(state, changed);
  }
  if (flush) {
    event::PermissionsChanged changed{event::PermissionsChanged::kAllChannels, 0, true};
    co_return co_await emit(state, changed);
  }
  co_return Result<void, ConnectionError>{};
}

}  // namespace marvek::session::connection
