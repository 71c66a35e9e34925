#pragma once

// The Desktop's open dialog with the origin it acts for, the permissions editor it may hold,
// and the channel a creation prompt waits to see before it opens that channel's permissions.
// Each holds what the runtime-event application reads and writes of it.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "acl_handlers/editor_ui.hpp"
#include "core/admin.hpp"
#include "ui/kit/text/text_field.hpp"
#include "ui/ui.hpp"

namespace marvek::client::client {
struct ServerEntry;
}

namespace marvek::desktop::state {

class Desktop;

// What a menu, prompt or dialog is about: a user by session, a channel by id, or something that
// names neither (the server itself, a call, a picture).
struct OriginTarget {
  enum class Kind : std::uint8_t { Other = 0, User = 1, Channel = 2 };
  Kind kind = Kind::Other;
  std::uint32_t id = 0;
  static OriginTarget user(std::uint32_t session) { return {Kind::User, session}; }
  static OriginTarget channel(std::uint32_t channel) { return {Kind::Channel, channel}; }
  friend bool operator==(const OriginTarget&, const OriginTarget&) = default;
};

// Which server connection an action or a dialog acts for, and what it was shown: the saved
// server's key, the own user and the target with the stamps their records had, and the users,
// channels and conversations its commands may name. An action re-checks it just before it acts;
// a record whose stamp differs counts as another record under the same session or id.
struct ActionOrigin {
  using Stamped = std::pair<std::uint32_t, std::uint64_t>;
  std::string server_id;
  std::uint64_t generation = 0;
  std::string host;
  std::string username;
  std::uint16_t port = 0;
  std::optional<std::string> fingerprint;
  OriginTarget target;
  std::optional<std::uint64_t> target_stamp;  // none: the target's record was not found
  std::uint32_t own_session = 0;              // 0: unknown when captured
  std::uint64_t own_stamp = 0;
  std::vector<Stamped> users;     // ascending by session
  std::vector<Stamped> channels;  // ascending by id; only channels with a record
  std::vector<std::array<std::uint8_t, 16>> conversations;  // at most kMaxOriginConversations
  friend bool operator==(const ActionOrigin&, const ActionOrigin&) = default;
};
inline constexpr std::size_t kMaxOriginConversations = 128;
inline constexpr std::size_t kMaxOriginLinkedChannels = 125;

// The snapshot of a target on one server entry; what is missing is left out.
ActionOrigin capture_origin(const client::client::ServerEntry& entry, OriginTarget target = {});

// The row of the server entry the origin names while it is still the same connection,
// connected, with the same own user and the same target record.
std::optional<std::size_t> origin_is_current(const Desktop& desktop, const ActionOrigin& origin);

// Where the Desktop goes once a dialog lets it.
// A subject of the access table to draw attention to: a group by name or a person by account
// id, with the access kind of its cell.
struct AccessHighlight {
  std::variant<std::string, std::uint32_t> subject;
  std::uint8_t kind = 0;
  friend bool operator==(const AccessHighlight&, const AccessHighlight&) = default;
};

struct WaitingNavigation {
  std::string server_id;
  std::int32_t conversation = 0;
  std::optional<AccessHighlight> subject;  // highlighted once the editor has opened
  friend bool operator==(const WaitingNavigation&, const WaitingNavigation&) = default;
};

// A channel type the editor applies once its draft is loaded, with the type's password and the
// own user's registered account (none when the own user is not registered).
struct ChannelTypeRequest {
  core::admin::AccessMode mode = core::admin::AccessMode::Open;
  std::string password;
  std::optional<std::uint32_t> account;
};

// The permissions editor of one channel.
struct AclEditor {
  std::uint64_t generation = 0;
  core::admin::AclEditorModel model;
  bool detached = false;  // its connection has gone: it shows, but acts no more
  bool changed = false;
  bool busy = false;  // inputs disabled while an update is on its way
  bool saving = false;
  bool leave_after_reload = false;
  std::optional<ChannelTypeRequest> pending_channel_type;
  std::optional<WaitingNavigation> waiting_navigation;
  // View state that depends on the loaded draft.
  std::optional<std::uint64_t> selected_rule;
  std::optional<std::uint64_t> selected_group;
  std::optional<std::uint64_t> pending_lookup;
  std::string pending_lookup_text;
  // The highlighted subject fades from the first time the access table draws it.
  std::optional<AccessHighlight> highlight;
  std::optional<ui::Instant> highlight_painted;
  ui::Task<void> highlight_task;
  // The two reply time-outs have a slot each: an ACL reply disarms only the query's, so an
  // account lookup keeps its own.
  ui::Task<void> query_timeout;
  ui::Task<void> lookup_timeout;
  // Inputs, cursors, prompt and requests of the editor's handlers (acl_handlers/).
  acl_editor::EditorUi ui;
};

// The number of the editor's pending query, if it waits for one.
std::optional<std::uint64_t> pending_query(const AclEditor& editor);

namespace dialog {
struct UserInfo {
  std::size_t server_index = 0;
  std::uint32_t session = 0;
};
struct IdentityAlarm {
  std::size_t server_index = 0;
};
struct ServerInfo {
  std::size_t server_index = 0;
};
struct RegisteredUsers {
  std::size_t server_index = 0;
};
struct BanList {
  std::size_t server_index = 0;
};
struct ChannelPermissions {
  std::uint32_t channel = 0;
  std::unique_ptr<AclEditor> editor;
  std::size_t server_index = 0;
};
struct ChannelEdit {
  ui::Entity<ui::kit::TextField> name_input;
  ui::Entity<ui::kit::TextField> description_input;
  ui::Entity<ui::kit::TextField> position_input;
  ui::Entity<ui::kit::TextField> max_users_input;
  std::size_t server_index = 0;
  std::uint32_t channel = 0;
  // Why the last save was refused: a number the user changed does not parse.
  std::optional<std::string> error;
};
}  // namespace dialog

// The one modal dialog of the main window. `server_index` is a cache the origin check rewrites;
// the identity alarm carries no origin of its own (it stays empty).
struct Dialog {
  ActionOrigin origin;
  std::variant<dialog::UserInfo, dialog::IdentityAlarm, dialog::ServerInfo, dialog::RegisteredUsers,
               dialog::BanList, dialog::ChannelPermissions, dialog::ChannelEdit>
      kind;
};

// The open permissions editor whose origin is still current, with its server row.
struct CurrentEditor {
  AclEditor* editor = nullptr;
  std::size_t row = 0;
  std::uint32_t channel = 0;
};
std::optional<CurrentEditor> current_editor(Desktop& desktop);

// Re-checks the open dialog against its origin: a permissions editor whose connection has gone
// is detached, any other such dialog closed.
void revalidate_dialog_origin(Desktop& desktop);

// Waits for a channel the creation prompt asked for, to open its permissions once it exists.
struct PendingChannelOpen {
  ActionOrigin origin;
  std::string name;
  std::string password;               // handed on with the channel-type request
  std::optional<std::string> status;  // the server's status line when it was asked
  std::optional<std::uint32_t> found;
  std::chrono::steady_clock::time_point deadline;
  std::uint32_t parent = 0;
  bool rules_sent = false;  // the create command carried the type's rules: apply no type later
  core::admin::AccessMode mode = core::admin::AccessMode::Open;
};
inline constexpr auto kPendingChannelOpenLimit = std::chrono::seconds(15);

// Every ACL query or update takes the next number (process-wide).
std::uint64_t next_query_number();

}  // namespace marvek::desktop::state
