#pragma once

// The main window's root state. It starts the client runtime, keeps the long-lived UI tasks
// that apply what comes back from it, and is drawn by the root view (view/root). Tasks, listeners
// and callbacks reach it only through a weak handle (state/access.hpp).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "actions/prompt_state.hpp"
#include "attachments/records.hpp"
#include "base/runtime.hpp"
#include "base/secret_text.hpp"
#include "base/sync/channel.hpp"
#include "base/sync/notify.hpp"
#include "client/client/model.hpp"
#include "client/finder/finder.hpp"
#include "client/native/handle.hpp"
#include "compose/records.hpp"
#include "composer_input/input_state.hpp"
#include "core/connect.hpp"
#include "ipc/records/content.hpp"
#include "levels/flush_state.hpp"
#include "link_preview/preview_state.hpp"
#include "moves/drag_state.hpp"
#include "rail/drag_state.hpp"
#include "scrolling/scroll_state.hpp"
#include "search/records.hpp"
#include "selection/link_target.hpp"
#include "selection/records.hpp"
#include "servers/dialog_state.hpp"
#include "session/config/load.hpp"
#include "session/profile/layout.hpp"
#include "settings/view_state.hpp"
#include "shortcuts/bindings.hpp"
#include "state/access.hpp"
#include "state/dialogs.hpp"
#include "state/events.hpp"
#include "state/outcomes.hpp"
#include "transfer/records.hpp"
#include "ui-qt/window/window_host.hpp"
#include "ui/kit/text/text_field.hpp"
#include "ui/ui.hpp"
#include "view/animation.hpp"
#include "view/elements/rows.hpp"
#include "view/header/header_state.hpp"
#include "view/message/message_state.hpp"
#include "view/notices/notice_state.hpp"
#include "view/pane/timeline_state.hpp"
#include "view/root/root_state.hpp"
#include "voice/target_state.hpp"

namespace marvek::desktop::calls {
struct CallDesk;
}
#include "panels/panel_state.hpp"
#include "view/shell/shell_state.hpp"
#include "view_tasks/task_state.hpp"

namespace marvek::desktop::services {
class AttachmentPermits;
struct AttachmentJob;
}  // namespace marvek::desktop::services

namespace marvek::desktop::state {

class Desktop;

// What the title bar asks of the platform window.
struct WindowControls {
  // The window has no frame of the platform's: the view offers the resize edges too.
  bool client_side = false;
  std::function<void()> start_move;
  std::function<void(ui_qt::ResizeEdge)> start_resize;
  std::function<void()> minimize;
  std::function<void()> toggle_maximize;
  std::function<void()> close;
  std::function<bool()> maximized;
  // The root view's frame and title bar; an empty one reports nothing or does nothing.
  std::function<bool()> fullscreen;
  std::function<view::Tiling()> tiling;
  std::function<void()> toggle_fullscreen;
  std::function<void(ui::Point)> show_window_menu;
  std::function<void(float)> set_client_inset;
  bool can_minimize = true;
  bool can_maximize = true;
};

// Logs the teardown once, when the state that owns it goes (not when it is moved from).
class TeardownMark {
 public:
  TeardownMark() = default;
  TeardownMark(TeardownMark&& other) noexcept : armed_(std::exchange(other.armed_, false)) {}
  TeardownMark& operator=(TeardownMark&& other) noexcept;
  TeardownMark(const TeardownMark&) = delete;
  TeardownMark& operator=(const TeardownMark&) = delete;
  ~TeardownMark();

