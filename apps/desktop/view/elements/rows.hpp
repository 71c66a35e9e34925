#pragma once

// Row building blocks of the scrolling lists: the keyed wrapper of a timeline entry, the
// anchor wrapper that records where each row was laid out, and the offset with which a moved
// sidebar row glides into its new place.

#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "ui/element.hpp"
#include "ui/executor.hpp"
#include "ui/layout.hpp"

namespace marvek::desktop::view {

enum class TimelineEntryKind : std::uint8_t { Intro, Message, Activity, Run };

// The entry's wrapper: "entry-intro", or ("entry-message" | "entry-activity" | "entry-run",
// index).
ui::ElementId timeline_entry_id(TimelineEntryKind kind, std::uint64_t index);
ui::AnyElement timeline_entry_element(TimelineEntryKind kind, std::uint64_t index,
                                      ui::AnyElement child);

// Identifies a row of a list across frames: its kind, its id and the generation of the list
// it was built from, so that a position found later is matched by key, never by index.
struct AnchorKey {
  std::uint64_t kind = 0;
  std::uint64_t row_id = 0;
  std::uint64_t generation = 0;
  std::uint64_t spare = 0;
  friend bool operator==(const AnchorKey&, const AnchorKey&) = default;
};
static_assert(sizeof(AnchorKey) == 32);

// The rows of one list as its anchor elements laid them out this frame, owned by the list.
class AnchorRegistry {
 public:
  struct Entry {
    AnchorKey key;
    ui::LayoutId node = 0;
  };
  void append(const AnchorKey& key, ui::LayoutId node);
  void clear() { entries_.clear(); }
  std::span<const Entry> entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

// Lays `child` out as it is and records its layout node under `key` in `registry`.
ui::AnyElement anchor_element(std::shared_ptr<AnchorRegistry> registry, const AnchorKey& key,
                              ui::AnyElement child);

// A sidebar row: kind 0 a channel (a = channel id), 1 a user (a = session), 2 a listener
// (a = session, b = the listened channel). Only kind 2 tells rows apart by b.
struct RowSlideKey {
  std::uint32_t kind = 0;
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  friend std::strong_ordering operator<=>(const RowSlideKey& x, const RowSlideKey& y) {
    const std::uint32_t xb = x.kind == 2 ? x.b : 0;
    const std::uint32_t yb = y.kind == 2 ? y.b : 0;
    if (auto c = x.kind <=> y.kind; c != 0) return c;
    if (auto c = x.a <=> y.a; c != 0) return c;
    return xb <=> yb;
  }
  friend bool operator==(const RowSlideKey& x, const RowSlideKey& y) {
    return (x <=> y) == std::strong_ordering::equal;
  }
};

struct RowSlide {
  ui::Instant start;
  float offset = 0;  // logical px to glide back from, signed
};
using RowSlides = std::map<RowSlideKey, RowSlide>;

inline constexpr float kRowSlideSeconds = 0.22f;

// The row's current slide offset: a critically damped return from the stored offset to 0
// within 0.22 s; 0 without a slide.
float row_slide_offset(const RowSlides& slides, std::uint32_t kind, std::uint32_t a,
                       std::uint32_t b, ui::Instant now);
// The (kind, id) form of the sidebar's rows.
inline float row_slide_offset(const RowSlides& slides, std::uint32_t kind, std::uint32_t id,
                              ui::Instant now) {
  return row_slide_offset(slides, kind, id, 0, now);
}
inline float sidebar_bump_offset(const RowSlides& slides, std::uint32_t kind, std::uint32_t id,
                                 ui::Instant now) {
  return row_slide_offset(slides, kind, id, now);
}

}  // namespace marvek::desktop::view
