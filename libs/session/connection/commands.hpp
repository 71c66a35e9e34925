/*
 * Gathers plain value structs into one variant and wraps it in SessionCommand, so that a caller
 * builds one alternative and hands it over as a single type. Scoped holds a further command behind
 * a pointer, which makes Scoped, the variant and SessionCommand move-only. Code that cares about
 * what runs goes through effective() and not value, since value may be the wrapper. The helper
 * structs compare member by member; the command structs define no equality.
 */
#pragma once

// SessionCommand: what the desktop and the client runtime ask one server connection to do, one
// variant per command in the fixed order. Commands are consumed once and never serialised;
// their outcomes come back only as session events.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/bytes.hpp"
#include "session/connection/events.hpp"
#include "session/identity/requests.hpp"
#include "session/proto/extension_request.hpp"

namespace marvek::session::connection {

// What an action may touch, each user and channel with the stamp the desktop saw.
struct ScopeSnapshot {
  // None is 2 and not 0, so a zeroed Target would mean user 0; the initialiser of kind is what
  // makes a fresh Target empty.
  enum class TargetKind : std::uint32_t { User = 0, Channel = 1, None = 2 };
  struct Target {
    TargetKind kind = TargetKind::None;
    std::uint32_t id = 0;
    std::uint64_t stamp = 0;
    friend bool operator==(const Target&, const Target&) = default;
  };
  // entries() gives the sum to hold against this: 100 users and 28 channels already fill it.
  static constexpr std::size_t kMaxEntries = 128;  // the four lists together

  // Id first, then stamp. std::pair converts between integer widths, so a swapped pair still
  // compiles and cuts the stamp to 32 bits.
  std::vector<std::pair<std::uint32_t, std::uint64_t>> users;
  std::vector<std::pair<std::uint32_t, std::uint64_t>> channels;
  std::vector<ConversationId> conversations;
  std::vector<identity::Key16> identity_keys;
  Target target;
  std::uint32_t own_session = 0;
  std::uint64_t own_stamp = 0;

