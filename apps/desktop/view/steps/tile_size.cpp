/*
 * A tile's paint step turns its bounds and frame size into a pixel count and records that in the
 * shared slot table. report_tile_size first compares without the lock; a differing size takes the
 * exclusive lock, under which lookup and comparison run again before a slot is written.
 */
#include "view/steps/tile_size.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace marvek::desktop::native_call {

const FeedSlot* feed_slot_index(const FeedSlotTable& table, const Feed& feed) {
  for (const FeedSlot& slot : table.slots) {
    if (slot.present && slot.key && *slot.key == feed) return &slot;
  }
  return nullptr;
}

std::uint32_t fitted_tile_size(ui::Size tile, float frame_width, float frame_height, float scale) {
  // Contain fitting: the smaller of the two ratios keeps the frame wholly inside.
  const float ratio = std::min(tile.width / frame_width, tile.height / frame_height);
  const float w = frame_width * ratio;
  const float h = frame_height * ratio;
  // A 1280 × 720 frame in a 640 × 480 tile has ratio min(0.5, 0.667) = 0.5, so 640 × 360, and at
  // scale 2 the result is 1280.
  const float longer = (w > h ? w : h) * scale;
  // A 0 × 0 frame ends here: infinite ratio times 0 is NaN. Converting NaN or an out-of-range
  // float to an integer is undefined, hence both guards before the cast.
  if (std::isnan(longer) || longer < 0) return 0;
  if (longer > 4294967040.0f) return 4294967295u;
  return static_cast<std::uint32_t>(longer);
}

bool report_tile_size(FeedSlotTable& table, const TileCapture& tile, ui::Bounds bounds,
                      float scale_factor) {
  const std::uint32_t size =
      fitted_tile_size(bounds.size, tile.frame_width, tile.frame_height, scale_factor);
  {
    // The steady case is a read by the one writer: no lock, and the hinted slot first (a feed
    // holds at most one slot, so a hit there is the first).
    const FeedSlot* current = nullptr;
    if (const FeedSlot& hinted = table.slots[table.next_hint % kFeedSlots];
        hinted.present && hinted.key && *hinted.key == tile.feed) {
      current = &hinted;
    } else {
      current = feed_slot_index(table, tile.feed);
    }
    if (current != nullptr) {
      // A hit in slot 17 stores 18, which the modulo above wraps to slot 0.
      table.next_hint = static_cast<std::size_t>(current - table.slots.data()) + 1;
    }
    // A feed without a slot counts as size 0, so a tile drawn at 0 claims none.
    if ((current ? current->requested_size : 0u) == size) return false;
  }
  std::unique_lock guard(table.lock);
  const FeedSlot* current = feed_slot_index(table, tile.feed);
  if ((current ? current->requested_size : 0u) == size) return false;
  // Copied before the slot is overwritten: a present feed keeps its choices, and a feed taking
  // over a slot starts from defaults, not from the previous feed's choices.
  const FeedChoices choices = current ? current->choices : FeedChoices{};
  FeedSlot* target = nullptr;
  for (FeedSlot& slot : table.slots) {
    // Matches on the key alone, present or not, so a feed whose key is still in a slot gets that
    // slot back instead of a second one.
    if (slot.key && *slot.key == tile.feed) {
      target = &slot;
      break;
    }
  }
  if (target == nullptr) {
    for (FeedSlot& slot : table.slots) {
      if (!slot.key || std::ranges::find(tile.shown, *slot.key) == tile.shown.end()) {
        target = &slot;
        break;
      }
    }
  }
  if (target == nullptr) return false;
  target->key = tile.feed;
  target->requested_size = size;
  target->choices = choices;
  target->present = true;
  ++table.version;
  // Released before the wake-up so that woken watchers need not wait for this lock.
  guard.unlock();
  table.changed.notify();
  return true;
}

std::string feed_label(const Feed& feed) {
  const bool screen = feed.kind == FeedKind::Screen;
  if (feed.local) return screen ? "Your screen" : "Your camera";
  return fmt::format("{} \u00b7 Guest {}", screen ? "Screen" : "Camera", feed.participant);
}

}  // namespace marvek::desktop::native_call
