#pragma once

// One server's channels, users and listeners as the flat rows of the channel sidebar: channels
// under their parents in tree order, each followed by its users and listeners, collapsed
// sub-trees hidden and summarised. Rebuilt from the entry on every use; nothing is kept.

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "client/client/model.hpp"

namespace marvek::client::tree {

using client::ServerEntry;

// A user being dragged over a channel, shown there as if already moved.
struct MovePreview {
  std::uint32_t session = 0;
  std::uint32_t channel_id = 0;
};

struct ChannelRow {
  std::size_t conversation_index = 0;
  std::uint32_t depth = 0;
  // Users in the sub-channels, and whether one of them talks: only while collapsed.
  std::uint32_t hidden_users = 0;
  bool has_children = false;
  bool expanded = false;
  bool hidden_talking = false;
  friend bool operator==(const ChannelRow&, const ChannelRow&) = default;
};
struct UserRow {
  std::uint32_t depth = 0;
  std::uint32_t session = 0;
  friend bool operator==(const UserRow&, const UserRow&) = default;
};
struct ListenerRow {
  std::uint32_t depth = 0;
  std::uint32_t session = 0;
  friend bool operator==(const ListenerRow&, const ListenerRow&) = default;
};
using TreeRow = std::variant<ChannelRow, UserRow, ListenerRow>;

// Stable sort of the whole conversation list by position, then title in root collation order,
// then title bytes. Conversations that are not channels carry the largest position and follow.
void sort_conversations(ServerEntry& entry);

// Marks every channel above an occupied channel expanded; the occupied ones keep their state.
void expand_occupied(ServerEntry& entry);

// The rows of the sidebar. Channels whose parent is unknown, and all below them, give none.
std::vector<TreeRow> build_channel_tree(const ServerEntry& entry,
                                        std::optional<MovePreview> preview = std::nullopt);

}  // namespace marvek::client::tree