  // Counts list elements, duplicates included. The target and the own session are left out: two
  // users, one channel and one key give 4 even with a target set.
  std::size_t entries() const noexcept {
    return users.size() + channels.size() + conversations.size() + identity_keys.size();
  }
  // The lists compare in order, so the same users collected in another order make an unequal
  // snapshot.
  friend bool operator==(const ScopeSnapshot&, const ScopeSnapshot&) = default;
};

// A default entry names neither group nor user, has grant and deny at 0 and applies both here and
// to subs.
struct AclEntry {
  std::optional<std::string> group;
  std::optional<std::uint32_t> user_id;
  std::uint32_t grant = 0;
  std::uint32_t deny = 0;
  bool apply_here = true;
  bool apply_subs = true;
  bool inherited = false;
  friend bool operator==(const AclEntry&, const AclEntry&) = default;
};

struct AclGroup {
  std::string name;
  bool inherited = false;
  bool inherit = true;
  bool inheritable = true;
  std::vector<std::uint32_t> added;
  std::vector<std::uint32_t> removed;
  std::vector<std::uint32_t> inherited_members;
  friend bool operator==(const AclGroup&, const AclGroup&) = default;
};

namespace user_action {
// Carries no data: the alternative alone names the action, the reason sits in UserAction, and two
// Kicks always compare equal.
struct Kick {
  friend bool operator==(const Kick&, const Kick&) = default;
};
struct Ban {
  friend bool operator==(const Ban&, const Ban&) = default;
};
struct Mute {
  bool on = false;
  friend bool operator==(const Mute&, const Mute&) = default;
};
struct Deafen {
  bool on = false;
  friend bool operator==(const Deafen&, const Deafen&) = default;
};
struct PrioritySpeaker {
  bool on = false;
  friend bool operator==(const PrioritySpeaker&, const PrioritySpeaker&) = default;
};
struct Move {
  std::uint32_t channel = 0;
  friend bool operator==(const Move&, const Move&) = default;
};
struct Register {
  friend bool operator==(const Register&, const Register&) = default;
};
struct ResetComment {
  friend bool operator==(const ResetComment&, const ResetComment&) = default;
};
struct ResetAvatar {
  friend bool operator==(const ResetAvatar&, const ResetAvatar&) = default;
};
}  // namespace user_action
using UserActionKind =
    std::variant<user_action::Kick, user_action::Ban, user_action::Mute, user_action::Deafen,
                 user_action::PrioritySpeaker, user_action::Move, user_action::Register,
                 user_action::ResetComment, user_action::ResetAvatar>;

// A default edit has no name and so asks to unregister user 0. Set name whenever the account is to
// stay; an empty string is not the same as none.
struct RegisteredUserEdit {
  std::uint32_t user_id = 0;
  std::optional<std::string> name;  // none: unregister
  std::optional<std::string> last_seen;
  friend bool operator==(const RegisteredUserEdit&, const RegisteredUserEdit&) = default;
};

using BanEntry = proto::BanEntry;

// Either some users (by session) or one channel, with the Mumble target's options.
struct VoiceTargetEntry {
  std::vector<std::uint32_t> sessions;
  std::optional<std::uint32_t> channel;
  std::optional<std::string> group;
  bool links = false;
  bool children = false;
  friend bool operator==(const VoiceTargetEntry&, const VoiceTargetEntry&) = default;
};

struct ServerLimits {
  std::uint64_t message_length = 0;
  std::uint64_t image_message_length = 0;
  bool allow_html = false;
  friend bool operator==(const ServerLimits&, const ServerLimits&) = default;
};

struct SessionCommand;

namespace command {

// The inner command, boxed; a Scoped inner command is refused by admission.
struct Scoped {
  ScopeSnapshot snapshot;
  // A pointer because a command cannot hold itself by value. It can be null, and effective() then
  // returns the wrapper.
  std::unique_ptr<SessionCommand> inner;
};
struct JoinChannel {
  std::uint32_t channel = 0;
};
struct CreateChannel {
  std::string name;
  std::vector<AclEntry> initial_acl;
  std::uint32_t parent = 0;
  bool temporary = false;
};
// The optionals tell a field that was not given from one given as empty or 0: new_parent 0 names
// Mumble's root channel, none names no parent at all. channel is the one being edited.
struct EditChannel {
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::int32_t> position;
  std::optional<std::uint32_t> max_users;
  std::optional<std::uint32_t> new_parent;
  std::uint32_t channel = 0;
};
struct RemoveChannel {
  std::uint32_t channel = 0;
};
struct LinkChannels {
  std::vector<std::uint32_t> add;
  std::vector<std::uint32_t> remove;
  std::uint32_t channel = 0;
};
struct ListenToChannel {
  std::uint32_t channel = 0;
  bool listen = false;
};
struct SendTextMessage {
  std::optional<std::uint64_t> recipient_stamp;
  std::string text;
  MessageTarget target;
};
struct SendRichMessage {
  std::optional<std::uint64_t> recipient_stamp;
  std::vector<std::string> parts;
  MessageTarget target;
};
struct SendPreviewMessage {
  std::optional<std::uint64_t> recipient_stamp;
  ScopeSnapshot scope;
  std::string body;
  ServerLimits limits;
  // request_client_id returns this field as it stands, so the builder must replace the default 0.
  std::uint64_t local_id = 0;  // non-zero
  MessageTarget target;
};
// Both states travel together: a caller who only wants to mute must fill in the current deaf state
// too, or the default false goes along with it.
struct SetSelfMuteDeaf {
  bool mute = false;
  bool deaf = false;
};
struct SetRelayOnly {
  bool enabled = false;
};
struct SetComment {
  std::string text;
};
struct SetAvatar {
  Bytes image;
};
struct RegisterSelf {};
struct SetAccessTokens {
  std::vector<std::string> tokens;
};
// kind defaults to its first alternative, Kick, and session to 0, so set both before handing the
// action on.
struct UserAction {
  std::optional<std::string> reason;
  UserActionKind kind;
  std::uint32_t session = 0;
};
struct QueryPermissions {
  std::uint32_t channel = 0;
};
struct RequestBlobs {
  std::vector<std::uint32_t> avatar_sessions;
  std::vector<std::uint32_t> comment_sessions;
  std::vector<std::uint32_t> description_channels;
};
struct RequestUserStats {
  std::uint32_t session = 0;
};
struct RegisterVoiceTarget {
  std::vector<VoiceTargetEntry> targets;
  std::uint32_t target_id = 0;
};
struct SubmitVoiceTarget {
  std::vector<VoiceTargetEntry> targets;
  std::uint64_t revision = 0;  // 0: not drawn yet
  std::uint32_t target_id = 0;
};
struct SelectVoiceTarget {
  std::uint32_t target_id = 0;
};
// Tells two submissions for the same target apart: revisions 4 and 5 of target 2 are {4, 2} and
// {5, 2}, while SelectVoiceTarget has just the 2.
struct SelectVoiceTargetRevision {
  std::uint64_t revision = 0;
  std::uint32_t target_id = 0;
};
struct RunContextAction {
  std::string action;
  std::optional<std::uint32_t> session;
  std::optional<std::uint32_t> channel;
};
struct QueryRegisteredUsers {};
struct UpdateRegisteredUsers {
  std::vector<RegisteredUserEdit> edits;
};
struct QueryBanList {};
struct UpdateBanList {
  std::vector<BanEntry> bans;
};
struct QueryAcl {
  std::uint32_t channel = 0;
};
struct QueryAclTracked {
  std::uint64_t query = 0;
  std::uint32_t channel = 0;
};
// Keep the order of rules, as Mumble applies a channel's entries in turn. inherit_acls starts
// true, so switching inheritance off takes an explicit false.
struct SaveAcl {
  std::vector<AclGroup> groups;
  std::vector<AclEntry> rules;
  std::uint32_t channel = 0;
  bool inherit_acls = true;
};
struct LookupUserIds {
  std::vector<std::uint32_t> user_ids;
};
struct LookupUserNames {
  std::vector<std::string> names;
};
struct LookupAccount {
  std::string name;
  std::uint64_t query = 0;
  std::uint32_t channel = 0;
};
struct MarkChannelRead {
  std::uint64_t position = 0;
  std::uint32_t channel = 0;
};
struct ExtensionRequest {
  proto::ExtensionRequest request;
};
struct IdentityRequest {
  identity::IdentityRequest request;
};
struct EndToEndRequest {
  identity::EndToEndRequest request;
};
struct SendVoiceFrame {
  Bytes opus;
  std::uint64_t frame_number = 0;
  float first = 0;
  float second = 1.0F;
  bool terminator = false;
  std::uint32_t target_id = 0;
};
struct SendPluginData {
  std::vector<std::pair<std::uint32_t, std::uint64_t>> receivers;  // session, stamp
  std::string data_id;
  Bytes data;
  std::uint64_t request = 0;
};
struct SetPluginDataEnabled {
  bool enabled = false;
};
// For the server's task between sessions: end it, or reconnect without waiting out the delay.
// A connection ignores both.
struct StopServerTask {};
struct ReconnectNow {};

using Variant = std::variant<
    Scoped, JoinChannel, CreateChannel, EditChannel, RemoveChannel, LinkChannels, ListenToChannel,
    SendTextMessage, SendRichMessage, SendPreviewMessage, SetSelfMuteDeaf, SetRelayOnly, SetComment,
    SetAvatar, RegisterSelf, SetAccessTokens, UserAction, QueryPermissions, RequestBlobs,
    RequestUserStats, RegisterVoiceTarget, SubmitVoiceTarget, SelectVoiceTarget,
    SelectVoiceTargetRevision, RunContextAction, QueryRegisteredUsers, UpdateRegisteredUsers,
    QueryBanList, UpdateBanList, QueryAcl, QueryAclTracked, SaveAcl, LookupUserIds, LookupUserNames,
    LookupAccount, MarkChannelRead, ExtensionRequest, IdentityRequest, EndToEndRequest,
    SendVoiceFrame, SendPluginData, SetPluginDataEnabled, StopServerTask, ReconnectNow>;

}  // namespace command

// Has no default constructor, since declaring the one below removes it: a command starts from a
// concrete alternative.
struct SessionCommand {
  command::Variant value;

