#pragma once

// A move of another user into a channel, by mouse drag or by keyboard, from its start until the
// server confirms it or it goes stale.

#include <cstdint>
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
};

}  // namespace marvek::desktop::moves
