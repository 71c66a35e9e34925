#pragma once

// A move of another user into a channel, by mouse drag or by keyboard, from its start until the
// server confirms it or it goes stale.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui/ui.hpp"

namespace marvek::desktop::moves {

// The connection and the dragged user the move was started for.
struct UserOrigin {
  std::string server_id;
  std::uint64_t generation = 0;
  std::optional<std::uint32_t> own_session;
  std::uint32_t session = 0;
  std::uint64_t user_stamp = 0;
  // Channels the action concerns, with the stamps they had.
  std::vector<std::pair<std::uint32_t, std::uint64_t>> channels;
};

struct UserDrag {
  UserOrigin origin;
  std::string server_id;
  bool has_target = false;
  std::uint32_t target_channel = 0;
  std::optional<ui::Instant> dropped_at;
  std::uint64_t dropped_revision = 0;
  std::optional<ui::Point> pointer;
  std::uint32_t session = 0;
  std::uint32_t source_channel = 0;
  bool by_mouse = false;
  // The move's channel permission queries went out (once per move).
  bool requests_sent = false;
};

// What a user drag carries: the server and the dragged user's session.
struct UserPayload {
  std::string server_id;
  std::uint32_t session = 0;
};

// What the per-frame upkeep of a move keeps between frames: whether a move existed, the
// selected server's rows as last laid out (for their slides), the last autoscroll step, and the
// one-shot flag by which a keyboard move's Enter swallows the click it also produces.
struct MoveUpkeep {
  struct RowTop {
    std::uint32_t kind = 0;
    std::uint32_t id = 0;
    std::uint32_t key_channel = 0;
    float top = 0;
    friend bool operator==(const RowTop&, const RowTop&) = default;
  };
  bool user_move_was_active = false;
  std::optional<std::pair<std::string, std::vector<RowTop>>> sidebar_row_snapshot;
  std::optional<ui::Instant> sidebar_scroll_tick;
  bool keyboard_drop = false;
  // Where the tree's rows begin below the top of the sidebar list's content, written by the
  // sidebar after its layout (a cell: the sidebar draws from a read-only Desktop).
  std::shared_ptr<float> tree_rows_top = std::make_shared<float>(0.0f);
};

}  // namespace marvek::desktop::moves