  // Converts from whatever the variant accepts, so command::JoinChannel{7} can be passed where a
  // SessionCommand is expected; other types are turned away at overload resolution.
  template <class T>
  requires std::is_constructible_v<command::Variant, T&&> SessionCommand(
      T&& v)  // NOLINT(google-explicit-constructor)
      : value(std::forward<T>(v)) {}

  // The command that runs: the inner one of a Scoped command, else this one.
  const SessionCommand& effective() const noexcept {
    // Unwraps one level: a Scoped inside a Scoped comes back as that inner Scoped. The reference
    // points at this command or into it, so it must not outlive it.
    if (const auto* scoped = std::get_if<command::Scoped>(&value); scoped && scoped->inner) {
      return *scoped->inner;
    }
    return *this;
  }
};

inline constexpr std::size_t kSessionCommandKinds = std::variant_size_v<command::Variant>;
// Adding or removing an alternative stops the build here until the number follows; swapping two
// keeps 44 and passes.
static_assert(kSessionCommandKinds == 44);

// The local message id of a SendPreviewMessage, also inside Scoped; none for every other command.
std::optional<std::uint64_t> request_client_id(const SessionCommand& command) noexcept;

// Wraps a command in an action scope. Out of line: the wrapping instantiates the whole command
// variant's moves, which every includer would otherwise compile.
SessionCommand scoped(ScopeSnapshot snapshot, SessionCommand inner);

}  // namespace marvek::session::connection
