#include "client/tree/tree.hpp"

#include <algorithm>
#include <numeric>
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

// (channel id, conversation index), one per channel id: the first conversation that has it.
std::vector<std::pair<std::uint32_t, std::size_t>> channel_index(const ServerEntry& entry) {
  std::vector<std::pair<std::uint32_t, std::size_t>> index;
  index.reserve(entry.conversations.size());
  for (std::size_t i = 0; i < entry.conversations.size(); ++i) {
    if (is_channel(entry.conversations[i])) index.emplace_back(entry.conversations[i].target.id, i);
  }
  std::ranges::sort(index);
  const auto [first, last] = std::ranges::unique(index, {}, &std::pair<std::uint32_t, std::size_t>::first);
  index.erase(first, last);
  return index;
}

std::optional<std::size_t> find_index(
    const std::vector<std::pair<std::uint32_t, std::size_t>>& index, std::uint32_t channel) {
  const auto it = std::ranges::lower_bound(index, channel, {},
                                           &std::pair<std::uint32_t, std::size_t>::first);
  if (it == index.end() || it->first != channel) return std::nullopt;
  return it->second;
}

}  // namespace

void sort_conversations(ServerEntry& entry) {
  auto& list = entry.conversations;
  if (list.size() < 2) return;
  const unicode::RootCollator collator;
  std::vector<std::size_t> order(list.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) {
    const ConversationRecord& x = list[a];
    const ConversationRecord& y = list[b];
    if (x.position != y.position) return x.position < y.position;
    const int c = collator.compare(x.title, y.title);
    if (c != 0) return c < 0;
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
    if (is_channel(c)) parents.try_emplace(c.target.id, c.parent);
  }
  std::unordered_set<std::uint32_t> visited;
  for (const auto& [session, user] : entry.users) {
    std::uint32_t channel = user.channel;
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
  const auto index = channel_index(entry);

  // Children by parent (no parent first), then by place in the list.
  struct Child {
    std::optional<std::uint32_t> parent;
    std::size_t conversation;
  };
  std::vector<Child> children;
  children.reserve(index.size());
  for (const auto& [id, at] : index) children.push_back({conversations[at].parent, at});
  const auto child_key = [](const Child& c) {
    return std::tuple(c.parent.has_value(), c.parent.value_or(0), c.conversation);
  };
  std::ranges::sort(children, {}, child_key);
  const auto children_of = [&](std::uint32_t parent) {
    return std::ranges::equal_range(children, std::tuple(true, parent), {}, [](const Child& c) {
      return std::tuple(c.parent.has_value(), c.parent.value_or(0));
    });
  };

  struct User {
    std::uint32_t channel;
    std::string lower;
    std::uint32_t session;
  };
  std::vector<User> users;
  users.reserve(entry.users.size());
  for (const auto& [session, user] : entry.users) {
    const std::uint32_t channel =
        preview && preview->session == session ? preview->channel_id : user.channel;
    users.push_back({channel, unicode::to_lower(user.name), session});
  }
  std::ranges::sort(users, [](const User& a, const User& b) {
    return std::tie(a.channel, a.lower, a.session) < std::tie(b.channel, b.lower, b.session);
  });
  const auto users_in = [&](std::uint32_t channel) {
    return std::ranges::equal_range(users, channel, {}, &User::channel);
  };

  std::vector<std::pair<std::uint32_t, std::uint32_t>> listeners;
  for (const auto& [session, user] : entry.users) {
    for (std::uint32_t channel : user.listening) listeners.emplace_back(channel, session);
  }
  std::ranges::sort(listeners);

  // The own channel's ancestors stay open, by the user's real channel.
  std::vector<bool> forced(conversations.size(), false);
  if (entry.own_session) {
    if (const auto me = entry.users.find(*entry.own_session); me != entry.users.end()) {
      std::optional<std::size_t> at = find_index(index, me->second.channel);
      while (at) {
        const auto parent = conversations[*at].parent;
        if (!parent) break;
        at = find_index(index, *parent);
        if (!at || forced[*at]) break;
        forced[*at] = true;
      }
    }
  }

  struct Node {
    std::size_t conversation;
    std::uint32_t depth;
    bool visible;
    bool expanded;
    bool has_children;
    std::size_t users_begin, users_end;
    std::optional<std::size_t> parent;
    std::uint32_t total = 0;
    bool talking = false;
  };
  struct Pending {
    std::size_t conversation;
    std::uint32_t depth;
    bool visible;
    std::optional<std::size_t> parent;
  };
  std::vector<Node> nodes;
  nodes.reserve(index.size());
  std::vector<Pending> stack;
  {
    const auto top = std::ranges::equal_range(children, std::tuple(false, std::uint32_t{0}), {},
                                              [](const Child& c) {
                                                return std::tuple(c.parent.has_value(),
                                                                  c.parent.value_or(0));
                                              });
    for (auto it = top.end(); it != top.begin();) {
      --it;
      stack.push_back({it->conversation, 0, true, std::nullopt});
    }
  }
  while (!stack.empty()) {
    const Pending p = stack.back();
    stack.pop_back();
    const ConversationRecord& c = conversations[p.conversation];
    const std::uint32_t id = c.target.id;
    const auto kids = children_of(id);
    const auto mine = users_in(id);
    const auto stored = entry.expanded.find(id);
    const bool expanded =
        stored != entry.expanded.end() ? stored->second : (!c.parent || forced[p.conversation]);
    const std::size_t self = nodes.size();
    nodes.push_back({p.conversation, p.depth, p.visible, expanded, !kids.empty(),
                     static_cast<std::size_t>(mine.begin() - users.begin()),
                     static_cast<std::size_t>(mine.end() - users.begin()), p.parent});
    for (auto it = kids.end(); it != kids.begin();) {
      --it;
      stack.push_back({it->conversation, p.depth + 1, p.visible && expanded, self});
    }
  }

  for (std::size_t i = nodes.size(); i-- > 0;) {
    const Node& n = nodes[i];
    if (!n.parent) continue;
    Node& parent = nodes[*n.parent];
    parent.total += static_cast<std::uint32_t>(n.users_end - n.users_begin) + n.total;
    bool talking = n.talking;
    for (std::size_t u = n.users_begin; !talking && u < n.users_end; ++u) {
      talking = entry.marked_sessions.contains(users[u].session);
    }
    parent.talking = parent.talking || talking;
  }

  std::vector<TreeRow> rows;
  for (const Node& n : nodes) {
    if (!n.visible) continue;
    rows.emplace_back(ChannelRow{n.conversation, n.depth, n.expanded ? 0 : n.total,
                                 n.has_children, n.expanded, !n.expanded && n.talking});
    for (std::size_t u = n.users_begin; u < n.users_end; ++u) {
      rows.emplace_back(UserRow{n.depth + 1, users[u].session});
    }
    const std::uint32_t id = conversations[n.conversation].target.id;
    const auto heard = std::ranges::equal_range(
        listeners, id, {}, &std::pair<std::uint32_t, std::uint32_t>::first);
    for (const auto& [channel, session] : heard) rows.emplace_back(ListenerRow{n.depth + 1, session});
  }
  return rows;
}

}  // namespace marvek::client::tree
