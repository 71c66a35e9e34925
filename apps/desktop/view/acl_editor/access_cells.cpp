/*
 * Works out what a cell of the access table shows for one subject and one column. TableEvaluator
 * builds one permission tree for the table, evaluate computes a row's effective bits from it
 * together with the slot that decided each bit, and cell_state narrows both to the column's mask
 * and words the result. For a group, evaluate changes the shared tree for a moment and puts it
 * back, so calls on one evaluator must not overlap. The rows it returns point to that same tree.
 */
#include "view/acl_editor/access_cells.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "acl_handlers/cells.hpp"
#include "acl_handlers/elements.hpp"
#include "view/dialog/dialog_view.hpp"

namespace marvek::acl_editor {

namespace {

namespace access = core::access;
namespace admin = core::admin;

// A user id takes precedence over a group name. A rule with neither becomes a group with an empty
// name.
access::AclSubject rule_subject(const admin::AclRule& rule) {
  if (rule.user_id) return access::Person{*rule.user_id};
  if (rule.group == "all") return access::Everyone{};
  return access::Group{rule.group.value_or("")};
}

// What one slot says decided the bit; a parent channel's row also becomes a target.
std::string describe_slot(const RowEvaluation& row, const PermissionSlot& slot,
                          const client::client::ServerEntry& server, const AccountNames& names,
                          const access::AclSubject& subject,
                          std::vector<NavigationTarget>& targets) {
  switch (slot.kind) {
    case SourceKind::Default:
      return "Mumble's default";
    case SourceKind::WriteAcl:
      return "Write ACL";
    case SourceKind::SuperUser:
      return "SuperUser";
    case SourceKind::TraverseDenied:
      return fmt::format("Traverse denied in {}",
                         desktop::dialogs::channel_label(server, slot.channel));
    case SourceKind::Rule:
      break;
  }
  // The slot refers to its rule by channel and index. If the tree has no such rule, the text stays
  // general and no target is added.
  const auto node = row.tree->nodes.find(slot.channel);
  if (node == row.tree->nodes.end() || slot.rule >= node->second.rules.size()) return "a rule";
  const admin::AclRule& rule = node->second.rules[slot.rule];
  const std::string who = rule.user_id ? account_text(*rule.user_id, names)
                                       : group_display_name(rule.group.value_or(""));
  // Without the parents' lists an inherited rule cannot be traced to a particular channel, so none
  // is named and no target is offered.
  if (row.draft_only && rule.inherited) return fmt::format("a {} rule in a parent channel", who);
  if (slot.channel == row.channel) {
    return rule_subject(rule) == subject ? std::string("this row") : fmt::format("the {} row", who);
  }
  const std::string name = desktop::dialogs::channel_label(server, slot.channel);
  // One target for each channel: if two rules of the same parent decided different bits, the text
  // names both, but the first alone becomes the target.
  const bool known = std::any_of(targets.begin(), targets.end(), [&](const NavigationTarget& t) {
    return t.channel == slot.channel;
  });
  if (!known) {
    targets.push_back({rule_subject(rule), slot.channel, fmt::format("Show in {}", name)});
  }
  return fmt::format("the {} row in {}", who, name);
}

}  // namespace

// Allowed or denied requires the whole mask on one side and nothing on the other; every other
// mixture is partly set. With mask 6, allow 6 and deny 0 is AllowedHere, while allow 6 and deny 2
// is PartlySetHere. The order decides for an empty mask, which gives AllowedHere.
LocalSetting local_setting(std::uint32_t allow, std::uint32_t deny, std::uint32_t mask) {
  if ((allow & mask) == mask && (deny & mask) == 0) return LocalSetting::AllowedHere;
  if ((deny & mask) == mask && (allow & mask) == 0) return LocalSetting::DeniedHere;
  if (((allow | deny) & mask) != 0) return LocalSetting::PartlySetHere;
  return LocalSetting::NotSetHere;
}

// The full match is tested first, so an empty mask gives Allowed. With mask 6, bits 2 is
// PartlyAllowed.
EffectiveState effective_state(std::uint32_t bits, std::uint32_t mask) {
  if ((bits & mask) == mask) return EffectiveState::Allowed;
  if ((bits & mask) == 0) return EffectiveState::NotAllowed;
  return EffectiveState::PartlyAllowed;
}

std::string_view short_state(EffectiveState state) {
  switch (state) {
    case EffectiveState::Allowed:
      return "Yes";
    case EffectiveState::PartlyAllowed:
      return "Partly";
    case EffectiveState::NotAllowed:
      break;
  }
  return "No";
}

std::string_view long_state(EffectiveState state) {
  switch (state) {
    case EffectiveState::Allowed:
      return "Allowed";
    case EffectiveState::PartlyAllowed:
      return "Partly allowed";
    case EffectiveState::NotAllowed:
      break;
  }
  return "Not allowed";
}

// Names the permissions of the mask whose bit is set, or with wanted false those whose bit is
// clear. With mask 6 and bits 2, true names bit 2 and false names bit 4. Bits without a name are
// left out.
std::string permission_names_matching(std::uint32_t mask, std::uint32_t bits, bool wanted) {
  std::string out;
  for (const std::uint32_t bit : kPermissionBits) {
    if ((mask & bit) == 0 || ((bits & bit) != 0) != wanted) continue;
    if (const auto name = admin::permission_name(bit)) {
      if (!out.empty()) out += ", ";
      out += *name;
    }
  }
  return out;
}

// Builds a whole tree for a single answer. For several rows, one TableEvaluator shares the tree
// between them.
RowEvaluation evaluate_row(const admin::AclDraft& draft, std::uint32_t channel,
                           const access::AclSubject& subject, const parents::ParentLists* parents) {
  return TableEvaluator(draft, channel, parents).evaluate(subject);
}

TableEvaluator::TableEvaluator(const admin::AclDraft& draft, std::uint32_t channel,
                               const parents::ParentLists* parents)
    : channel_(channel), draft_only_(parents == nullptr), held_(draft.base.held_permissions) {
  // Everyone takes no probe: the tree every row shares.
  const access::AclSubject everyone = access::Everyone{};
  tree_ = std::make_shared<PermissionTree>(
      parents != nullptr
          ? parents::permission_tree(*parents, admin::snapshot_rules(draft), nullptr, everyone)
          : draft_tree(draft, channel, everyone));
}

RowEvaluation TableEvaluator::evaluate(const access::AclSubject& subject) {
  RowEvaluation row;
  row.channel = channel_;
  row.draft_only = draft_only_;
  row.held = held_;
  // The row shares the tree and does not copy it. That works because describe_slot reads the rules
  // in its nodes, while the probe and its undoing touch the groups in its channels.
  row.tree = tree_;
  const auto* group = std::get_if<access::Group>(&subject);
  if (group == nullptr) {
    row.bits = access_row(*tree_, representative(subject, channel_), channel_, row.slots);
    return row;
  }
  // The probe changes only the named group, wherever it is defined, and the edited channel's
  // entry: those are kept aside and put back.
  std::vector<std::pair<std::uint32_t, ChannelGroup>> kept;
  for (const auto& [id, entry] : tree_->channels) {
    if (const auto found = entry.groups.find(group->name); found != entry.groups.end()) {
      kept.emplace_back(id, found->second);
    }
  }
  // Has to be asked before the probe, which may create the entry for the edited channel.
  const bool edited_known = tree_->channels.contains(channel_);
  add_group_probe(*tree_, channel_, subject);
  row.bits = access_row(*tree_, representative(subject, channel_), channel_, row.slots);
  // An entry that the probe created goes as a whole. In an entry that existed, the group goes if
  // it was not defined there before; if it was, the loop below restores its old definition.
  // Anything left behind would count in the rows evaluated later.
  if (!edited_known) {
    tree_->channels.erase(channel_);
  } else if (const auto found = tree_->channels[channel_].groups.find(group->name);
             found != tree_->channels[channel_].groups.end() &&
             std::ranges::none_of(kept, [&](const auto& k) { return k.first == channel_; })) {
    tree_->channels[channel_].groups.erase(found);
  }
  for (auto& [id, original] : kept) {
    tree_->channels[id].groups.find(group->name)->second = std::move(original);
  }
  return row;
}

CellState cell_state(const RowEvaluation& row, const client::client::ServerEntry& server,
                     const AccountNames& names, const access::AclSubject& subject,
                     std::string_view row_name, std::uint32_t allow, std::uint32_t deny,
                     std::size_t column) {
  const std::uint32_t mask = held_access_mask(column, row.held);
  CellState cell;
  cell.effective = effective_state(row.bits, mask);
  cell.local = local_setting(allow, deny, mask);
  const std::string_view state = long_state(cell.effective);
  std::string detail;
  if (cell.effective == EffectiveState::PartlyAllowed) {
    detail = fmt::format(" Allows {}; not {}.", permission_names_matching(mask, row.bits, true),
                         permission_names_matching(mask, row.bits, false));
  }
  // Partly set counts as set here, so such a cell names no sources and gets no targets.
  const bool set_here = cell.local != LocalSetting::NotSetHere;
  if (set_here) {
    cell.explanation = fmt::format("{}, set here.{} Click to change it.", state, detail);
  } else {
    std::vector<std::string> sources;
    // Slot b belongs to permission bit b, so row.slots and kPermissionBits must keep the same
    // order.
    for (std::size_t b = 0; b < kPermissionBits.size(); ++b) {
      if ((mask & kPermissionBits[b]) == 0) continue;
      std::string source = describe_slot(row, row.slots[b], server, names, subject, cell.targets);
      // Bits decided by the same source share one mention: two bits from the Write ACL and one
      // from the default read "Write ACL and Mumble's default".
      if (std::find(sources.begin(), sources.end(), source) == sources.end()) {
        sources.push_back(std::move(source));
      }
    }
    std::string joined;
    for (const std::string& source : sources) joined += (joined.empty() ? "" : " and ") + source;
    // The right-click hint appears only when describe_slot found a parent channel to go to. The
    // detail brings its own leading space, so an empty one leaves no gap.
    cell.explanation = fmt::format("{} by {}.{} Click to set it here.{}", state, joined, detail,
                                   cell.targets.empty() ? std::string_view() : kRightClickHint);
  }
  cell.label = fmt::format("{} · {}: {}, {}", row_name, kAccessKindColumns[column].title,
                           short_state(cell.effective), set_here ? "set here" : "not set here");
  return cell;
}

}  // namespace marvek::acl_editor
