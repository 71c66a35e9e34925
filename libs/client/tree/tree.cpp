/*
 * Orders a server's conversations and flattens its channels, users and listeners into sidebar
 * rows. The tree builder takes siblings and top-level channels in list order, so the list has to
 * be sorted before it runs. It works on flat arrays: one slot per channel in id order, to which
 * children, users, listeners and stored expansion choices are attached, then a list of nodes with
 * each parent ahead of its children, and last the visible rows. The builder only reads the entry;
 * the other two functions change it, one reordering the conversations, the other writing expansion
 * choices that the builder later reads.
 */
#include "client/tree/tree.hpp"

#include <algorithm>
#include <limits>
#include <numeric>
#include <optional>
#include <string_view>
#include <tuple>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/unicode.hpp"

namespace marvek::client::tree {
namespace {

using client::ConversationRecord;
using Kind = client::ConversationTarget::Kind;

bool is_channel(const ConversationRecord& c) { return c.target.kind == Kind::Channel; }

}  // namespace

void sort_conversations(ServerEntry& entry) {
  auto& list = entry.conversations;
  if (list.size() < 2) return;
  const unicode::RootCollator collator;
  // Positions are sorted instead of records, so the list stays intact while the comparator reads
  // it. They start in ascending order, which lets the stable sort keep equal records in their
  // earlier order.
  std::vector<std::size_t> order(list.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) {
    const ConversationRecord& x = list[a];
    const ConversationRecord& y = list[b];
    if (x.position != y.position) return x.position < y.position;
    const int c = collator.compare(x.title, y.title);
    if (c != 0) return c < 0;
    // The collator can call two different titles equal; their bytes then settle the order, so it
    // does not depend on how the list was arranged before.
    return x.title < y.title;
  });
  std::vector<ConversationRecord> sorted;
  sorted.reserve(list.size());
  for (std::size_t i : order) sorted.push_back(std::move(list[i]));
  list = std::move(sorted);
}

void expand_occupied(ServerEntry& entry) {
  std::unordered_map<std::uint32_t, std::optional<std::uint32_t>> parents;
  for (const ConversationRecord& c : entry.conversations) {
    // A repeated id keeps its first record, the same one build_channel_tree chooses for its slot.
    if (is_channel(c)) parents.try_emplace(c.target.id, c.parent);
  }
  std::unordered_set<std::uint32_t> visited;
  for (const auto& [session, user] : entry.users) {
    std::uint32_t channel = user.channel;
    // The climb stops at a channel that an earlier user already passed, since everything above it
    // is marked; this also ends a cycle of parents. The parent is marked before this test runs:
    // with one user in A and the next in its child B, A is already visited but still gets marked
    // on the way up from B.
    while (visited.insert(channel).second) {
      const auto it = parents.find(channel);
      if (it == parents.end() || !it->second) break;
      entry.expanded[*it->second] = true;
      channel = *it->second;
    }
  }
}

