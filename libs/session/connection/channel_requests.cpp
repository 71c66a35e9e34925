/*
 * Turns user commands about channels, users and server lists into control messages for the server.
 * handle_channel_request picks the branch for the command, checks ids against the channels and
 * users in the ConnectionState, trims lists to client limits and hands the message to a proto send
 * function. Requests that name an unknown channel or user are mostly dropped in silence, while a
 * few refusals reach the user as a Notice event. The initial rules of a new channel are written as
 * raw protobuf bytes by the functions at the top.
 */
#include "session/connection/channel_requests.hpp"

#include <algorithm>

#include "base/unicode.hpp"
#include "core/message_text.hpp"
#include "legacy-html/lib.hpp"
#include "session/connection/capabilities.hpp"
#include "session/connection/emit.hpp"
#include "session/connection/server_texts.hpp"
#include "session/connection/voice_intents.hpp"
#include "session/proto/control.hpp"
#include "session/proto/send.hpp"
#include "session/proto/wire.hpp"

namespace marvek::session::proto {

namespace {

// Protobuf's base-128 form: seven bits per byte, lowest group first, with the top bit set on each
// byte but the last. 300 becomes AC 02, and 0 still writes one byte.
void put_varint(Bytes& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(value) | 0x80);
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

// A key holds the field number above three bits of wire type: 0 for a varint, 2 for bytes with a
// length in front. Field 4 with type 2 gives 0x22. The cast comes before the shift so that a large
// field number loses no high bits.
void put_key(Bytes& out, std::uint32_t field, std::uint32_t wire_type) {
  put_varint(out, (static_cast<std::uint64_t>(field) << 3) | wire_type);
}

}  // namespace

// Appends to a ChannelState that is already encoded, which protobuf allows because fields may
// follow in any order. Each length stands before its content, so the nesting is built from the
// inside out: entry, then sub, then the field on the channel state. Empty rules would still write
// the field, with length 0.
void append_channel_acl_extension(const std::vector<connection::AclEntry>& rules,
                                  Bytes& channel_state) {
  // Fields 1 to 5 of the extension are their defaults when creating, so only the rules go out.
  Bytes sub;
  for (const auto& rule : rules) {
    Bytes entry;
    // Flags and masks go out only when set. A rule with just apply_here and grant 4 becomes 08 01
    // 28 04, and sub receives 32 04 in front of it.
    if (rule.apply_here) {
      put_key(entry, 1, 0);
      put_varint(entry, 1);
    }
    if (rule.apply_subs) {
      put_key(entry, 2, 0);
      put_varint(entry, 1);
    }
    // Tests for presence and not for zero, so user id 0 is written, unlike a zero grant or deny.
    if (rule.user_id) {
      put_key(entry, 3, 0);
      put_varint(entry, *rule.user_id);
    }
    // An empty group is skipped like an absent one, so the empty strings that initial_acl_rules
    // fills in add no bytes.
    if (rule.group && !rule.group->empty()) {
      put_key(entry, 4, 2);
      put_varint(entry, rule.group->size());
      entry.insert(entry.end(), rule.group->begin(), rule.group->end());
    }
    if (rule.grant != 0) {
      put_key(entry, 5, 0);
      put_varint(entry, rule.grant);
    }
    if (rule.deny != 0) {
      put_key(entry, 6, 0);
      put_varint(entry, rule.deny);
    }
    put_key(sub, 6, 2);
    put_varint(sub, entry.size());
    sub.insert(sub.end(), entry.begin(), entry.end());
  }
  put_key(channel_state, 7200, 2);
  put_varint(channel_state, sub.size());
  channel_state.insert(channel_state.end(), sub.begin(), sub.end());
}

}  // namespace marvek::session::proto