 private:
  bool armed_ = true;
};

// The one-line status text; several warnings are one per line.
struct StatusMessage {
  std::string text;
  bool lasting = false;  // not cleared when the local history works again
  friend bool operator==(const StatusMessage&, const StatusMessage&) = default;
};

// An opened search hit's highlight (a message id) and the instant it ends.
struct SearchHighlight {
  std::uint64_t message = 0;
  ui::Instant ends;
};

// A text of the server the content worker rendered, with the text it was rendered from.
struct RenderedText {
  std::string source;
  std::shared_ptr<const view::PreparedDocument> document;
};

// What the desktop keeps of a server beside its model.
struct ServerExtras {
  std::shared_ptr<const ui::Image> icon;
  // Decoded user pictures by avatar hash.
  std::map<std::string, std::shared_ptr<const ui::Image>, std::less<>> avatars;
  // The rendered channel descriptions by channel id and the rendered welcome text; each is
  // shown only while its source is still the server's current text.
  std::map<std::uint32_t, RenderedText> descriptions;
  std::optional<RenderedText> welcome;
  // The activity runs the user expanded, per conversation id, by the timeline's run key.
  std::map<std::int32_t, std::set<std::uint64_t>> expanded_runs;
  // The current tokens of the server's linkable elements, which document links must match.
  document_links::LinkTokens link_tokens;
};

// The highest generation of the saved-server list written so far, shared with the writers.
struct SavedGeneration {
  std::mutex mutex;
  std::uint64_t value = 0;
};

// A request to the desktop-notification task.
struct NotificationRequest {
  std::string summary;
  std::string body;
  std::string tag;
  std::optional<std::vector<std::uint8_t>> icon_rgba;
  std::uint32_t icon_width = 0;
  std::uint32_t icon_height = 0;
};

// A conversation the root render opens on its next pass.
struct PendingOpenConversation {
  std::string server_id;
  std::int32_t conversation = 0;
};
// Where the link given on the command line led: the files given with --offer go only there.
// At Dialog its add dialog is open; once that dialog is gone without adding the link's server,
// the link has opened nothing.
struct StartupLink {
  enum class Stage : std::uint8_t { Refused, Dialog, Opened };
  Stage stage = Stage::Refused;
  std::string server_id;  // Opened: the server the link selected
};
// A refused login: the server row, the reason and the server's message, for the server dialog.
struct LoginRejection {
  std::size_t server_index = 0;
  std::uint8_t reason = 0;
  std::string message;
};

inline constexpr std::size_t kDesktopEventCapacity = 64;
inline constexpr std::size_t kNotificationCapacity = 16;

// The operations of the desktop that its construction and its loops call and that live in
// their own modules; an empty one does nothing. Tests replace them to watch the calls.
struct DesktopCalls {
  // Applies one batch of the runtime's events (the batch is never empty).
  std::function<void(Desktop&, std::vector<client::native::ClientEvent>&&, ui::Context<Desktop>&)>
      apply_client_events;
  std::function<void(Desktop&, DesktopEvent&&, ui::Context<Desktop>&)> apply_client_event;
  // Drains the system-wide shortcut events; answers whether a portal session is active.
  std::function<bool(Desktop&, ui::Context<Desktop>&)> apply_global_events;
  std::function<void(Desktop&, ui::Window&, ui::Context<Desktop>&)> apply_appearance;
  std::function<void(Desktop&, std::size_t, ui::Window&, ui::Context<Desktop>&)> select_server_row;
  std::function<void(Desktop&, const core::connect::ConnectTarget&, ui::Window&,
                     ui::Context<Desktop>&)>
      open_server_link;
  std::function<void(Desktop&, ui::Context<Desktop>&)> refresh_bindings;
  std::function<void(Desktop&, ui::Context<Desktop>&)> refresh_server_icons;
  // Publishes a deferred settings change when due; answers whether one is still pending.
  std::function<bool(Desktop&, ui::Context<Desktop>&)> pace_settings_publish;
  // Whether a dragged slider's surface (a context menu by id, the settings view by its open
  // count) is still open; when empty, a hold lasts until its slider is released.
  std::function<bool(const Desktop&, const settings::HoldOrigin&)> level_hold_current;
  // Stops the running direct-capable file transfers when relay-only privacy has just been
  // switched on.
  std::function<void(Desktop&, ui::Context<Desktop>&)> stop_relay_only_transfers;
  // Whether a document link's server, channel or user element may still act.
  std::function<bool(const DocumentLinkTarget&, const Desktop&)> resolve_link_target;
  std::function<void(Desktop&, std::string_view, ui::Window&, ui::Context<Desktop>&)> open_link;
  // The notification task on the async runtime; it ends when its channel closes.
  std::function<void(runtime::Runtime&, sync::Receiver<NotificationRequest>)> run_notifications;
  // Replaces the client runtime's task bodies (tests).
  client::native::NativeHooks native;

