#pragma once

// What each cell of the access table shows: the evaluated state of the row's representative
// (allowed, not allowed, partly), whether the row itself sets the column, the explanation of what
// decided it, and the channels a right-click can go to where a parent's row sets it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "acl/access_row.hpp"
#include "acl/parents.hpp"
#include "client/client/model.hpp"
#include "core/access.hpp"
#include "core/admin.hpp"

namespace marvek::acl_editor {

class AccountNames;

enum class LocalSetting : std::uint8_t { AllowedHere, DeniedHere, PartlySetHere, NotSetHere };
enum class EffectiveState : std::uint8_t { Allowed, NotAllowed, PartlyAllowed };

LocalSetting local_setting(std::uint32_t allow, std::uint32_t deny, std::uint32_t mask);
EffectiveState effective_state(std::uint32_t bits, std::uint32_t mask);
// "Yes", "No", "Partly".
std::string_view short_state(EffectiveState state);
// "Allowed", "Not allowed", "Partly allowed".
std::string_view long_state(EffectiveState state);

// The names of the named bits of `mask` whose presence in `bits` equals `wanted`, in table
// order, joined by ", ".
std::string permission_names_matching(std::uint32_t mask, std::uint32_t bits, bool wanted);

// A channel where a parent's row sets a cell's value: the subject of that row, the channel and
// "Show in {}".
struct NavigationTarget {
  core::access::AclSubject subject;
  std::uint32_t channel = 0;
  std::string label;
  friend bool operator==(const NavigationTarget&, const NavigationTarget&) = default;
};

// One row's representative evaluated once in the edited channel.
struct RowEvaluation {
  std::shared_ptr<const PermissionTree> tree;  // its rules; the group probe is not kept in it
  PermissionSlots slots{};
  std::uint32_t bits = 0;
  std::uint32_t channel = 0;
  bool draft_only = false;  // the tree holds the edited channel alone
  // The permission bits the server keeps: a column shows only those of its mask.
  std::uint32_t held = core::admin::kEveryPermission;
};
// Over the ancestors' lists and the draft once `parents` (all of them) is given, else over the
// draft alone.
RowEvaluation evaluate_row(const core::admin::AclDraft& draft, std::uint32_t channel,
                           const core::access::AclSubject& subject,
                           const parents::ParentLists* parents);

// The rows of one render over one tree: a group row's probe goes into it and out again, so a
// table of thousands of rows and groups of thousands of members builds the tree once, not once
// a row. Each row evaluates as `evaluate_row` would.
class TableEvaluator {
 public:
  TableEvaluator(const core::admin::AclDraft& draft, std::uint32_t channel,
                 const parents::ParentLists* parents);
  RowEvaluation evaluate(const core::access::AclSubject& subject);

 private:
  std::shared_ptr<PermissionTree> tree_;
  std::uint32_t channel_ = 0;
  bool draft_only_ = false;
  std::uint32_t held_ = core::admin::kEveryPermission;
};

struct CellState {
  EffectiveState effective = EffectiveState::NotAllowed;
  LocalSetting local = LocalSetting::NotSetHere;
  std::string explanation;
  std::string label;  // for assistive technology
  std::vector<NavigationTarget> targets;
};
// Column `column` of the row of `subject`, whose own entry is (allow, deny); `row_name` is the
// row's display name. The server names the channels, `names` its accounts.
CellState cell_state(const RowEvaluation& row, const client::client::ServerEntry& server,
                     const AccountNames& names, const core::access::AclSubject& subject,
                     std::string_view row_name, std::uint32_t allow, std::uint32_t deny,
                     std::size_t column);

}  // namespace marvek::acl_editor
