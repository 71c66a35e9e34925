// The editor's exchange with the server: requests, replies and the status line, and the checks
// and comparisons applied to every ACL a server returns.

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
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

// Member lists hold thousands of ids and are sorted and compared on the UI thread, so the
// common shapes get their own paths. Registered user ids are small consecutive numbers: a list
// whose values lie close together is marked in a table over its value range, which sorts, removes
// duplicates and compares in one pass over the ids. Spread-out lists take a least-significant-
// digit radix sort with one pass for each byte in which the ids differ.

struct IdRange {
  std::uint32_t min = 0;
  std::uint32_t max = 0;
};

IdRange range_of(std::span<const std::uint32_t> ids) {
  IdRange r{ids[0], ids[0]};
  for (const std::uint32_t id : ids) {
    r.min = std::min(r.min, id);
    r.max = std::max(r.max, id);
  }
  return r;
}

// Whether a table of one byte per value in the range costs no more than twice the ids
// themselves.
bool dense(IdRange r, std::size_t n) {
  return static_cast<std::uint64_t>(r.max - r.min) < 8 * static_cast<std::uint64_t>(n);
}

// Marks each id in `seen`, one byte per value from r.min. Plain stores, no read-modify-write:
// ids in random order would otherwise wait on each other's updates of a shared word.
void mark_ids(std::span<const std::uint32_t> ids, IdRange r, std::vector<std::uint8_t>& seen) {
  // Padded to whole words for the reader below.
  seen.assign(((static_cast<std::size_t>(r.max - r.min) >> 3) + 1) * 8, 0);
  std::uint8_t* table = seen.data();
  for (const std::uint32_t id : ids) table[id - r.min] = 1;
}

// The marked ids in ascending order, written from `out`; returns how many. Reads eight marks at a
// time, the lowest-addressed in the lowest bits.
static_assert(std::endian::native == std::endian::little);
std::size_t read_marks(std::span<const std::uint8_t> seen, std::uint32_t min, std::uint32_t* out) {
  std::uint32_t* p = out;
  for (std::size_t i = 0; i < seen.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, seen.data() + i, 8);
    while (word != 0) {
      const int bit = std::countr_zero(word);
      *p++ = min + static_cast<std::uint32_t>(i) + static_cast<std::uint32_t>(bit >> 3);
      word &= word - 1;
    }
  }
  return static_cast<std::size_t>(p - out);
}

// Ascending order, duplicates kept. All byte histograms come from one pass; a byte in which every
// id agrees needs no pass of its own.
void radix_sort(std::vector<std::uint32_t>& ids, std::vector<std::uint32_t>& scratch) {
  const std::size_t n = ids.size();
  std::array<std::array<std::uint32_t, 256>, 4> start{};
  for (const std::uint32_t id : ids) {
    ++start[0][id & 0xFF];
    ++start[1][(id >> 8) & 0xFF];
    ++start[2][(id >> 16) & 0xFF];
    ++start[3][id >> 24];
  }
  scratch.resize(n);
  std::uint32_t* from = ids.data();
  std::uint32_t* to = scratch.data();
  for (int byte = 0; byte < 4; ++byte) {
    std::array<std::uint32_t, 256>& offsets = start[static_cast<std::size_t>(byte)];
    const int shift = byte * 8;
    if (offsets[(from[0] >> shift) & 0xFF] == n) continue;
    std::uint32_t offset = 0;
    for (std::uint32_t& c : offsets) {
      const std::uint32_t count = c;
      c = offset;
      offset += count;
    }
    for (std::size_t i = 0; i < n; ++i) to[offsets[(from[i] >> shift) & 0xFF]++] = from[i];
    std::swap(from, to);
  }
  if (from != ids.data()) std::copy(from, from + n, ids.data());
}

// Branch-free within blocks so that the common case, a list already in order, runs at memory
// speed.
bool strictly_ascending(std::span<const std::uint32_t> ids) {
  const std::size_t n = ids.size();
  if (n < 2) return true;
  const std::uint32_t* p = ids.data();
  std::size_t i = 0;
  for (; i + 64 < n; i += 64) {
    unsigned bad = 0;
    for (std::size_t k = 0; k < 64; ++k) bad |= p[i + k] >= p[i + k + 1] ? 1u : 0u;
    if (bad != 0) return false;
  }
  for (; i + 1 < n; ++i) {
    if (p[i] >= p[i + 1]) return false;
  }
  return true;
}