namespace marvek::session::connection {

namespace {

// The byte limits act differently: a comment over its limit is refused with a notice, a reason is
// cut, and an access token is left out.
constexpr std::size_t kMaxCommentBytes = 262'144;
constexpr std::size_t kMaxReasonBytes = 1'024;
// Shared by the registered user edits and the ban entries. What lies beyond the limit is dropped
// without a notice.
constexpr std::size_t kMaxListEntries = 10'000;
constexpr std::size_t kMaxKnownIds = 256;
constexpr std::size_t kMaxKnownSessions = 64;
constexpr std::size_t kMaxBlobChannels = 64;
constexpr std::size_t kMaxTokens = 64;
constexpr std::size_t kMaxTokenBytes = 256;
constexpr std::size_t kMaxTargetSessions = 256;

// The limits come from the server's configuration, and an unset allow_html counts as false, the
// same reading as in html_allowed.
core::message_text::ServerLimits server_limits(const ConnectionState& state) {
  return {state.server_config.message_length, state.server_config.image_message_length,
          state.server_config.allow_html.value_or(false)};
}

bool html_allowed(const ConnectionState& state) {
  return state.server_config.allow_html.value_or(false);
}

// A UserState for the own user with the given fields.
proto::UserState own_user_state(const ConnectionState& state) {
  proto::UserState message;
  message.session = state.own_session;
  return message;
}

void write_user_state(ConnectionState& state, const proto::UserState& message) {
  proto::send_user_state(state, message, state.request_now());
}

// Not a coroutine: the event is built and boxed before anything is awaited. Callers pass
// literals or named strings, never a string temporary inside the co_await.
boost::asio::awaitable<Result<void, ConnectionError>> notice(ConnectionState& state,
                                                             std::string_view text) {
  return emit_event(state.events, event::Notice{std::string(text)});
}

// Queues the creation of a channel, or does nothing for an unknown parent or a bad name.
// `unsupported` reports the one refusal the user should hear of; the caller sends the notice,
// because this is no coroutine and cannot wait.
void create_channel(ConnectionState& state, const command::CreateChannel& c, bool& unsupported) {
  if (!state.channels.contains(c.parent) || !is_valid_channel_name(c.name)) return;
  proto::ChannelState message;
  message.parent = c.parent;
  message.name = c.name;
  message.temporary = c.temporary;
  // Checked before anything is queued, so a channel meant to have rules is not created without
  // them.
  if (!c.initial_acl.empty() && !has_hidden_channels_capability(state.capabilities)) {
    unsupported = true;
    return;
  }
  // The extension is appended to finished bytes, so this message is encoded here and not passed to
  // proto::send_channel_state. That is why the send rate update and the push to `outgoing` also
  // stand in this function.
  Bytes body = proto::encode_channel_state(message);
  if (!c.initial_acl.empty()) {
    proto::append_channel_acl_extension(initial_acl_rules(c.initial_acl), body);
  }
  state.send_rate.update(state.request_now());
  state.outgoing.push_back(
      {proto::type_number(proto::ControlMessageType::ChannelState), std::move(body)});
}

// An unknown channel or an invalid new name drops the whole edit, whereas an unusable new parent
// costs only the move.
void edit_channel(ConnectionState& state, const command::EditChannel& c) {
  if (!state.channels.contains(c.channel)) return;
  if (c.name && !is_valid_channel_name(*c.name)) return;
  proto::ChannelState message;
  message.channel_id = c.channel;
  message.name = c.name;
  message.description = prepare_description(c.description, html_allowed(state));
  // A channel cannot be its own parent. In that case, or with an unknown parent, the field stays
  // unset and the other changes still go out.
  if (c.new_parent && *c.new_parent != c.channel && state.channels.contains(*c.new_parent)) {
    message.parent = c.new_parent;
  }
  message.position = c.position;
  message.max_users = c.max_users;
  proto::send_channel_state(state, message, state.request_now());
}

// Kick and Ban become a UserRemove, the other kinds a UserState with the one field they change.
// The reason is used only for the removals.
void send_user_action(ConnectionState& state, const command::UserAction& c) {
  if (!state.users.contains(c.session)) return;
  std::optional<std::string> reason;
  // Cutting at a character boundary can leave slightly less than 1024 bytes, but does not split a
  // UTF-8 character.
  if (c.reason) reason = std::string(cut_at_char_boundary(*c.reason, kMaxReasonBytes));
  const auto remove = [&](bool ban) {
    proto::UserRemove message;
    message.session = c.session;
    message.reason = reason;
    message.ban = ban;
    proto::send_user_remove(state, message);
  };
  proto::UserState message;
  message.session = c.session;
  // The visitor is compiled once per kind, and `if constexpr` is needed because members such as
  // `on` or `channel` exist only in some of them. A new kind lands in the last branch and would
  // send a UserState with nothing but the session until it gets a line there.
  std::visit(
      [&]<class K>(const K& kind) {
        if constexpr (std::is_same_v<K, user_action::Kick>) {
          remove(false);
        } else if constexpr (std::is_same_v<K, user_action::Ban>) {
          remove(true);
        } else {
          if constexpr (std::is_same_v<K, user_action::Mute>) message.mute = kind.on;
          if constexpr (std::is_same_v<K, user_action::Deafen>) message.deaf = kind.on;
          if constexpr (std::is_same_v<K, user_action::PrioritySpeaker>) {
            message.priority_speaker = kind.on;
          }
          if constexpr (std::is_same_v<K, user_action::Move>) message.channel_id = kind.channel;
          // In the Mumble protocol a client asks for registration by sending user id 0;
          // RegisterSelf does the same for the own user.
          if constexpr (std::is_same_v<K, user_action::Register>) message.user_id = 0;
          // Set but empty, which clears the value. An unset field would mean no change.
          if constexpr (std::is_same_v<K, user_action::ResetComment>) message.comment = "";
          if constexpr (std::is_same_v<K, user_action::ResetAvatar>) message.texture = Bytes{};
          write_user_state(state, message);
        }
      },
      c.kind);
}

// Shared by RegisterVoiceTarget and SubmitVoiceTarget. The id is not checked here, so callers must
// test its range first.
void voice_target(ConnectionState& state, std::uint32_t id,
                  const std::vector<VoiceTargetEntry>& targets) {
  proto::VoiceTarget message;
  message.id = id;
  message.targets = voice_target_entries(targets);
  proto::send_voice_target(state, message);
}

}  // namespace

bool is_valid_channel_name(std::string_view name) {
  // Counts bytes and not characters, so a name with many non-ASCII letters reaches the limit
  // sooner.
  if (name.size() > kMaxNameBytes) return false;
  // Refuses empty and blank names. Leading white space is only skipped for this test: " a" passes
  // and is sent with its space.
  if (unicode::trim_start_white_space(name).empty()) return false;
  for (std::size_t pos = 0; pos < name.size();) {
    const auto decoded = unicode::decode(name, pos);
    if (unicode::is_control(decoded.scalar)) return false;
    // Steps over whole characters, so the bytes inside a multi-byte one are not examined by
    // themselves. The loop ends only because decode reports at least one byte.
    pos += decoded.size;
  }
  return true;
}

// Keeps order and duplicates: {5, 9, 5} with only channel 5 known gives {5, 5}. The limit counts
// ids that were kept, so unknown ones in front do not use up room.
std::vector<std::uint32_t> retain_known_channels_up_to(const std::vector<std::uint32_t>& ids,
                                                       const ChannelMap& channels,
                                                       std::size_t limit) {
  std::vector<std::uint32_t> kept;
  for (const std::uint32_t id : ids) {
    if (kept.size() >= limit) break;
    if (channels.contains(id)) kept.push_back(id);
  }
  return kept;
}

std::vector<std::uint32_t> retain_known_channels(const std::vector<std::uint32_t>& ids,
                                                 const ChannelMap& channels) {
  return retain_known_channels_up_to(ids, channels, kMaxKnownIds);
}

// Follows the same rules as the channel lists, with room for 64 sessions.
std::vector<std::uint32_t> retain_known_sessions(const std::vector<std::uint32_t>& sessions,
                                                 const UserMap& users) {
  std::vector<std::uint32_t> kept;
  for (const std::uint32_t session : sessions) {
    if (kept.size() >= kMaxKnownSessions) break;
    if (users.contains(session)) kept.push_back(session);
  }
  return kept;
}

std::vector<std::string> access_tokens(const std::vector<std::string>& tokens) {
  std::vector<std::string> kept;
  for (const auto& token : tokens) {
    if (kept.size() >= kMaxTokens) break;
    // A token that is too long is left out and not cut, since a shortened token would be a
    // different one. Skipped tokens do not count towards the 64.
    if (!token.empty() && token.size() <= kMaxTokenBytes) kept.push_back(token);
  }
  return kept;
}

std::vector<proto::User> registered_user_edits(const std::vector<RegisteredUserEdit>& edits) {
  std::vector<proto::User> users;
  for (const auto& edit : edits) {
    if (users.size() >= kMaxListEntries) break;
    proto::User user;
    user.user_id = edit.user_id;
    user.name = edit.name;
    users.push_back(std::move(user));
  }
  return users;
}

// Keeps the first 10,000 entries in order; a longer list loses its end. An empty input gives an
// empty list.
std::vector<proto::BanEntry> ban_entries(const std::vector<BanEntry>& bans) {
  const std::size_t n = std::min(bans.size(), kMaxListEntries);
  return {bans.begin(), bans.begin() + static_cast<std::ptrdiff_t>(n)};
}

// Converts at most 32 entries. Each becomes one target, including an entry with neither a channel
// nor sessions, so positions match the input.
std::vector<proto::Target> voice_target_entries(const std::vector<VoiceTargetEntry>& entries) {
  std::vector<proto::Target> targets;
  for (const auto& entry : entries) {
    if (targets.size() >= 32) break;
    proto::Target target;
    // An entry addresses either a channel or sessions. When a channel is set, the sessions of that
    // entry are ignored.
    if (entry.channel) {
      target.channel_id = entry.channel;
      target.links = entry.links;
      target.children = entry.children;
      target.group = entry.group;
    } else {
      const std::size_t n = std::min(entry.sessions.size(), kMaxTargetSessions);
      target.session.assign(entry.sessions.begin(),
                            entry.sessions.begin() + static_cast<std::ptrdiff_t>(n));
    }
    targets.push_back(std::move(target));
  }
  return targets;
}

// Works on a copy, so the command's own rules stay as they were, and gives each rule without a
// group an empty one.
std::vector<AclEntry> initial_acl_rules(const std::vector<AclEntry>& rules) {
  std::vector<AclEntry> out = rules;
  for (auto& rule : out) {
    if (!rule.group) rule.group = std::string();
  }
  return out;
}

// Tries the command types one after the other and runs the single branch that matches. Success
// says only that nothing failed here: a request dropped for an unknown id, or a command type with
// no branch, also ends in an empty result. An error can come only from sending a notice.
boost::asio::awaitable<Result<void, ConnectionError>> handle_channel_request(
    ConnectionState& state, SessionCommand& command) {
  auto& value = command.value;
  if (const auto* c = std::get_if<command::JoinChannel>(&value)) {
    if (state.channels.contains(c->channel)) {
      auto message = own_user_state(state);
      message.channel_id = c->channel;
      write_user_state(state, message);
    }
  } else if (const auto* create_channel_command = std::get_if<command::CreateChannel>(&value)) {
    bool unsupported = false;
    create_channel(state, *create_channel_command, unsupported);
    if (unsupported) co_return co_await notice(state, kChannelTypeUnsupported);
  } else if (const auto* edit_channel_command = std::get_if<command::EditChannel>(&value)) {
    edit_channel(state, *edit_channel_command);
  } else if (const auto* remove_channel = std::get_if<command::RemoveChannel>(&value)) {
    // Channel 0 is the root of a Mumble server and cannot be removed, so that request is dropped
    // before it is sent.
    if (remove_channel->channel != 0 && state.channels.contains(remove_channel->channel)) {
      proto::send_channel_remove(state, proto::ChannelRemove{remove_channel->channel});
    }
  } else if (const auto* link_channels = std::get_if<command::LinkChannels>(&value)) {
    proto::ChannelState message;
    message.channel_id = link_channels->channel;
    // Each list is filtered separately and holds at most 256 known ids.
    message.links_add = retain_known_channels(link_channels->add, state.channels);
    message.links_remove = retain_known_channels(link_channels->remove, state.channels);
    proto::send_channel_state(state, message, state.request_now());
  } else if (const auto* listen_to_channel = std::get_if<command::ListenToChannel>(&value)) {
    if (state.channels.contains(listen_to_channel->channel)) {
      auto message = own_user_state(state);
      (listen_to_channel->listen ? message.listening_channel_add : message.listening_channel_remove)
          .push_back(listen_to_channel->channel);
      write_user_state(state, message);
    }
  } else if (const auto* set_self_mute_deaf_command =
                 std::get_if<command::SetSelfMuteDeaf>(&value)) {
    set_self_mute_deaf(state, set_self_mute_deaf_command->mute, set_self_mute_deaf_command->deaf);
  } else if (const auto* set_comment = std::get_if<command::SetComment>(&value)) {
    // Tests the raw text first, so an oversized comment is refused before the HTML conversion has
    // to process it.
    if (set_comment->text.size() > kMaxCommentBytes) {
      co_return co_await notice(state, "Comment exceeds the 256 KiB client limit.");
    }
    std::string text =
        html_allowed(state) ? legacy_html::to_html(set_comment->text) : set_comment->text;
    // Measured after the conversion, because the converted text is what goes out and markup can
    // make it longer than what the user typed.
    if (auto checked = core::message_text::check_length(server_limits(state), text); !checked) {
      const std::string refusal = "Comment refused: " + checked.error().message();
      co_return co_await notice(state, refusal);
    }
    auto message = own_user_state(state);
    message.comment = std::move(text);
    write_user_state(state, message);
  } else if (const auto* set_avatar = std::get_if<command::SetAvatar>(&value)) {
    // The smaller limit wins, and a server limit of 0 counts as none. A server value of 500000 is
    // used as it is, while 0 or 2000000 leaves the client's own limit in force.
    const std::uint32_t server_limit = state.server_config.image_message_length;
    const std::size_t limit =
        server_limit >= 1 && server_limit < kMaxAvatarBytes ? server_limit : kMaxAvatarBytes;
    if (set_avatar->image.size() > limit) {
      // Names the server as the cause only when its limit is the one that applied. Where both
      // limits are equal, the server's is named.
      const std::string text =
          server_limit >= 1 && server_limit <= kMaxAvatarBytes
              ? "Avatar exceeds this server's " + std::to_string(server_limit) + "-byte limit."
              : "Avatar exceeds the 1024 KiB client limit.";
      co_return co_await notice(state, text);
    }
    auto message = own_user_state(state);
    message.texture = set_avatar->image;
    write_user_state(state, message);
  } else if (std::holds_alternative<command::RegisterSelf>(value)) {
    auto message = own_user_state(state);
    message.user_id = 0;
    write_user_state(state, message);
  } else if (const auto* set_access_tokens = std::get_if<command::SetAccessTokens>(&value)) {
    // Sent in the running session with nothing but the tokens filled in. An empty token list is
    // sent as well.
    proto::Authenticate message;
    message.tokens = access_tokens(set_access_tokens->tokens);
    proto::send_authenticate(state, message);
  } else if (const auto* user_action_command = std::get_if<command::UserAction>(&value)) {
    send_user_action(state, *user_action_command);
  } else if (const auto* query_permissions = std::get_if<command::QueryPermissions>(&value)) {
    if (state.channels.contains(query_permissions->channel)) {
      proto::PermissionQuery message;
      message.channel_id = query_permissions->channel;
      proto::send_permission_query(state, message);
    }
  } else if (const auto* request_blobs = std::get_if<command::RequestBlobs>(&value)) {
    proto::RequestBlob message;
    message.session_texture = retain_known_sessions(request_blobs->avatar_sessions, state.users);
    message.session_comment = retain_known_sessions(request_blobs->comment_sessions, state.users);
    message.channel_description = retain_known_channels_up_to(request_blobs->description_channels,
                                                              state.channels, kMaxBlobChannels);
    // If nothing is left after the filters there is nothing to ask for, and no message goes out.
    if (!message.session_texture.empty() || !message.session_comment.empty() ||
        !message.channel_description.empty()) {
      proto::send_request_blob(state, message);
    }
  } else if (const auto* request_user_stats = std::get_if<command::RequestUserStats>(&value)) {
    if (state.users.contains(request_user_stats->session)) {
      proto::UserStats message;
      message.session = request_user_stats->session;
      message.stats_only = false;
      proto::send_user_stats(state, message);
    }
  } else if (const auto* register_voice_target =
                 std::get_if<command::RegisterVoiceTarget>(&value)) {
    // Mumble uses target 0 for normal speech, so ids that can be registered start at 1.
    if (register_voice_target->target_id >= 1 &&
        register_voice_target->target_id <= kMaxVoiceTargetId) {
      voice_target(state, register_voice_target->target_id, register_voice_target->targets);
    }
  } else if (const auto* submit_voice_target = std::get_if<command::SubmitVoiceTarget>(&value)) {
    if (submit_voice_target->target_id >= 1 &&
        submit_voice_target->target_id <= kMaxVoiceTargetId) {
      // The definition goes out before the target is selected, so the id is not chosen ahead of
      // the message that tells the server what it stands for.
      voice_target(state, submit_voice_target->target_id, submit_voice_target->targets);
      select_voice_target(state, submit_voice_target->revision, submit_voice_target->target_id);
    }
  } else if (const auto* run_context_action = std::get_if<command::RunContextAction>(&value)) {
    if (state.context_actions.contains(run_context_action->action)) {
      proto::ContextAction message;
      message.session = run_context_action->session;
      message.channel_id = run_context_action->channel;
      message.action = run_context_action->action;
      proto::send_context_action(state, message);
    }
  } else if (std::holds_alternative<command::QueryRegisteredUsers>(value)) {
    // A UserList without entries is the query itself. UpdateRegisteredUsers with no edits
    // therefore produces the same message as this branch.
    proto::send_user_list(state, proto::UserList{});
  } else if (const auto* update_registered_users =
                 std::get_if<command::UpdateRegisteredUsers>(&value)) {
    proto::send_user_list(state,
                          proto::UserList{registered_user_edits(update_registered_users->edits)});
  } else if (std::holds_alternative<command::QueryBanList>(value)) {
    proto::BanList message;
    message.query = true;
    proto::send_ban_list(state, message);
  } else if (const auto* update_ban_list = std::get_if<command::UpdateBanList>(&value)) {
    proto::BanList message;
    message.bans = ban_entries(update_ban_list->bans);
    // Bans have an explicit flag, so an update with an empty list remains an update and is not
    // taken for a query.
    message.query = false;
    proto::send_ban_list(state, message);
  }
  co_return Result<void, ConnectionError>{};
}

}  // namespace marvek::session::connection
