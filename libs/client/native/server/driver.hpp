#pragma once

// The state of one run of drive_server, shared by the loop (drive_server.cpp), the event
// application (apply_events.cpp) and the command forwarding (forwarding.cpp). Internal to the
// driver.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>

#include "client/native/runtime.hpp"
#include "client/native/server/held_request.hpp"
#include "client/native/server/outcome.hpp"
#include "client/native/server/reply_routing.hpp"
#include "client/native/server/voice_rules.hpp"
#include "session/connection/emit.hpp"
#include "session/connection/loop.hpp"

namespace marvek::client::native::driver {

namespace connection = session::connection;
using Instant = runtime::Clock::time_point;

// The receiving end of the server's voice packets, whose sending end the media task holds.
// Dropping it tells the media task that the link is gone.
class VoiceLink {
 public:
  VoiceLink(connection::Receiver<VoicePacket> receiver, connection::Sender<MediaControl> media,
            std::string server_id, std::uint64_t generation)
      : packets(std::move(receiver)),
        media_(std::move(media)),
        server_id_(std::move(server_id)),
        generation_(generation),
        unwinding_at_start_(std::uncaught_exceptions()) {}
  VoiceLink(const VoiceLink&) = delete;
  VoiceLink& operator=(const VoiceLink&) = delete;
  // Tells the media task this server's voice has ended, once, unless `end` already did. Only
  // while an exception unwinds the driver (a cancelled session): a driver destroyed without
  // resuming is being torn down with its io_context, whose channels may already be shut down,
  // and a send there would touch freed receive operations.
  ~VoiceLink();
  // Tells the media task this server's voice has ended; later calls do nothing.
  void end();

  connection::Receiver<VoicePacket> packets;
  std::optional<std::optional<VoicePacket>> stash;

 private:
  connection::Sender<MediaControl> media_;
  std::string server_id_;
  std::uint64_t generation_;
  int unwinding_at_start_;
  bool ended_ = false;
};

// Runs `fn` on the blocking pool in a task of its own, which nothing cancels: a cancellation
// that reaches a blocking call while it runs ends the program (Boost 1.81's co_spawn rethrows it
// on the pool thread). `fn` must own what it uses, as the caller may be gone when it returns.
// None when the caller is cancelled first.
template <class R>
boost::asio::awaitable<void> run_detached_blocking(runtime::Runtime* rt,
                                                   std::unique_ptr<std::function<R()>> fn,
                                                   connection::Sender<R> done) {
  std::function<R()> job = std::move(*fn);
  R result = co_await rt->run_blocking(std::move(job));
  (void)done.try_send(std::move(result));
}

template <class R>
boost::asio::awaitable<std::optional<R>> off_strand(runtime::Runtime& rt,
                                                    std::unique_ptr<std::function<R()>> fn) {
  auto [sender, receiver] = connection::make_channel<R>(rt.executor(), 1);
  rt.spawn(run_detached_blocking<R>(&rt, std::move(fn), std::move(sender))).detach();
  co_return co_await receiver.receive();
}

// What a conversation's end-to-end state shows in the model's conversation record.
client::ConversationInfo conversation_status_info(
    const session::identity::ConversationE2eeState& state);

struct DriverTestAccess;

class ServerDriver {
  friend struct DriverTestAccess;

 public:
  ServerDriver(ServerTaskInputs& inputs, SessionCarryOver& carry);
  ServerDriver(const ServerDriver&) = delete;
  ServerDriver& operator=(const ServerDriver&) = delete;
  // A driver dropped mid-session lets its connection end by itself: the command stream it
  // held ends, and the connection closes in order.
  ~ServerDriver();
  boost::asio::awaitable<DriverOutcome> run();

 private:
  // The loop's sources, in the order a round looks at them from its random start.
  enum Source : unsigned {
    SettingsWatch,
    PluginWatch,
    ShortcutWatch,
    ChoicesWatch,
    Tick,
    ConnectDone,
    Sounds,
    Commands,
    Packets,
    Events,
    kSources
  };