  // Runtime-event application (state/apply_events): what one event means for the Desktop
  // (state::event_outcome when empty) and the monotonic clock of its deadlines (steady_clock
  // when empty).
  std::function<EventOutcome(client::native::ClientEvent&&)> classify_event;
  std::function<std::chrono::steady_clock::time_point()> now;
  // The permissions editor's steps after a model update, with the editor's generation and the
  // server row.
  std::function<void(Desktop&, std::uint64_t, std::size_t, ui::Context<Desktop>&)>
      apply_account_lookups;
  std::function<void(Desktop&, std::uint64_t, std::size_t)> collect_subchannel_replies;
  std::function<void(Desktop&, std::uint64_t)> advance_subchannel_check;
  std::function<void(AclEditor&)> recompute_effect_summary;
  // The steps once per batch, after the model's: connection notices, the composer's link
  // preview, typing notices, the queued send, the call-link session and the call's presence.
  std::function<void(Desktop&, ui::Context<Desktop>&)> drain_connection_notices;
  std::function<void(Desktop&, ui::Context<Desktop>&)> refresh_composer_preview;
  std::function<void(Desktop&, ui::Context<Desktop>&)> spawn_typing_task;
  std::function<void(Desktop&, ui::Context<Desktop>&)> send_composed_message;
  std::function<void(Desktop&)> check_call_link;
  std::function<void(Desktop&, ui::Context<Desktop>&)> sync_call_presence;
  // The Desktop's own events whose state lives in other modules (link preview, audio check,
  // attachment, call-link answer, call media and end), once they are known to be current.
  std::function<void(Desktop&, DesktopEvent&&, ui::Context<Desktop>&)> apply_module_event;
  // The settings view and certificate calls out (settings/, certificates/): the immediate flush
  // of held level changes, the own identity's reload, the audio-preview task (a stand-in that
  // waits for its channel to close when empty) and the certificate import's password prompt.
  std::function<void(Desktop&, ui::Context<Desktop>&)> flush_settings_now;
  std::function<void(Desktop&)> reload_identity;
  std::function<runtime::Task<void>(runtime::Runtime&, sync::Receiver<AudioCheckCommand>,
                                    std::optional<sync::Sender<DesktopEvent>>)>
      audio_preview;
  std::function<void(Desktop&, std::filesystem::path, ui::Context<Desktop>&)>
      ask_certificate_password;
  // A forced identity check of a user (server row, session) when their conversation opens.
  std::function<void(Desktop&, std::size_t, std::uint32_t, bool)> request_identity_check;
  // The root view's operations that live in other modules (view/root).
  std::function<void(Desktop&, ui::Context<Desktop>&)> start_install;
  std::function<void(Desktop&, ui::Context<Desktop>&)> restart_program;
  std::function<void(Desktop&, std::size_t, ui::Window&, ui::Context<Desktop>&)> open_server_dialog;
  std::function<void(Desktop&, std::string_view, std::int32_t, ui::Window&, ui::Context<Desktop>&)>
      open_conversation;
  std::function<void(Desktop&, std::uint8_t, ui::Window&, ui::Context<Desktop>&)> open_search;
  std::function<void(Desktop&, std::uint64_t, ui::Context<Desktop>&)> set_composer_rows;
  std::function<void(Desktop&, shortcuts::VoiceEvent, ui::Context<Desktop>&)> apply_voice_event;
  std::function<std::uint8_t(const Desktop&, std::size_t)> voice_status_of;
  // The composer's input (composer_input/): sending on Enter, and a fetch the runtime finished.
  std::function<void(Desktop&, ui::Window&, ui::Context<Desktop>&)> submit_composer;
  std::function<void(Desktop&, client::native::PreviewReady&&)> apply_preview_result;
  // The channel header's call buttons (view/header): server row, target, initial media (0
  // camera, 1 screen, 2 meeting).
  std::function<void(Desktop&, std::size_t, const client::client::ConversationTarget&, std::uint8_t,
                     ui::Context<Desktop>&)>
      open_call_link;
  // The context menu of a target of the server at `row` (kind 2 user with its session, kind 4 the
  // server) at a window position; the menus module fills it.
  std::function<void(Desktop&, std::size_t, std::uint8_t, std::uint32_t, ui::Point,
                     ui::Context<Desktop>&)>
      open_target_menu;
  // Moves the sidebar's keyboard selection from a row (kind 1 user with its session) backward or
  // forward (the channel sidebar fills it).
  std::function<void(Desktop&, std::size_t, std::uint8_t, std::uint32_t, bool,
                     ui::Context<Desktop>&)>
      select_channel_row;
  // Writing (compose/, attachments/, transfer/): an attachment's preparation job (the attachment
  // service on the runtime when empty) and the file offers (a refusal until transfers exist).
  std::function<void(Desktop&, services::AttachmentJob&&)> start_attachment_job;
  std::function<void(Desktop&, const attachments::Target&, std::vector<transfer::OfferedFile>&&,
                     ui::Context<Desktop>&)>
      offer_files;
};

class Desktop {
 public:
  Desktop() = default;
  Desktop(Desktop&&) noexcept = default;
  Desktop& operator=(Desktop&&) noexcept = default;
  // The exit save when one is due, then the fields in declaration order.
  ~Desktop();

