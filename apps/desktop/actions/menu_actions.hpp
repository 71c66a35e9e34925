#pragma once

// The actions of menu rows whose bodies are this module's: "Open image", "Video stats", the
// "Video sources" rows, "Disconnect", the two sub-channel prompts, "Set nickname…" and a voice
// server's own context actions. Each runs with the data its row captured when the menu's rows
// were built; the menu layer has checked the row's scope before.

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "acl_handlers/editor_view.hpp"
#include "actions/prompt_state.hpp"
#include "base/sync/notify.hpp"
#include "state/desktop.hpp"
#include "ui/ui.hpp"
#include "view/message/prepared.hpp"

namespace marvek::desktop::menus {

// A video feed: the own (local) or a participant's (remote), its camera or screen.
struct Feed {
  std::uint8_t kind = 0;  // 0 local, 1 remote
  std::uint64_t participant = 0;
  std::uint8_t media = 0;  // 0 camera, 1 screen
  friend bool operator==(const Feed&, const Feed&) = default;
};
// A row of "Video sources": a feed (kinds 0 and 1) or the tiled view (2), and the remaining
// choice fields, copied into the focused feed unchanged.
struct VideoSourceChoice {
  std::uint8_t kind = 2;
  std::uint64_t participant = 0;
  std::uint8_t media = 0;
  std::optional<bool> preference;
  bool flag = false;
  std::uint8_t extra = 0;
  friend bool operator==(const VideoSourceChoice&, const VideoSourceChoice&) = default;
};

inline constexpr std::size_t kFeedTableSlots = 18;

// The feed table the call window and its video menus write and the call media task watches:
// a value behind a read-write lock, its version, and the watchers' wake-up.
struct FeedSlotValue {
  struct Slot {
    std::optional<Feed> key;
    std::uint32_t size = 0;
    std::optional<bool> preference;
    bool flag = false;
    std::uint8_t extra = 0;
    bool present = false;
    friend bool operator==(const Slot&, const Slot&) = default;
  };
  std::optional<VideoSourceChoice> focused;
  std::array<Slot, kFeedTableSlots> slots{};
  bool tiled = false;
  friend bool operator==(const FeedSlotValue&, const FeedSlotValue&) = default;
};
struct FeedSlotTable {
  std::shared_mutex lock;
  FeedSlotValue value;
  std::uint64_t version = 0;
  sync::Notify watchers;
};

// The call's shared state as the video rows read it: the feeds the call view shows (at most 18,
// an empty entry being none), under its own lock.
struct CallFeeds {
  std::mutex lock;
  std::vector<std::optional<Feed>> shown;
};

// What the call view keeps for these rows until it holds them in the Desktop.
struct CallView {
  std::shared_ptr<CallFeeds> feeds = std::make_shared<CallFeeds>();
  std::shared_ptr<FeedSlotTable> table = std::make_shared<FeedSlotTable>();
  bool stats_shown = false;
};

// "Open image": the image's viewer, as a click on the image opens it.
void open_image_item(state::Desktop& desktop, std::shared_ptr<const ui::Image> image,
                     std::uint32_t width, std::uint32_t height, view::SharedText source,
                     ui::Context<state::Desktop>& cx);

// "Video stats" / "Hide video stats": only for the call the row was built in.
void toggle_video_stats(state::Desktop& desktop, CallView& view, std::uint64_t call_id,
                        ui::Context<state::Desktop>& cx);

// A "Video sources" row: stores the choice in the feed table when it still applies. The call
// state's lock is released before the table's write lock is taken, and the watchers are woken
// only after that is released, and only when the value changed.
void choose_video_source(state::Desktop& desktop, CallView& view, const VideoSourceChoice& choice,
                         std::uint64_t call_id, ui::Context<state::Desktop>& cx);

// The permission-source menu of an access-table cell (the menu layer's kind 5): one row per
// "Show in {}" place where the cell's permission is set, each leading to that channel's editor
// with the row that sets it highlighted; none unless the editor the places belong to is open
// with a current origin.
struct PermissionSourceRow {
  std::string label;
  std::string_view icon = "search";
  state::WaitingNavigation target;
};
std::vector<PermissionSourceRow> permission_source_rows(state::Desktop& desktop,
                                                        const acl_editor::EditorView& view);
// A row of it: leaves the permissions editor for the target, or keeps the target waiting behind
// the unsaved-changes prompt of a dirty, live draft.
void go_to_permission_source(state::Desktop& desktop, const state::WaitingNavigation& target,
                             ui::Context<state::Desktop>& cx);

// "Disconnect" (scope 2): drops the connection of the server at the index.
void disconnect_item(state::Desktop& desktop, std::size_t server_index,
                     ui::Context<state::Desktop>& cx);

// Stores the prompt as the Desktop's pending prompt (replacing one), with the origin of the
// server at the index (none for a nickname) and the kind's confirm label.
void open_prompt(state::Desktop& desktop, std::size_t server_index, actions::PromptKind kind,
                 std::string title, std::string detail, ui::Entity<ui::kit::TextField> input,
                 ui::Context<state::Desktop>& cx);

inline constexpr std::string_view kCreateChannelTitle = "Create a channel";
inline constexpr std::string_view kCreateChannelDetail = "Name of the new channel.";
inline constexpr std::string_view kCreateTemporaryChannelDetail =
    "Name of the new channel. It disappears when it is empty.";
inline constexpr std::string_view kChannelPasswordLabel = "Channel password";

// "Create sub-channel…" (temporary false) and "Create temporary sub-channel…" (true).
void create_sub_channel(state::Desktop& desktop, std::size_t server_index, std::uint32_t parent,
                        bool temporary, ui::Context<state::Desktop>& cx);

// "Set nickname…": a prompt without a server whose focused input holds the current nickname
// and has the title as its placeholder.
void set_nickname(state::Desktop& desktop, std::string key, std::string display_name,
                  std::string nickname, ui::Window& window, ui::Context<state::Desktop>& cx);

// A voice server's context action for the server (neither), a channel or a user; a failed send
// puts its text on that server's status line.
void run_server_context_action(state::Desktop& desktop, std::size_t server_index,
                               std::string action, std::optional<std::uint32_t> session,
                               std::optional<std::uint32_t> channel,
                               ui::Context<state::Desktop>& cx);

// The voice target the menus select ("Shout to channel", "Whisper to {}"): one of the
// connection's registered target ids, 1 to 30.
inline constexpr std::uint32_t kMenuVoiceTarget = 1;
inline constexpr std::string_view kMenuVoiceSuspended = "Voice suspended; select a target again";

// Registers and selects the one target on the server at the index for its current connection;
// the label names it in the server's notices. A refusal suspends voice: the label says so and
// the refusal becomes the server's status. An index outside the list does nothing.
void submit_voice_target(state::Desktop& desktop, std::size_t server_index,
                         session::connection::VoiceTargetEntry target, std::string label,
                         ui::Context<state::Desktop>& cx);

}  // namespace marvek::desktop::menus