  // ---- drive_server.cpp ----
  boost::asio::awaitable<bool> start();
  // The loop, from the first round to the end of the session.
  boost::asio::awaitable<DriverOutcome> relay();
  boost::asio::awaitable<void> finish();
  // Handles the events a connection that has ended left queued.
  boost::asio::awaitable<void> drain_events();
  // Waits for the connect task once the command stream is closed, dropping what it still emits.
  boost::asio::awaitable<void> wind_down();
  boost::asio::awaitable<void> wait_any();
  boost::asio::awaitable<void> handle_settings();
  boost::asio::awaitable<void> handle_plugin_flag();
  boost::asio::awaitable<void> handle_shortcuts();
  // The user's per-user audio choices changed (the settings' ones come with handle_settings).
  boost::asio::awaitable<void> handle_choices();
  boost::asio::awaitable<void> handle_tick();
  void handle_sound(std::uint8_t sound);
  // The command source's pick: the mute watch first, then the desktop's command.
  std::optional<SessionCommand> take_command(bool& closed);
  boost::asio::awaitable<void> handle_command(SessionCommand&& command);
  boost::asio::awaitable<void> handle_packet(VoicePacket&& packet);
  void end_transmission_frame();
  boost::asio::awaitable<void> end_transmission();
  void send_update(SoundCue cue);
  void bump() { ++revision_; }
  void recompute_after_bandwidth(bool force_mute);
  Instant now() const { return in_.clock->now(); }
  std::uint64_t wall_ms() const;

 public:
  // ---- apply_events.cpp ----
  boost::asio::awaitable<void> handle_event(connection::SessionEvent&& event);
  boost::asio::awaitable<void> forward(connection::SessionEvent&& event);
  boost::asio::awaitable<void> send_client_event(ClientEvent&& event);
  boost::asio::awaitable<void> set_talking(std::uint32_t session, bool talking);

 private:
  boost::asio::awaitable<void> on_server_hello(const connection::HelloOutcome& hello);
  boost::asio::awaitable<void> on_user_updated(const connection::UserRecord& user);
  boost::asio::awaitable<void> on_server_synced(const connection::event::ServerSynced& synced);
  boost::asio::awaitable<void> on_chat_message(const connection::event::ChatMessage& message);
  boost::asio::awaitable<void> on_voice(connection::event::VoiceReceived&& voice);
  // How a sender is played, from the current choices, which it leaves unseen for the loop; the
  // settings must have been handled first.
  struct PlaybackChoice {
    bool muted = false;  // for this user
    float user_volume = 1.0F;
    float server_volume = 1.0F;
  };
  PlaybackChoice playback_choice(std::uint32_t session);
  // Tells the media task of every sender in `heard_` that is now muted for the user, once.
  void silence_muted_senders();
  void send_silence(std::uint32_t session);
  boost::asio::awaitable<bool> on_end_to_end(const connection::event::E2ee& event);
  // False when the reply was the runtime's and must not be forwarded.
  boost::asio::awaitable<bool> on_extension_message(
      const connection::event::ExtensionMessage& message);
  boost::asio::awaitable<void> on_routed(ReplyRoute route,
                                         const connection::event::ExtensionMessage& message);
  boost::asio::awaitable<void> apply_change(MessageChangeItem change);
  void spawn_page_render(route::RenderPage route, const session::proto::HistoryPage& page);
  void on_ping(const connection::event::PingStats& stats);
  void drop_pending(const connection::MessageId& message);
  // The channel a conversation is bound to, when its decimal text is a valid u32.
  std::optional<std::uint32_t> bound_channel(const connection::ConversationId& conversation) const;
  ClientEvent client_event(std::uint8_t kind) const;