std::vector<TreeRow> build_channel_tree(const ServerEntry& entry,
                                        std::optional<MovePreview> preview) {
  const auto& conversations = entry.conversations;

  // One slot per channel id (its first conversation), in id order, so that every other list
  // sorted by channel id meets the slots in one merge.
  struct Slot {
    std::uint32_t id;
    std::uint32_t conversation;
    std::optional<std::uint32_t> parent;
    // Empty means that no choice is stored, which differs from a stored false: only an empty value
    // lets the default in the node walk decide.
    std::optional<bool> stored;
    bool forced = false;
    std::uint32_t children_begin = 0, children_end = 0;
    std::uint32_t users_begin = 0, users_end = 0;
    std::uint32_t listeners_begin = 0, listeners_end = 0;
  };
  // Marks "no slot" or "no node" in the index arrays below.
  constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  // (id << 32 | place) sorts by id, then place; the first of each id is its conversation.
  std::vector<std::uint64_t> keys;
  std::vector<std::optional<std::uint32_t>> parents(conversations.size());
  keys.reserve(conversations.size());
  for (std::size_t i = 0; i < conversations.size(); ++i) {
    const ConversationRecord& c = conversations[i];
    if (!is_channel(c)) continue;
    keys.push_back(std::uint64_t{c.target.id} << 32 | i);
    parents[i] = c.parent;
  }
  std::ranges::sort(keys);
  std::vector<Slot> slots;
  slots.reserve(keys.size());
  for (std::uint64_t key : keys) {
    const auto id = static_cast<std::uint32_t>(key >> 32);
    const auto place = static_cast<std::uint32_t>(key & 0xFFFF'FFFF);
    if (!slots.empty() && slots.back().id == id) continue;
    slots.push_back({id, place, parents[place], std::nullopt});
  }
  const auto slot_index = [&](std::uint32_t id) -> std::uint32_t {
    const auto it = std::ranges::lower_bound(slots, id, {}, &Slot::id);
    return it == slots.end() || it->id != id ? kNone
                                             : static_cast<std::uint32_t>(it - slots.begin());
  };
  // Calls f(slot, begin, end) for each run of `list` (sorted by key) whose key is a channel.
  const auto merge_runs = [&](const auto& list, auto key, auto f) {
    // The position only moves forward, so one call costs a single pass over both sequences. Slots
    // 1, 3, 9 and keys 1, 1, 2, 3 give the runs [0, 2), [3, 4) and the empty [4, 4); key 2 belongs
    // to no channel and is skipped.
    std::size_t at = 0;
    for (Slot& slot : slots) {
      while (at < list.size() && key(list[at]) < slot.id) ++at;
      const std::size_t begin = at;
      while (at < list.size() && key(list[at]) == slot.id) ++at;
      f(slot, static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(at));
    }
  };

  // Children grouped by parent (a counting sort over the list order, so each group keeps it);
  // the channels without a parent are the top. A child of an unknown parent is in no group.
  std::vector<std::uint32_t> by_place(conversations.size(), kNone);
  // Places that hold no channel, or a repeated id, keep kNone. Walking by_place therefore yields
  // the slots in list order, although the slots themselves lie in id order.
  for (std::uint32_t i = 0; i < slots.size(); ++i) by_place[slots[i].conversation] = i;
  std::vector<std::uint32_t> parent_slot(slots.size(), kNone);
  std::vector<std::uint32_t> top;
  for (std::uint32_t s : by_place) {
    if (s == kNone) continue;
    if (!slots[s].parent) {
      top.push_back(s);
      continue;
    }
    parent_slot[s] = slot_index(*slots[s].parent);
    // children_end is a plain count here. The next loop turns the counts into offsets, and the
    // fill after it uses the field as a write cursor that stops at the real end. Counts 2, 0, 1
    // give the begins 0, 2, 2 and three children in all.
    if (parent_slot[s] != kNone) ++slots[parent_slot[s]].children_end;
  }
  std::uint32_t offset = 0;
  for (Slot& slot : slots) {
    slot.children_begin = offset;
    offset += slot.children_end;
    slot.children_end = slot.children_begin;
  }
  std::vector<std::uint32_t> children(offset);
  for (std::uint32_t s : by_place) {
    if (s == kNone || parent_slot[s] == kNone) continue;
    children[slots[parent_slot[s]].children_end++] = s;
  }

  // The lowered names share one buffer; listeners are gathered in the same pass.
  struct User {
    std::uint32_t channel;
    std::uint32_t session;
    // Offsets instead of views, because the shared buffer may reallocate while later names are
    // appended.
    std::uint32_t name_begin, name_end;
  };
  std::vector<User> users;
  std::string lowered;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> listeners;
  users.reserve(entry.users.size());
  for (const auto& [session, user] : entry.users) {
    const std::uint32_t channel =
        preview && preview->session == session ? preview->channel_id : user.channel;
    const auto begin = static_cast<std::uint32_t>(lowered.size());
    // Bytes below 0x80 are whole characters and can be lowered without decoding. A single other
    // byte sends the entire name through the decoder.
    if (std::ranges::all_of(user.name,
                            [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
      lowered += user.name;
      for (std::size_t i = begin; i < lowered.size(); ++i) {
        if (lowered[i] >= 'A' && lowered[i] <= 'Z') lowered[i] = static_cast<char>(lowered[i] + 32);
      }
    } else {
      for (std::size_t pos = 0; pos < user.name.size();) {
        const unicode::Decoded d = unicode::decode(user.name, pos);
        unicode::append_lower(lowered, d.scalar);
        pos += d.size;
      }
    }
    users.push_back({channel, session, begin, static_cast<std::uint32_t>(lowered.size())});
    // Listeners come from the record alone, so a preview moves the user's own row but none of its
    // listener rows.
    for (std::uint32_t heard : user.listening) listeners.emplace_back(heard, session);
  }
  const auto name_of = [&](const User& u) {
    return std::string_view(lowered).substr(u.name_begin, u.name_end - u.name_begin);
  };
  std::ranges::sort(users, [&](const User& a, const User& b) {
    if (a.channel != b.channel) return a.channel < b.channel;
    if (const int c = name_of(a).compare(name_of(b)); c != 0) return c < 0;
    // Names that are equal once lowered are ordered by session: "Alice" with session 2 comes
    // before "alice" with session 4.
    return a.session < b.session;
  });
  merge_runs(
      users, [](const User& u) { return u.channel; },
      [](Slot& s, std::uint32_t b, std::uint32_t e) {
        s.users_begin = b;
        s.users_end = e;
      });

  // Pairs compare by channel first, as merge_runs needs, then by session.
  std::ranges::sort(listeners);
  merge_runs(
      listeners, [](const auto& l) { return l.first; },
      [](Slot& s, std::uint32_t b, std::uint32_t e) {
        s.listeners_begin = b;
        s.listeners_end = e;
      });

  {
    auto stored = entry.expanded.begin();
    for (Slot& slot : slots) {
      while (stored != entry.expanded.end() && stored->first < slot.id) ++stored;
      if (stored != entry.expanded.end() && stored->first == slot.id) slot.stored = stored->second;
    }
  }

  // The own channel's ancestors stay open, by the user's real channel.
  if (entry.own_session) {
    if (const auto me = entry.users.find(*entry.own_session); me != entry.users.end()) {
      std::uint32_t at = slot_index(me->second.channel);
      // Only channels above the own one are forced, not the own channel itself. Stopping at a slot
      // that is already forced also ends a cycle of parents.
      while (at != kNone && slots[at].parent) {
        const std::uint32_t parent = parent_slot[at];
        if (parent == kNone || slots[parent].forced) break;
        slots[parent].forced = true;
        at = parent;
      }
    }
  }

  struct Node {
    std::uint32_t slot;
    std::uint32_t depth;
    bool visible;
    bool expanded;
    std::uint32_t parent;  // kNone for the top level
    std::uint32_t total = 0;
    bool talking = false;
  };
  struct Pending {
    std::uint32_t slot;
    std::uint32_t depth;
    bool visible;
    std::uint32_t parent;
  };
  std::vector<Node> nodes;
  nodes.reserve(slots.size());
  std::vector<Pending> stack;
  // Pushed in reverse, so that the first channel is popped first; the children below are pushed
  // backwards for the same reason.
  for (auto it = top.rbegin(); it != top.rend(); ++it) stack.push_back({*it, 0, true, kNone});
  // Collapsed sub-trees are walked too, as invisible nodes, because their users count in the
  // summary. Channels whose parents form a cycle are never reached from the top and give no rows.
  while (!stack.empty()) {
    const Pending p = stack.back();
    stack.pop_back();
    const Slot& slot = slots[p.slot];
    // A stored choice wins, even over a forced slot. Without one, top-level and forced channels
    // are open and all others closed.
    const bool expanded = slot.stored.value_or(!slot.parent || slot.forced);
    const auto self = static_cast<std::uint32_t>(nodes.size());
    nodes.push_back({p.slot, p.depth, p.visible, expanded, p.parent});
    for (std::uint32_t k = slot.children_end; k > slot.children_begin;) {
      --k;
      stack.push_back({children[k], p.depth + 1, p.visible && expanded, self});
    }
  }

  // Parents precede their descendants in nodes, so going backwards completes a node's total before
  // it is added to its parent. With 3 users in Lobby and 2 in its child Inner, Lobby's total is 2
  // and its parent receives 3 + 2 = 5.
  for (std::size_t i = nodes.size(); i-- > 0;) {
    const Node& n = nodes[i];
    if (n.parent == kNone) continue;
    const Slot& slot = slots[n.slot];
    Node& parent = nodes[n.parent];
    parent.total += (slot.users_end - slot.users_begin) + n.total;
    bool talking = n.talking;
    for (std::uint32_t u = slot.users_begin; !talking && u < slot.users_end; ++u) {
      talking = entry.marked_sessions.contains(users[u].session);
    }
    parent.talking = parent.talking || talking;
  }

  std::vector<TreeRow> rows;
  rows.reserve(nodes.size() + users.size() + listeners.size());
  for (const Node& n : nodes) {
    if (!n.visible) continue;
    const Slot& slot = slots[n.slot];
    rows.emplace_back(ChannelRow{slot.conversation, n.depth, n.expanded ? 0 : n.total,
                                 slot.children_end > slot.children_begin, n.expanded,
                                 !n.expanded && n.talking});
    // Written for collapsed channels as well: collapsing hides the sub-channels, not the channel's
    // own users and listeners, which is why the totals leave those users out.
    for (std::uint32_t u = slot.users_begin; u < slot.users_end; ++u) {
      rows.emplace_back(UserRow{n.depth + 1, users[u].session});
    }
    for (std::uint32_t l = slot.listeners_begin; l < slot.listeners_end; ++l) {
      rows.emplace_back(ListenerRow{n.depth + 1, listeners[l].second});
    }
  }
  return rows;
}

}  // namespace marvek::client::tree