  // Client model and saved servers
  client::client::Client client;
  std::map<std::string, ServerExtras, std::less<>> server_extras;
  std::uint64_t servers_save_generation = 0;
  std::shared_ptr<SavedGeneration> servers_saved_generation = std::make_shared<SavedGeneration>();
  bool servers_dirty = false;

  // Runtime, channels and tasks
  std::optional<client::native::ClientHandle> client_handle;
  runtime::Runtime* runtime = nullptr;
  std::optional<sync::Sender<DesktopEvent>> desktop_events;
  std::optional<sync::Sender<NotificationRequest>> notification_sender;
  sync::Notify shortcut_events;
  // Moves the runtime's events onto a channel the UI executor can wait on.
  runtime::Task<void> client_event_bridge;
  ui::Task<void> desktop_event_task;
  ui::Task<void> client_event_task;
  ui::Task<void> shortcut_task;

  // Profile and preferences
  session::layout::Profile profile;
  session::settings::ClientSettings settings;
  // What the audio path takes from the live settings, derived again by every applied change.
  client::native::MediaSettings media_settings;
  session::config::ManagedSettings config;
  // The one settings flush task runs (state/saves); what it has left to publish and save.
  bool settings_pacer_running = false;
  settings::SettingsFlush settings_flush;
  // Transient markers cleared by their own timers, and the periodic tasks' flags
  // (state/lifecycle).
  std::optional<std::string> copied_marker;
  std::optional<SearchHighlight> search_highlight;
  bool typing_task_running = false;
  bool animation_frame_scheduled = false;
  // The settings window's certificate section line: the last export's outcome.
  std::optional<std::string> certificate_notice;
  // Holds the zoom badge's task while the badge shows; replacing it restarts the badge's time.
  ui::Task<void> zoom_indicator;
  bool push_to_talk_held = false;
  bool push_to_mute_held = false;
  // Bound shortcuts, the portal session and what is held (shortcuts/bindings.hpp).
  shortcuts::ShortcutBindings shortcut_bindings;
  // Per-user choices of the live connections, keyed by session_user_key.
  std::map<std::uint64_t, float> session_volumes;
  std::set<std::uint64_t> session_mutes;

