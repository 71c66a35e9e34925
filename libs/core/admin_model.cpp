// The editor's exchange with the server: requests, replies and the status line, and the checks
// and comparisons applied to every ACL a server returns.

#include <algorithm>

#include "core/acl_members.hpp"
#include "core/admin.hpp"

namespace marvek::core::admin {

namespace {

constexpr std::string_view kLoaded = "Edit a local rule or group. Inherited rules are read-only.";

void set_error(AclEditorModel& model, std::string text) {
  model.status = std::move(text);
  model.status_is_error = true;
}

// Group positions ordered by name, stable for equal names; with `local_only`, only the groups
// that the channel sets itself.
std::vector<std::size_t> by_name(const std::vector<AclGroup>& groups, bool local_only = false) {
  // Sorting positions instead of groups lets callers walk a const ACL in name order without
  // copying its member lists.
  std::vector<std::size_t> order;
  order.reserve(groups.size());
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (!local_only || !is_untouched_inherited(groups[i])) order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(), [&groups](std::size_t x, std::size_t y) {
    return groups[x].name < groups[y].name;
  });
  return order;
}

}  // namespace

// One request may be pending at a time. While a sent ACL waits in expected, Verify is the only
// mode accepted; without one, Verify is refused because there is nothing to compare with. The
// model is written only after these checks, so a refusal leaves it as it was.
bool begin_request(AclEditorModel& model, std::uint64_t request_id, AclRequestMode mode) {
  if (model.pending_mode != AclRequestMode::None) return false;
  std::string_view status;
  if (model.expected) {
    if (mode != AclRequestMode::Verify) return false;
    status = "Verifying the server's saved permissions\u2026";
  } else {
    switch (mode) {
      case AclRequestMode::Load:
        // Load is for a model without a draft; replacing an existing draft takes a Reload.
        if (model.draft) return false;
        status = "Loading permissions\u2026";
        break;
      case AclRequestMode::Reload:
        status = "Reloading permissions; waiting before discarding the draft\u2026";
        break;
      case AclRequestMode::SaveCheck:
        if (!model.draft) return false;
        status = "Checking for conflicting server changes\u2026";
        break;
      case AclRequestMode::Verify:
      case AclRequestMode::None:
        return false;
    }
  }
  // accept_reply and abandon_pending_load act only on this id, so a late answer to an earlier
  // request with another id is ignored.
  model.pending_request = request_id;
  model.pending_mode = mode;
  model.status = status;
  model.status_is_error = false;
  return true;
}

std::optional<AclSnapshot> accept_reply(AclEditorModel& model, AclReply reply) {
  if (model.pending_mode == AclRequestMode::None || reply.request_id != model.pending_request) {
    return std::nullopt;
  }
  const AclRequestMode mode = model.pending_mode;
  // Cleared before the reply is looked at, so every outcome below, errors included, leaves the
  // model ready for a new request.
  model.pending_mode = AclRequestMode::None;

  if (std::string* error = std::get_if<std::string>(&reply.acl)) {
    // Each failure drops expected as well; if it stayed, begin_request would go on refusing
    // everything but Verify. The draft is not touched.
    model.expected.reset();
    set_error(model, std::move(*error));
    return std::nullopt;
  }
  AclSnapshot& acl = std::get<AclSnapshot>(reply.acl);
  if (acl.channel_id != model.channel_id) {
    model.expected.reset();
    set_error(model, "The response belongs to a different channel. Reopen the editor.");
    return std::nullopt;
  }
  // Runs for every mode, so neither a load nor a comparison below works on an ACL that is over the
  // limits or repeats a group name.
  if (auto checked = check_server_acl(acl); !checked) {
    model.expected.reset();
    set_error(model, checked.error().message());
    return std::nullopt;
  }

  switch (mode) {
    case AclRequestMode::Load:
    case AclRequestMode::Reload:
      load_snapshot(model, std::move(acl));
      model.expected.reset();
      model.status = kLoaded;
      return std::nullopt;
    case AclRequestMode::Verify: {
      // Moved out and reset whatever the result, since a verify ends the save: after a mismatch
      // the user can reload or start another save check.
      std::optional<AclSnapshot> expected = std::move(model.expected);
      model.expected.reset();
      // Only local settings are compared, so a change in inherited rules or members between the
      // save and the verify does not count as a failed save.
      if (expected && same_local_settings(acl, *expected)) {
        // The server's ACL becomes the new base, so is_modified turns false and the next save
        // check compares against what was just confirmed.
        load_snapshot(model, std::move(acl));
        model.status = "Permissions saved and confirmed by the server.";
      } else {
        set_error(model,
                  "The server returned different permissions. Your draft is retained; review or "
                  "reload before retrying.");
      }
      return std::nullopt;
    }
    case AclRequestMode::SaveCheck: {
      if (!model.draft) return std::nullopt;
      // The fresh ACL is compared with the base, not with the edited rows; otherwise the user's
      // own edits would look like a conflict. Inherited parts count here, unlike in the verify.
      if (!same_server_acl(model.draft->base, acl)) {
        set_error(model,
                  "Permissions changed on the server. Your draft is retained; reload before "
                  "saving.");
        return std::nullopt;
      }
      AclSnapshot outgoing = snapshot_rules(*model.draft);
      // One copy stays in the model for the verify and the other goes to the caller to send. From
      // here on begin_request accepts only Verify.
      model.expected = outgoing;
      model.status = "Sending permissions\u2026";
      return outgoing;
    }
    case AclRequestMode::None:
      break;
  }
  return std::nullopt;
}

