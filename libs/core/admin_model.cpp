// The editor's exchange with the server: requests, replies and the status line, and the checks
// and comparisons applied to every ACL a server returns.

#include <algorithm>
#include <numeric>
#include <span>

#include "core/admin.hpp"

namespace marvek::core::admin {

namespace {

constexpr std::string_view kLoaded = "Edit a local rule or group. Inherited rules are read-only.";

void set_error(AclEditorModel& model, std::string text) {
  model.status = std::move(text);
  model.status_is_error = true;
}

void sort_unique(std::vector<std::uint32_t>& ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

bool strictly_ascending(std::span<const std::uint32_t> ids) {
  return std::adjacent_find(ids.begin(), ids.end(), std::greater_equal<>()) == ids.end();
}

// The ids as a sorted set: the list itself when it is one already (servers usually send them
// so), else a sorted copy in `scratch`.
std::span<const std::uint32_t> as_set(const std::vector<std::uint32_t>& ids,
                                      std::vector<std::uint32_t>& scratch) {
  if (strictly_ascending(ids)) return ids;
  scratch.assign(ids.begin(), ids.end());
  sort_unique(scratch);
  return scratch;
}

bool same_set(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b,
              std::vector<std::uint32_t>& scratch_a, std::vector<std::uint32_t>& scratch_b) {
  const std::span<const std::uint32_t> x = as_set(a, scratch_a);
  const std::span<const std::uint32_t> y = as_set(b, scratch_b);
  return std::equal(x.begin(), x.end(), y.begin(), y.end());
}

// Group positions ordered by name, stable for equal names.
std::vector<std::size_t> by_name(const std::vector<AclGroup>& groups) {
  std::vector<std::size_t> order(groups.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&groups](std::size_t x, std::size_t y) {
    return groups[x].name < groups[y].name;
  });
  return order;
}

}  // namespace

bool begin_request(AclEditorModel& model, std::uint64_t request_id, AclRequestMode mode) {
  if (model.pending_mode != AclRequestMode::None) return false;
  std::string_view status;
  if (model.expected) {
    if (mode != AclRequestMode::Verify) return false;
    status = "Verifying the server's saved permissions\u2026";
  } else {
    switch (mode) {
      case AclRequestMode::Load:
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
  model.pending_mode = AclRequestMode::None;

  if (std::string* error = std::get_if<std::string>(&reply.acl)) {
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
      std::optional<AclSnapshot> expected = std::move(model.expected);
      model.expected.reset();
      if (expected && same_local_settings(acl, *expected)) {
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
      if (!same_server_acl(model.draft->base, acl)) {
        set_error(model,
                  "Permissions changed on the server. Your draft is retained; reload before "
                  "saving.");
        return std::nullopt;
      }
      AclSnapshot outgoing = snapshot_rules(*model.draft);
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
  if (model.pending_mode == AclRequestMode::None || model.pending_request != request_id) return;
  model.pending_mode = AclRequestMode::None;
  model.expected.reset();
  set_error(model,
            "No ACL response arrived. Your draft is retained. Wait for the earlier reply or "
            "reconnect before reloading.");
}

void load_snapshot(AclEditorModel& model, AclSnapshot snapshot) {
  if (model.draft) {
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
  const std::vector<std::size_t> order = by_name(snapshot.groups);
  for (std::size_t i = 1; i < order.size(); ++i) {
    if (snapshot.groups[order[i - 1]].name == snapshot.groups[order[i]].name) {
      return fail(AdminError::duplicate_server_groups());
    }
  }
  return {};
}

AclSnapshot normalize_acl(AclSnapshot snapshot) {
  for (AclGroup& g : snapshot.groups) {
    sort_unique(g.add);
    sort_unique(g.remove);
    sort_unique(g.inherited_members);
  }
  std::stable_sort(snapshot.groups.begin(), snapshot.groups.end(),
                   [](const AclGroup& a, const AclGroup& b) { return a.name < b.name; });
  return snapshot;
}

// Compares as normalize_acl would leave both, without copying either.
bool same_server_acl(const AclSnapshot& a, const AclSnapshot& b) {
  if (a.channel_id != b.channel_id || a.inherit_acls != b.inherit_acls ||
      a.groups.size() != b.groups.size() || a.acls != b.acls) {
    return false;
  }
  const std::vector<std::size_t> order_a = by_name(a.groups);
  const std::vector<std::size_t> order_b = by_name(b.groups);
  std::vector<std::uint32_t> scratch_a, scratch_b;
  for (std::size_t i = 0; i < order_a.size(); ++i) {
    const AclGroup& x = a.groups[order_a[i]];
    const AclGroup& y = b.groups[order_b[i]];
    if (x.name != y.name || x.inherited != y.inherited || x.inherit != y.inherit ||
        x.inheritable != y.inheritable || !same_set(x.add, y.add, scratch_a, scratch_b) ||
        !same_set(x.remove, y.remove, scratch_a, scratch_b) ||
        !same_set(x.inherited_members, y.inherited_members, scratch_a, scratch_b)) {
      return false;
    }
  }
  return true;
}

AclSnapshot local_settings(const AclSnapshot& snapshot) {
  AclSnapshot local;
  local.channel_id = snapshot.channel_id;
  local.inherit_acls = snapshot.inherit_acls;
  for (const AclRule& rule : snapshot.acls) {
    if (!rule.inherited) local.acls.push_back(rule);
  }
  for (const AclGroup& g : snapshot.groups) {
    if (g.inherited && g.inherit && g.inheritable && g.add.empty() && g.remove.empty()) continue;
    AclGroup& kept = local.groups.emplace_back(AclGroup{.name = g.name,
                                                        .add = g.add,
                                                        .remove = g.remove,
                                                        .inherited_members = {},
                                                        .inherited = false,
                                                        .inherit = g.inherit,
                                                        .inheritable = g.inheritable});
    sort_unique(kept.add);
    sort_unique(kept.remove);
  }
  std::stable_sort(local.groups.begin(), local.groups.end(),
                   [](const AclGroup& a, const AclGroup& b) { return a.name < b.name; });
  return local;
}

bool same_local_settings(const AclSnapshot& a, const AclSnapshot& b) {
  return local_settings(a) == local_settings(b);
}

}  // namespace marvek::core::admin
