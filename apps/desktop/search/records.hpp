#pragma once

// The message search while it is open: its input, scope, target and the current run.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/search/messages.hpp"
#include "ui/kit/text/text_field.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::search {

struct LastQuery {
  std::string text;
  std::uint8_t scope = 0;
  std::int32_t conversation = 0;
  std::string server_key;
  friend bool operator==(const LastQuery&, const LastQuery&) = default;
};

// The revealed hit that is highlighted once its row is shown.
struct HighlightTarget {
  std::string server_key;
  std::int32_t conversation = 0;
  std::uint64_t message = 0;
  friend bool operator==(const HighlightTarget&, const HighlightTarget&) = default;
};

struct SearchState {
  ui::Entity<ui::kit::TextField> input;
  std::uint8_t scope = 0;
  std::string server_key;
  std::int32_t conversation = 0;
  std::optional<LastQuery> last;
  std::vector<client::search::SearchResultRow> hits;
  std::uint64_t hit_count = 0;
  std::uint64_t request_id = 0;
  std::optional<std::string> error;
  bool running = false;
  bool backfill = false;
  bool hit_opened = false;
  std::optional<HighlightTarget> highlight_target;
};

}  // namespace marvek::desktop::search