  // The settings view (settings/view): its state while open, whether it is open and how often it
  // opened, the login entry as last read (2 not read yet), the audio-preview task, the microphone
  // check, the font chooser and the action whose shortcut is being recorded.
  std::optional<SettingsViewState> settings_view;
  bool settings_open = false;
  std::uint64_t settings_open_count = 0;
  std::uint8_t start_at_login = 2;
  std::optional<AudioCheckTask> audio_check_task;
  MicrophoneCheck microphone_check;
  std::optional<FontChooser> font_chooser;
  std::optional<session::settings::ShortcutAction> shortcut_recording;

  // Own identity and the servers' trust
  std::optional<IdentityStatus> identity_status;
  bool recoverable = false;
  std::optional<SecretText> recovery_key;  // shown to the user once
  // A key was asked for and not yet shown or put away: a reply that comes later is dropped.
  bool recovery_key_asked = false;
  // "✓ Copied" shows while this task waits to clear it (identity_handlers/).
  std::optional<ui::Task<void>> recovery_copy_feedback;
  std::optional<std::string> identity_error;
  std::map<std::string, ServerTrust, std::less<>> server_trust;

  // Dialogs and the permissions editor
  std::optional<Dialog> dialog;
  std::optional<PendingChannelOpen> pending_channel_open;
  std::optional<WaitingNavigation> waiting_navigation;
  // Each server's last ACL reply with the query number it answers.
  std::map<std::string, core::admin::AclReply, std::less<>> acl_replies;

  // Selection and composer
  ui::Entity<ui::kit::TextField> composer;
  std::optional<StatusMessage> status_message;
  // The status line holds a history notice.
  bool local_history_unavailable = false;
  std::optional<PendingOpenConversation> pending_open_conversation;
  std::optional<LoginRejection> login_rejection;

  // Background work: the update's state, the image viewer's one content request (state 0 shown,
  // 1 waiting, 2 viewer closed), the call-link request in flight and the number of the last
  // call joined (view/call/window's join_video_call counts it; the call's events carry it).
  UpdateStatus update_status;
  std::uint64_t content_request_id = 0;
  std::uint8_t content_request_state = 2;
  std::shared_ptr<const ui::Image> content_reply_image;
  std::optional<std::uint64_t> pending_call_link;
  std::uint64_t call_generation = 0;

  // Focus handles
  ui::FocusHandle root_focus;
  ui::FocusHandle picker_focus;
  ui::FocusHandle spare_focus;
  ui::FocusHandle sidebar_focus_handle;
  ui::FocusHandle timeline_focus;

  // Scrolling: the lists' scroll states, one smooth scroll each, and the open dialog's inner
  // scroll areas (scrolling/).
  ui::ScrollHandle timeline_scroll;
  ui::ScrollHandle sidebar_list_state;
  ui::ScrollHandle rail_list_state;
  ui::ScrollHandle dialog_scroll;
  scrolling::ScrollAnimation timeline_scroll_animation;
  scrolling::ScrollAnimation sidebar_scroll_animation;
  scrolling::ScrollAnimation rail_scroll_animation;
  scrolling::ScrollAnimation dialog_scroll_animation;
  scrolling::ScrollAreas scroll_areas;
  bool scroll_frame_scheduled = false;

  // Animations of the views: sidebar rows gliding to a new place, the rail tiles (view/).
  view::RowSlides row_slides;
  view::TileAnimationMap server_tile_animations;