// Reusable buffers for sorting and comparing member lists.
struct IdScratch {
  std::vector<std::uint8_t> seen, other_seen;
  std::vector<std::uint32_t> a, b, sort;
};

// Sorts the ids ascending without duplicates.
void sort_unique(std::vector<std::uint32_t>& ids, IdScratch& scratch) {
  // Servers usually send member lists in order already.
  if (strictly_ascending(ids)) return;
  if (ids.size() < 64) {
    std::sort(ids.begin(), ids.end());
  } else if (const IdRange r = range_of(ids); dense(r, ids.size())) {
    mark_ids(ids, r, scratch.seen);
    ids.resize(read_marks(scratch.seen, r.min, ids.data()));
    return;
  } else {
    radix_sort(ids, scratch.sort);
  }
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

// The ids as a sorted set: the list itself when it is one already, else a sorted copy in `copy`.
std::span<const std::uint32_t> as_set(const std::vector<std::uint32_t>& ids,
                                      std::vector<std::uint32_t>& copy, IdScratch& scratch) {
  if (strictly_ascending(ids)) return ids;
  copy.assign(ids.begin(), ids.end());
  sort_unique(copy, scratch);
  return copy;
}

// Whether the two lists hold the same ids, in whatever order and with whatever repeats.
bool same_set(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b,
              IdScratch& scratch) {
  // A server that did not change a list usually sends it in the same order.
  if (std::equal(a.begin(), a.end(), b.begin(), b.end())) return true;
  if (a.empty() || b.empty()) return false;
  const IdRange ra = range_of(a);
  const IdRange rb = range_of(b);
  if (ra.min != rb.min || ra.max != rb.max) return false;
  if (dense(ra, std::max(a.size(), b.size()))) {
    mark_ids(a, ra, scratch.seen);
    mark_ids(b, rb, scratch.other_seen);
    return scratch.seen == scratch.other_seen;
  }
  const std::span<const std::uint32_t> x = as_set(a, scratch.a, scratch);
  const std::span<const std::uint32_t> y = as_set(b, scratch.b, scratch);
  return std::equal(x.begin(), x.end(), y.begin(), y.end());
}

// Group positions ordered by name, stable for equal names; with `local_only`, only the groups
// that the channel sets itself.
std::vector<std::size_t> by_name(const std::vector<AclGroup>& groups, bool local_only = false) {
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
  IdScratch scratch;
  for (AclGroup& g : snapshot.groups) {
    sort_unique(g.add, scratch);
    sort_unique(g.remove, scratch);
    sort_unique(g.inherited_members, scratch);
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
  IdScratch scratch;
  for (std::size_t i = 0; i < order_a.size(); ++i) {
    const AclGroup& x = a.groups[order_a[i]];
    const AclGroup& y = b.groups[order_b[i]];
    if (x.name != y.name || x.inherited != y.inherited || x.inherit != y.inherit ||
        x.inheritable != y.inheritable || !same_set(x.add, y.add, scratch) ||
        !same_set(x.remove, y.remove, scratch) ||
        !same_set(x.inherited_members, y.inherited_members, scratch)) {
      return false;
    }
  }
  return true;
}

AclSnapshot local_settings(const AclSnapshot& snapshot) {
  IdScratch scratch;
  AclSnapshot local;
  local.channel_id = snapshot.channel_id;
  local.inherit_acls = snapshot.inherit_acls;
  for (const AclRule& rule : snapshot.acls) {
    if (!rule.inherited) local.acls.push_back(rule);
  }
  for (const AclGroup& g : snapshot.groups) {
    if (is_untouched_inherited(g)) continue;
    AclGroup& kept = local.groups.emplace_back(AclGroup{.name = g.name,
                                                        .add = g.add,
                                                        .remove = g.remove,
                                                        .inherited_members = {},
                                                        .inherited = false,
                                                        .inherit = g.inherit,
                                                        .inheritable = g.inheritable});
    sort_unique(kept.add, scratch);
    sort_unique(kept.remove, scratch);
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
  if (order_a.size() != order_b.size()) return false;
  IdScratch scratch;
  for (std::size_t i = 0; i < order_a.size(); ++i) {
    const AclGroup& g = a.groups[order_a[i]];
    const AclGroup& h = b.groups[order_b[i]];
    if (g.name != h.name || g.inherit != h.inherit || g.inheritable != h.inheritable ||
        !same_set(g.add, h.add, scratch) || !same_set(g.remove, h.remove, scratch)) {
      return false;
    }
  }
  return true;
}

}  // namespace marvek::core::admin
