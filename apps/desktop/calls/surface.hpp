#pragma once

// The call surface: the entity that draws a native call's stage. The call controller
// publishes stage snapshots; the surface's call task applies each (apply_stage_snapshot),
// turning newly decoded frames into pictures and keeping the picture of a feed that brought
// none. Its shared-audio controls mute and set the volume of the applications whose audio the
// call shares.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calls/identity.hpp"
#include "ui/display_list.hpp"
#include "ui/focus.hpp"
#include "ui/task.hpp"
#include "ui/ui.hpp"
#include "view/steps/tile_size.hpp"
#include "view/steps/volume.hpp"

namespace marvek::desktop::view {
struct CallParticipants;
}

namespace marvek::desktop::calls {

struct CallController;

inline constexpr std::size_t kFeedSlots = 18;
inline constexpr std::size_t kStageSlots = 4;
inline constexpr std::uint8_t kEmptySlot = 2;
inline constexpr std::string_view kJoiningText = "Joining video call";

// One entry of the controller's fixed feed table: occupied while it has a key, and then naming
// its feed.
struct FeedSlot {
  std::optional<std::uint64_t> key;
  std::string label;
  native_call::Feed feed;
  friend bool operator==(const FeedSlot&, const FeedSlot&) = default;
};

// What a tile shows beside its picture: whose feed it is (publisher and kind), whether the
// feed is live, and whether its decoder stopped.
struct TileDisplay {
  native_call::Feed feed;
  bool live = false;
  bool unavailable = false;
  friend bool operator==(const TileDisplay&, const TileDisplay&) = default;
};

// A frame the decoder produced: RGBA bytes, `bytes` of them usable.
struct DecodedFrame {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t stride = 0;
  std::size_t bytes = 0;
};

// One stage slot as the controller describes it: empty (kind 2) or a feed of kind 0 (camera
// or screen) or 1 (with shared-audio controls).
struct StageSource {
  std::uint8_t kind = kEmptySlot;
  std::uint64_t key = 0;
  TileDisplay display;
  bool focus = false;
  bool no_picture = false;
  std::optional<DecodedFrame> frame;
};

struct StageSnapshot {
  std::array<FeedSlot, kFeedSlots> feeds;
  std::string status;
  std::vector<std::string> shared_list;
  std::shared_ptr<const void> shared_handle;
  std::optional<std::uint64_t> focused;
  bool stage_shown = false;
  std::array<StageSource, kStageSlots> sources;
};

// One slot of the drawn stage.
struct StageSlot {
  std::uint8_t kind = kEmptySlot;
  std::uint64_t key = 0;
  TileDisplay display;
  bool focus = false;
  std::shared_ptr<const ui::Image> picture;
  bool drawn = false;
  bool occupied() const { return kind != kEmptySlot; }
};

// What the stage drew in its last frame: the feeds of its tiles in slot order, the feed the
// stage focuses (the snapshot's focus, else the first tile's), and the table the tiles report
// their sizes into, whose slots also keep each feed's video-menu choices. With the feeds of the
// last applied snapshot's feed table in slot order, drawn or not.
struct StageView {
  std::vector<native_call::Feed> shown;
  std::vector<native_call::Feed> listed;
  std::optional<native_call::Feed> focused;
  std::shared_ptr<native_call::FeedSlotTable> table;
};

enum class SharedMute : std::uint8_t { None = 0, Unmuted = 1, Muted = 2 };

struct SharedAudio {
  float volume = 1.0f;
  SharedMute mute = SharedMute::None;
  friend bool operator==(const SharedAudio&, const SharedAudio&) = default;
};

// The application entry the surface shows the shared-audio controls of.
struct SharedAudioEdit {
  bool present = false;
  std::uint64_t stream = 0;
  std::string application;
  SharedAudio audio;
};

// Emitted so that the setting is kept for the application.
struct SharedAudioChange {
  std::string application;
  SharedAudio audio;
  friend bool operator==(const SharedAudioChange&, const SharedAudioChange&) = default;
};

class Surface {
 public:
  CallIdentity identity;
  std::string status = std::string(kJoiningText);
  std::array<StageSlot, kStageSlots> slots;
  std::array<FeedSlot, kFeedSlots> feeds;
  std::vector<std::string> shared_list;
  std::shared_ptr<const void> shared_handle;
  std::optional<std::uint64_t> focused;
  // The focus handles of each feed's two audio controls; entries are only ever added.
  std::map<std::uint64_t, std::array<ui::FocusHandle, 2>> audio_focus;
  // Feeds whose tile holds a focus entry of its own.
  std::map<std::uint64_t, ui::FocusHandle> tile_focus;
  std::uint64_t counter = 0;
  bool request_flag = false;
  std::uint32_t request_value = 0;
  std::shared_ptr<CallController> link;
  ui::Task<void> call_task;
  std::map<std::uint64_t, SharedAudio> shared_audio;
  SharedAudioEdit edit;
  // The shared-audio volume sliders as last laid out, by stream (written during layout).
  std::shared_ptr<std::map<std::uint64_t, native_call::SliderBounds>> shared_sliders =
      std::make_shared<std::map<std::uint64_t, native_call::SliderBounds>>();
  std::shared_ptr<StageView> stage_view = std::make_shared<StageView>();
  // Whether the window is in full screen, as the call window last drew the stage.
  bool fullscreen = false;
  // The call's participant record (volumes, volume control, feed table), made with the surface:
  // it lasts as long as the call, also while the stage is not drawn.
  std::shared_ptr<view::CallParticipants> participants;

