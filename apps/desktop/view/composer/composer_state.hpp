#pragma once

// What the composer's handlers keep between events: the last pasted image, so that one image
// pasted twice in quick succession is attached once. The column keeps it as its own element
// state, alive while the composer is drawn.

#include <cstdint>
#include <optional>

#include "ui/executor.hpp"

namespace marvek::desktop::view {

struct ImagePaste {
  std::uint64_t identity = 0;  // of the clipboard's image bytes
  ui::Instant at{};
};

struct ComposerViewState {
  std::optional<ImagePaste> last_image_paste;
};

}  // namespace marvek::desktop::view