  // ---- forwarding.cpp ----
  // Forwards a command to the connection, in order: at once while the command channel has room,
  // else parked until it has. A closed command stream ends the session.
  void send_command(SessionCommand&& command);
  // Sends a command that found no room from a task of its own, which waits for room, so that the
  // loop goes on taking the connection's events meanwhile.
  void deliver(SessionCommand&& command);
  // The command on its way went (or met a closed stream); the ones parked behind it follow.
  void on_delivered(bool sent);
  void command_stream_closed();

  ServerTaskInputs& in_;
  SessionCarryOver& carry_;
  std::minstd_rand rng_;

  std::optional<connection::Sender<SessionCommand>> commands_;
  connection::Receiver<connection::SessionEvent> events_;
  runtime::Task<void> connect_task_;
  connection::Receiver<DriverOutcome> connect_done_;
  // Written by the connection on its own strand as frames arrive.
  std::shared_ptr<std::atomic<std::uint64_t>> last_heard_ms_ =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  bool connect_finished_ = false;
  std::optional<DriverOutcome> exit_;
  bool ending_ = false;
  // A forward found the command stream closed: the connection has returned, and the outcome its
  // task delivers next is the session's.
  bool connection_gone_ = false;

  // Commands waiting for room behind the one on its way, whose delivery reports on `delivery_`.
  // The command source is off meanwhile.
  std::deque<SessionCommand> parked_;
  std::optional<connection::Receiver<bool>> delivery_;
  std::optional<std::optional<bool>> delivery_stash_;

  // Items a wait took that the next round handles; an empty inner value is a closed stream.
  std::optional<std::optional<SessionCommand>> command_stash_;
  std::optional<std::optional<connection::SessionEvent>> event_stash_;
  std::optional<std::optional<std::uint8_t>> sound_stash_;
  std::optional<std::optional<DriverOutcome>> done_stash_;
  bool commands_closed_ = false;
  bool events_closed_ = false;
  bool sounds_closed_ = false;
  bool mute_closed_ = false;
  // A mute change that waits behind queued commands counts as unread.
  bool mute_unread_ = false;

  // Voice state.
  bool self_mute_ = true;
  bool self_deaf_ = false;
  bool voice_allowed_ = true;
  bool server_muted_ = false;
  bool transmitting_ = false;
  std::uint64_t revision_ = 0;
  std::uint64_t frame_number_ = 0;
  std::uint32_t bandwidth_ = kDefaultBandwidth;
  std::uint32_t bitrate_setting_ = 0;
  std::uint32_t effective_ = 0;
  std::uint8_t loss_hint_ = kDefaultLossHint;
  bool relay_only_ = false;
  bool force_tcp_ = false;  // this attempt's setting
  std::optional<std::uint32_t> own_session_;
  std::optional<std::uint32_t> last_registered_;
  std::map<std::uint32_t, Instant> talking_;
  // Senders whose voice went to playback since they were last silenced: the worker may still
  // hold their audio, which a mute for the user must end at once.
  std::set<std::uint32_t> heard_;
  Instant next_tick_{};
  std::unique_ptr<VoiceLink> link_;
  // Ends the voice link in order (the media task hears of it) and drops it.
  void drop_link();

  // Tables of the event application.
  // The users by session: who an own message to a user went to (the echo carries only the
  // session), and whose choices received voice is played with.
  std::map<std::uint32_t, connection::UserRecord> user_records_;
  std::set<std::uint32_t> muted_users_;
  std::map<connection::ConversationId, std::string> conversation_channels_;
  std::optional<std::string> fingerprint_;
  bool history_ = false;
  bool e2ee_ = false;
  bool overloaded_ = false;
  bool changes_overloaded_ = false;
  std::string connection_key_;
  HeldRequest held_;
};

inline constexpr auto kTalkingInterval = std::chrono::milliseconds(100);
inline constexpr std::size_t kMaxConversationChannels = 4'096;

}  // namespace marvek::client::native::driver
