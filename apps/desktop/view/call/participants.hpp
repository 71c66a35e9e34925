#pragma once

// The participants of the call stage: the picture tiles (the decoded picture or why there is
// none, the name chip, the feed's drawn size reported into the feed table, the hover and the
// click that opens a participant's volume control), the rows that hold them, and the volume
// control itself (slider and mute button).

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ui/ui.hpp"
#include "view/steps/tile_size.hpp"
#include "view/steps/volume.hpp"

namespace marvek::desktop::view {

// A volume's place on a volume slider: its cube root within [0, 1], 0 when muted or not a number.
float volume_slider_position(float volume, bool muted);
// The filled part of a volume slider's track, up to `position`.
ui::Div volume_slider_fill(float position);

// One stage tile as the window's copy holds it; none as the feed: a vacant tile.
struct CallTile {
  std::optional<native_call::Feed> feed;
  bool live = false;
  bool unavailable = false;  // the feed's decoder stopped
  std::shared_ptr<const ui::Image> picture;
};

// What the call window keeps for its participants while the call lasts: their volumes and the
// open volume control, the feed table the tiles report into, and what the hover and the slider
// saw last.
struct CallParticipants {
  native_call::ParticipantVolumes volumes;
  std::shared_ptr<native_call::FeedSlotTable> table =
      std::make_shared<native_call::FeedSlotTable>();
  // By tile (participant and kind): the pointer was over it.
  std::map<std::pair<std::uint64_t, native_call::FeedKind>, bool> inside;
  native_call::SliderBounds slider;
  ui::FocusHandle slider_focus;
  ui::FocusHandle mute_focus;
};

// A fresh record for a call, with the volume control's focus handles.
std::shared_ptr<CallParticipants> new_call_participants(ui::App& app);

struct TileRowContext {
  bool show_names = false;
  bool fullscreen = false;
  float scale = 1.0f;                              // device pixels per px
  // The feeds shown this frame, at most 18; shared with the tiles' paint steps, which run after
  // the stage was built.
  std::shared_ptr<const std::vector<native_call::Feed>> shown;
  std::shared_ptr<CallParticipants> participants;  // none: no volumes, no size reports
};

// "call-picture:{label}"; none for a vacant tile.
std::optional<ui::AnyElement> render_call_picture(const CallTile& tile, const TileRowContext& cx);

// The next row of up to `per_row` tiles of `run` (vacant ones take their place but draw
// nothing), advancing `run`; none once it is exhausted.
std::optional<ui::AnyElement> render_tile_row(std::span<const CallTile>& run, std::size_t per_row,
                                              const TileRowContext& cx);

// The open volume control "participant-volume" of one participant, or none.
std::optional<ui::AnyElement> participant_volume_control(
    const std::shared_ptr<CallParticipants>& participants);

}  // namespace marvek::desktop::view