  // The stage: the status line while no tile is occupied, else the participant tiles two to a
  // row (named when two or more show), the open participant volume control (closed once none of
  // its participant's feeds is on the stage) and the shared-audio controls of the feeds that
  // carry them.
  ui::AnyElement render(ui::Window& window, ui::Context<Surface>& cx);
};

// Applies one published snapshot (the call task runs it as an update of the surface).
void apply_stage_snapshot(Surface& surface, StageSnapshot&& snapshot, ui::Context<Surface>& cx);

// The current state of a shared-audio stream: its entry, else the edit's when it concerns the
// stream, else volume 1.0 with no mute state.
SharedAudio shared_audio_state(const Surface& surface, std::uint64_t stream);
// The stored action of "shared-audio-mute:{}": unmutes a muted stream or one at volume 0
// (volume 0 becomes 1.0), mutes any other keeping its volume, then emits the change when the
// edit concerns the stream.
void toggle_shared_audio_mute(Surface& surface, std::uint64_t stream, ui::Context<Surface>& cx);

// The stored action of "shared-audio-volume:{}" for a press or a drag with the primary button:
// the volume is the cube of the pointer's place on the slider, unmuted, not announced yet.
void set_shared_audio_volume(Surface& surface, std::uint64_t stream, float x,
                             ui::Context<Surface>& cx);
// A key on the slider: "right"/"up" +5 %, "left"/"down" -5 % of the travel (a muted stream
// counts as 0), "home" 0, "end" 1; stores the volume unmuted and announces it. Whether the key
// was taken (the caller stops it).
bool shared_audio_volume_key(Surface& surface, std::uint64_t stream, std::string_view key,
                             ui::Context<Surface>& cx);
// Announces the stream's setting: the change event when the edit concerns the stream (so the
// setting is kept for its application), else only a re-render.
void emit_shared_audio_change(Surface& surface, std::uint64_t stream, ui::Context<Surface>& cx);

// The mute button of a shared-audio stream.
ui::AnyElement shared_audio_mute_button(const Surface& surface, std::uint64_t stream,
                                        const ui::WeakEntity<Surface>& weak);
// The volume slider of a shared-audio stream (press, drag, release and keys).
ui::AnyElement shared_audio_volume_slider(const Surface& surface, std::uint64_t stream,
                                          const ui::WeakEntity<Surface>& weak);

// The watcher's copy of the published snapshot, taken under the controller's lock: everything is
// copied but the decoded frames, which move out (the published snapshot keeps none), so that a
// frame is shown at most once and the lock is held for a few pointer moves only. None when
// nothing was published since version `seen`, which it advances.
std::optional<StageSnapshot> take_published(CallController& controller, std::uint64_t& seen);

// Creates the surface of a joined call and spawns its call task, which applies every snapshot
// the controller publishes from then on, until the controller is dropped.
ui::Entity<Surface> create_surface(ui::App& app, const CallIdentity& identity,
                                   std::shared_ptr<CallController> controller);

}  // namespace marvek::desktop::calls
