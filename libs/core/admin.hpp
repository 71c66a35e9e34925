#pragma once

// The ACL editor's model: a draft of one channel's rules and groups in which every row keeps a
// stable id and every change stays within the editor's limits; the request → reply → status
// exchange with the server that loads, checks, saves and confirms it; and the simple access
// modes (channel types) set through the access table.

#include <boost/describe.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "core/access.hpp"
#include "core/acl.hpp"

namespace marvek::core::admin {

class AdminError {
 public:
  enum class Kind : std::uint8_t {
    TooManyRules,
    TooManyGroups,
    GroupName,
    DuplicateGroup,
    Password,
    AdvancedRules,
    PasswordMissing,
    AclTooLarge,
    DuplicateServerGroups,
  };

  static AdminError too_many_rules() { return AdminError(Kind::TooManyRules); }
  static AdminError too_many_groups() { return AdminError(Kind::TooManyGroups); }
  static AdminError group_name() { return AdminError(Kind::GroupName); }
  static AdminError duplicate_group() { return AdminError(Kind::DuplicateGroup); }
  static AdminError password() { return AdminError(Kind::Password); }
  static AdminError advanced_rules() { return AdminError(Kind::AdvancedRules); }
  static AdminError password_missing() { return AdminError(Kind::PasswordMissing); }
  static AdminError acl_too_large() { return AdminError(Kind::AclTooLarge); }
  static AdminError duplicate_server_groups() { return AdminError(Kind::DuplicateServerGroups); }

  Kind kind() const noexcept { return kind_; }
  std::string message() const;
  std::string debug() const;

  friend bool operator==(const AdminError&, const AdminError&) = default;