void abandon_pending_load(AclEditorModel& model, std::uint64_t request_id) {
  // A call for a request that was already answered or replaced does nothing, so a late timeout
  // cannot disturb a newer one.
  if (model.pending_mode == AclRequestMode::None || model.pending_request != request_id) return;
  model.pending_mode = AclRequestMode::None;
  model.expected.reset();
  set_error(model,
            "No ACL response arrived. Your draft is retained. Wait for the earlier reply or "
            "reconnect before reloading.");
}

void load_snapshot(AclEditorModel& model, AclSnapshot snapshot) {
  if (model.draft) {
    // Refilling the existing draft keeps its row counter running, so ids from before the reload
    // are not reused; a new draft starts again at 1.
    reset_from_snapshot(*model.draft, std::move(snapshot));
  } else {
    model.draft = new_draft(std::move(snapshot));
  }
}

Result<void, AdminError> check_server_acl(const AclSnapshot& snapshot) {
  if (snapshot.acls.size() > kMaxRules || snapshot.groups.size() > kMaxGroups) {
    return fail(AdminError::acl_too_large());
  }
  for (const AclRule& rule : snapshot.acls) {
    if (rule.group && rule.group->size() > kMaxNameBytes) return fail(AdminError::acl_too_large());
  }
  for (const AclGroup& g : snapshot.groups) {
    if (g.name.size() > kMaxNameBytes ||
        g.add.size() + g.remove.size() + g.inherited_members.size() > kMaxGroupMemberIds) {
      return fail(AdminError::acl_too_large());
    }
  }
  // In name order equal names are neighbours, so comparing each with the one before finds every
  // duplicate. The match is exact: "Admin" and "admin" may both come from a server, though
  // add_group would refuse the second. The loop starts at 1, so an empty list passes.
  const std::vector<std::size_t> order = by_name(snapshot.groups);
  for (std::size_t i = 1; i < order.size(); ++i) {
    if (snapshot.groups[order[i - 1]].name == snapshot.groups[order[i]].name) {
      return fail(AdminError::duplicate_server_groups());
    }
  }
  return {};
}

AclSnapshot normalize_acl(AclSnapshot snapshot) {
  // One scratch serves all groups, so its buffers are reused from list to list.
  MemberScratch scratch;
  for (AclGroup& g : snapshot.groups) {
    sort_unique_members(g.add, scratch);
    sort_unique_members(g.remove, scratch);
    sort_unique_members(g.inherited_members, scratch);
  }
  std::stable_sort(snapshot.groups.begin(), snapshot.groups.end(),
                   [](const AclGroup& a, const AclGroup& b) { return a.name < b.name; });
  return snapshot;
}