  // Selection, saved servers, rail order, voice targets, user moves and the timeline
  // (selection/, servers/, rail/, voice/, moves/, timeline/).
  std::map<selection::DraftKey, std::string> drafts;
  std::optional<selection::EditingDraft> editing;
  std::map<std::string, std::int32_t, std::less<>> last_conversations;
  client::finder::RecentList finder_recent;
  std::optional<servers::ServerDialog> server_dialog;
  std::optional<StartupLink> startup_link;  // none without a link on the command line
  std::optional<rail::RailDrag> rail_drag;
  rail::RailSlides tile_bumps;  // the rail icons' slides, which outlive a drag
  std::optional<voice::SpeakPrompt> speak_prompt;
  std::optional<moves::UserDrag> user_drag;
  // The tiles' hover and drag marks and the move upkeep's memory (rail/, moves/).
  rail::TileMarks tile_marks;
  moves::MoveUpkeep move_upkeep;
  // The conversation pane's timeline between frames (view/pane).
  view::ConversationPaneState conversation_pane;
  // The root view's own state between frames (view/root).
  view::RootState root_view;
  // The composer's link preview (link_preview/) and its input state (composer_input/).
  link_preview::ComposerPreview composer_preview;
  composer_input::ComposerInput composer_input;
  // The native call (calls/call_state.hpp), made on first use by calls::call_desk.
  std::shared_ptr<calls::CallDesk> native_call;
  // What the notification stack and the channel header read beside the model (view/notices,
  // view/header).
  view::NoticeState notices;
  view::HeaderState header_state;
  // The message rows' render cache, text selection, hover cards and viewers (view/message).
  view::MessageViewState messages;
  // The shell's sidebar focus and menu requests (view/shell).
  view::ShellState shell;
  // The image menu's subject and the viewer's request counter (panels/); the copy feedback and
  // the search notice (view_tasks/).
  panels::PanelState panels;
  view_tasks::ViewTaskState view_tasks;

  // Writing (compose/, attachments/, search/, transfer/): messages with attachments waiting to
  // be sent and those the server may still refuse, the composer's notice, attachments and image
  // options, the open message search and the transfer tasks' timer slot.
  compose::OutgoingQueue outgoing_queue;
  compose::HandedMessages handed_messages;
  std::optional<compose::ComposerNotice> composer_notice;
  attachments::AttachmentMap composer_attachments;
  attachments::OptionsMap composer_send_options;
  std::uint64_t attachment_counter = 0;
  std::shared_ptr<services::AttachmentPermits> attachment_permits;
  std::optional<compose::DeletePrompt> delete_prompt;
  std::optional<search::SearchState> search;
  transfer::TransferTasks transfer_tasks;

  // The menu actions' pending prompt and the recovery key's "✓ Copied" timer, held while it
  // shows (actions/).
  std::optional<actions::Prompt> pending_prompt;
  std::optional<ui::Task<void>> recovery_copied;

  WindowControls controls;
  DesktopCalls calls;
  std::vector<ui::Subscription> subscriptions;

  ui::AnyElement render(ui::Window& window, ui::Context<Desktop>& cx);

 private:
  // Cleared in a Desktop that was moved from, which has nothing to save or release.
  struct Live {
    bool live = true;
    Live() = default;
    Live(Live&& other) noexcept : live(std::exchange(other.live, false)) {}
    Live& operator=(Live&& other) noexcept {
      live = std::exchange(other.live, false);
      return *this;
    }
  };
  void release_fields();

  Live live_;
  TeardownMark teardown_;
};

inline constexpr std::string_view kWelcomeText = "Welcome to Marvek";
inline constexpr std::string_view kComposerPlaceholder = "Write a message…";
inline constexpr std::string_view kComposerLabel = "Message";

// The Desktop of the main window, built inside the window's build step: starts the client
// runtime on `runtime` and spawns the three UI loops.
Desktop new_desktop(session::layout::Profile profile,
                    session::config::LoadedConfiguration configuration,
                    std::optional<core::connect::ConnectTarget> connect_target,
                    runtime::Runtime& runtime, WindowControls controls, ui::Window& window,
                    ui::Context<Desktop>& cx, DesktopCalls calls = {});

// The extras of the server at `row` of the model's list, by its id.
const ServerExtras* server_extras_entry(const Desktop& desktop, std::size_t row);

}  // namespace marvek::desktop::state