 private:
  explicit AdminError(Kind kind) : kind_(kind) {}
  Kind kind_;
};

struct AclRuleRow : AclRule {
  std::uint64_t row_id = 0;
  friend bool operator==(const AclRuleRow&, const AclRuleRow&) = default;
};
BOOST_DESCRIBE_STRUCT(AclRuleRow, (AclRule), (row_id))

struct AclGroupRow : AclGroup {
  std::uint64_t row_id = 0;
  friend bool operator==(const AclGroupRow&, const AclGroupRow&) = default;
};
BOOST_DESCRIBE_STRUCT(AclGroupRow, (AclGroup), (row_id))

// Rules and groups share one row id counter, which only grows, also across reloads.
struct AclDraft {
  AclSnapshot base;  // as last loaded; its channel is the draft's
  std::vector<AclRuleRow> rules;
  std::vector<AclGroupRow> groups;
  std::uint64_t next_row_id = 1;
  bool inherit_acls = true;
  friend bool operator==(const AclDraft&, const AclDraft&) = default;
};

// Hands out the next row id; stops the program should the counter ever be exhausted.
std::uint64_t take_row_id(AclDraft& draft);

// A new draft filled from the snapshot, row ids from 1.
AclDraft new_draft(AclSnapshot snapshot);

// The channel password lives in two local rules: a deny of Enter, Speak, Link channel, Whisper
// and Text message (with or without Traverse) to "all", and the same grant to the access-token
// group "#" + password.
inline constexpr std::uint32_t kPasswordBits = 0x38E;
inline constexpr std::uint32_t kPasswordBitsNoTraverse = 0x38C;
bool is_password_rule(const AclRule& rule);
bool is_everyone_deny_rule(const AclRule& rule);
bool has_password_rule(const AclDraft& draft);

// Operations that fail leave the draft unchanged.
Result<std::uint64_t, AdminError> add_rule(AclDraft& draft);
Result<std::uint64_t, AdminError> add_group(AclDraft& draft, std::string_view name);
// Swaps a local rule with its neighbour; never across an inherited rule.
bool move_rule(AclDraft& draft, std::uint64_t row_id, bool toward_end);
bool remove_rule(AclDraft& draft, std::uint64_t row_id);
// A local group goes; an inherited one keeps its row and loses its local overrides.
bool remove_group(AclDraft& draft, std::uint64_t row_id);
// An empty password removes the password rules.
Result<void, AdminError> set_password(AclDraft& draft, std::string_view password);
bool is_modified(const AclDraft& draft);
AclSnapshot snapshot_rules(const AclDraft& draft);
void reset_from_snapshot(AclDraft& draft, AclSnapshot snapshot);
// Whether the ACL names the user as an admin: in the "admin" group, or through a local rule
// granting Write ACL to the user or to the user's certificate hash.
bool is_admin_member(const AclSnapshot& snapshot, bool registered, std::uint32_t user_id,
                     std::string_view certificate_hash);

// The exchange with the server.

enum class AclRequestMode : std::uint8_t {
  Load = 0,
  Reload = 1,
  SaveCheck = 2,
  Verify = 3,
  None = 255,
};

// A reply as the server connection delivers it: the ACL it reported (its channel id included),
// or an error text.
struct AclReply {
  std::uint64_t request_id = 0;
  std::variant<AclSnapshot, std::string> acl;
};

struct AclEditorModel {
  std::string status;
  std::optional<AclDraft> draft;
  std::optional<AclSnapshot> expected;  // sent by the last save, to come back from the verify
  std::uint64_t pending_request = 0;
  AclRequestMode pending_mode = AclRequestMode::None;
  std::uint32_t channel_id = 0;
  bool status_is_error = false;
};

// Starts a request when the model allows it now; false changes nothing.
bool begin_request(AclEditorModel& model, std::uint64_t request_id, AclRequestMode mode);
// Applies a reply; returns the ACL to send when a save check found no conflict. A reply to
// anything but the pending request is ignored.
std::optional<AclSnapshot> accept_reply(AclEditorModel& model, AclReply reply);
void abandon_pending_load(AclEditorModel& model, std::uint64_t request_id);
void load_snapshot(AclEditorModel& model, AclSnapshot snapshot);

// A server ACL within these checks loads into a draft without losing anything.
Result<void, AdminError> check_server_acl(const AclSnapshot& snapshot);
// Member lists sorted without duplicates, groups sorted by name (stable); rules keep their order.
AclSnapshot normalize_acl(AclSnapshot snapshot);
// Whole-ACL equality up to the order of groups and members: any change on the server, inherited
// ones included, is a difference.
bool same_server_acl(const AclSnapshot& a, const AclSnapshot& b);
// What the channel sets itself, normalised.
AclSnapshot local_settings(const AclSnapshot& snapshot);
bool same_local_settings(const AclSnapshot& a, const AclSnapshot& b);

// The simple access modes (channel types).

enum class AccessMode : std::uint8_t {
  Open = 0,
  MembersOnly = 1,
  Password = 2,
  Announcements = 3,
  Private = 4,
  Custom = 255,
};

// A mode's entries hold only the bits the server keeps (`AclSnapshot::held_permissions`).
access::AccessTable mode_entries(AccessMode mode, std::uint32_t held = kEveryPermission);
// Clears the simple bits of every entry and sets the mode's.
void apply_mode_to_table(access::AccessTable& table, AccessMode mode,
                         std::uint32_t held = kEveryPermission);
AccessMode match_access_mode(const access::AccessTable& table, bool has_password,
                             std::uint32_t held = kEveryPermission);
// The table of the draft's local rules other than the password rules; nothing for advanced rules.
std::optional<access::AccessTable> collect_rules(const AclDraft& draft);
AccessMode current_access_mode(const AclDraft& draft);
// Rewrites the draft's local rules from the table, keeping the inherited and password rules.
Result<void, AdminError> replace_simple_rules(AclDraft& draft, const access::AccessTable& table);
Result<void, AdminError> set_access_mode(AclDraft& draft, AccessMode mode,
                                         std::string_view password);
// The ACL of a channel created with a type.
Result<AclSnapshot, AdminError> new_channel_acl(AccessMode mode, std::string_view password);

}  // namespace marvek::core::admin