// Compares as normalize_acl would leave both, without copying either.
bool same_server_acl(const AclSnapshot& a, const AclSnapshot& b) {
  // The cheap fields and sizes go first. Rules are compared in order, so the same rules in another
  // order are a difference. Equal group counts also make order_a and order_b equally long, which
  // the loop below relies on when it indexes both with i.
  if (a.channel_id != b.channel_id || a.inherit_acls != b.inherit_acls ||
      a.groups.size() != b.groups.size() || a.acls != b.acls) {
    return false;
  }
  const std::vector<std::size_t> order_a = by_name(a.groups);
  const std::vector<std::size_t> order_b = by_name(b.groups);
  MemberScratch scratch;
  for (std::size_t i = 0; i < order_a.size(); ++i) {
    const AclGroup& x = a.groups[order_a[i]];
    const AclGroup& y = b.groups[order_b[i]];
    if (x.name != y.name || x.inherited != y.inherited || x.inherit != y.inherit ||
        x.inheritable != y.inheritable || !same_member_set(x.add, y.add, scratch) ||
        !same_member_set(x.remove, y.remove, scratch) ||
        !same_member_set(x.inherited_members, y.inherited_members, scratch)) {
      return false;
    }
  }
  return true;
}

AclSnapshot local_settings(const AclSnapshot& snapshot) {
  MemberScratch scratch;
  AclSnapshot local;
  local.channel_id = snapshot.channel_id;
  local.inherit_acls = snapshot.inherit_acls;
  for (const AclRule& rule : snapshot.acls) {
    if (!rule.inherited) local.acls.push_back(rule);
  }
  for (const AclGroup& g : snapshot.groups) {
    if (is_untouched_inherited(g)) continue;
    // Inherited members are emptied and inherited is set to false, so a group reads the same here
    // whether or not a parent also defines it.
    AclGroup& kept = local.groups.emplace_back(AclGroup{.name = g.name,
                                                        .add = g.add,
                                                        .remove = g.remove,
                                                        .inherited_members = {},
                                                        .inherited = false,
                                                        .inherit = g.inherit,
                                                        .inheritable = g.inheritable});
    sort_unique_members(kept.add, scratch);
    sort_unique_members(kept.remove, scratch);
  }
  std::stable_sort(local.groups.begin(), local.groups.end(),
                   [](const AclGroup& a, const AclGroup& b) { return a.name < b.name; });
  return local;
}

// Compares as local_settings would leave both, without copying either.
bool same_local_settings(const AclSnapshot& a, const AclSnapshot& b) {
  if (a.channel_id != b.channel_id || a.inherit_acls != b.inherit_acls) return false;
  auto x = a.acls.begin();
  auto y = b.acls.begin();
  const auto local = [](const AclRule& r) { return !r.inherited; };
  // Steps through both lists, skipping inherited rules on each side. Inherited, R1, R2 equals R1,
  // inherited, R2, but R2, R1 differs. If one side runs out of local rules first, the ACLs differ.
  while (true) {
    x = std::find_if(x, a.acls.end(), local);
    y = std::find_if(y, b.acls.end(), local);
    if (x == a.acls.end() || y == b.acls.end()) {
      if (x != a.acls.end() || y != b.acls.end()) return false;
      break;
    }
    if (*x++ != *y++) return false;
  }
  const std::vector<std::size_t> order_a = by_name(a.groups, true);
  const std::vector<std::size_t> order_b = by_name(b.groups, true);
  // Has to be compared after filtering: the full group counts may differ by inherited groups that
  // are left out, and the loop below needs both orders to be equally long.
  if (order_a.size() != order_b.size()) return false;
  MemberScratch scratch;
  for (std::size_t i = 0; i < order_a.size(); ++i) {
    const AclGroup& g = a.groups[order_a[i]];
    const AclGroup& h = b.groups[order_b[i]];
    // The inherited flag and inherited members are left out because local_settings gives them
    // fixed values.
    if (g.name != h.name || g.inherit != h.inherit || g.inheritable != h.inheritable ||
        !same_member_set(g.add, h.add, scratch) || !same_member_set(g.remove, h.remove, scratch)) {
      return false;
    }
  }
  return true;
}

}  // namespace marvek::core::admin
