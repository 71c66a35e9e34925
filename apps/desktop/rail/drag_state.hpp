#pragma once

// A drag of a server icon along the rail, and the icons' slides. The slides live beside the
// drag, in the Desktop, so that they finish after the drag record is gone.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ui/ui.hpp"

namespace marvek::desktop::rail {

struct Slide {
  ui::Instant start{};
  float offset = 0;  // px at the start
  friend bool operator==(const Slide&, const Slide&) = default;
};
using RailSlides = std::map<std::string, Slide, std::less<>>;

struct RailDrag {
  std::string server_id;
  std::vector<std::string> start_order;
  std::vector<std::string> order;
  std::vector<std::uint64_t> rows;
  bool moved = false;
  ui::Point pointer{};
  std::optional<ui::Instant> last_frame;
};

// What a rail drag carries: the dragged server's id.
struct RailPayload {
  std::string server_id;
};

// The tile under the pointer and the tile being dragged, which the tiles draw lighter or dimmed.
struct TileMarks {
  std::optional<std::string> hovered_server;
  std::optional<std::string> pressed_server;
};

}  // namespace marvek::desktop::rail
