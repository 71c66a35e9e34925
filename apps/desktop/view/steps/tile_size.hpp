#pragma once

// The call window's picture tiles tell the call media task how large each video feed is drawn:
// the table of 18 feed slots that the tiles write (under its lock, publishing only a change),
// the paint step of a tile, and the label that names a feed.

#include <array>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>

#include "base/sync/notify.hpp"
#include "ui/geometry.hpp"

namespace marvek::desktop::native_call {

enum class FeedKind : std::uint8_t { Camera = 0, Screen = 1 };

// A video feed: the local participant's, or a remote participant's by number.
struct Feed {
  bool local = true;
  std::uint64_t participant = 0;  // remote only
  FeedKind kind = FeedKind::Camera;
  friend bool operator==(const Feed& a, const Feed& b) {
    if (a.local != b.local || a.kind != b.kind) return false;
    return a.local || a.participant == b.participant;
  }
};

// The feed's choices from the video menus.
struct FeedChoices {
  std::optional<bool> first;
  bool second = false;
  std::uint8_t third = 0;
  friend bool operator==(const FeedChoices&, const FeedChoices&) = default;
};

struct FeedSlot {
  std::optional<Feed> key;           // none: never claimed
  std::uint32_t requested_size = 0;  // the longest drawn side, device px
  FeedChoices choices;
  bool present = false;
};

inline constexpr std::size_t kFeedSlots = 18;

// The watched table: writers hold the lock, raise the version and wake the watchers. The call
// window's tiles on the UI thread are its one writer, so their own reads need no lock, and a
// feed never holds two slots.
struct FeedSlotTable {
  mutable std::shared_mutex lock;
  std::array<FeedSlot, kFeedSlots> slots;
  std::uint64_t version = 0;
  sync::Notify changed;
  // The writer's guess of the slot the next tile's feed holds (tiles paint in slot order); read
  // and written on the UI thread only.
  std::size_t next_hint = 0;
};

// The preferences of the first slot holding `feed` with its present marker set, or none.
const FeedSlot* feed_slot_index(const FeedSlotTable& table, const Feed& feed);

// The longest side of `frame_width` × `frame_height` fitted wholly inside `tile`, times
// `scale`, as device pixels: 0 for a negative or not-a-number result, saturated above.
std::uint32_t fitted_tile_size(ui::Size tile, float frame_width, float frame_height, float scale);

// What a tile hands to its paint step, made as the step runs: `shown` views a list the tile
// owns, so it is never kept past the step.
struct TileCapture {
  Feed feed;
  std::span<const Feed> shown;  // the feeds the call window shows this frame, at most 18
  float frame_width = 0;
  float frame_height = 0;
};

// The paint step: records the tile's drawn size in its feed's slot, or in the first free slot
// or one whose feed is no longer shown; nothing when the size is unchanged or every slot holds a
// shown feed. Whether the table was published.
bool report_tile_size(FeedSlotTable& table, const TileCapture& tile, ui::Bounds bounds,
                      float scale_factor);

// "Screen · Guest 7", "Camera · Guest 7", "Your screen", "Your camera".
std::string feed_label(const Feed& feed);

}  // namespace marvek::desktop::native_call
