/*
 * Drives the request handler from plain test code, one step at a time. A command goes in through
 * run(), which passes it through admission and the handler; server messages go in through reply().
 * Each call runs the io_context until it has no work left, and what came of it is then collected
 * with events() and frames(). Time stands still until advance() moves it.
 */
#pragma once

// A synced connection state with a few users and channels, an event channel the test drains,
// and a clock the test moves, for driving the request handler without a server.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <vector>

#include "session/connection/admission.hpp"
#include "session/connection/requests.hpp"
#include "session/connection/server_messages.hpp"
#include "session/proto/wire.hpp"

namespace marvek::session::connection::testing {

class RequestFixture {
 public:
  static constexpr std::uint32_t kOwn = 1;
  static constexpr std::uint32_t kOther = 2;
  static constexpr std::uint32_t kRoot = 0;
  static constexpr std::uint32_t kLobby = 5;

  RequestFixture() : state_(std::make_unique<ConnectionState>(start_)) {
    // Nothing takes events out while a handler runs, so the channel has to hold all that one step
    // produces.
    auto channel = make_channel<SessionEvent>(io_.get_executor(), 4096);
    state().events = std::move(channel.first);
    receiver_ = std::make_unique<EventReceiver>(std::move(channel.second));
    // Reads the clock at each call, so advance() also takes effect for a state that is already set
    // up. The captured address stays valid because the io_context member keeps the fixture from
    // being moved.
    state().request_now = [this] { return now_; };
    state().send_rate = proto::SendRateEstimate::created_at(start_);
    state().synced = true;
    state().own_session = kOwn;
    add_user(kOwn, "me", 101, kRoot);
    add_user(kOther, "other", 102, kLobby);
    add_channel(kRoot, 201);
    add_channel(kLobby, 205);
  }

  ConnectionState& state() { return *state_; }

  void add_user(std::uint32_t session, std::string name, std::uint64_t stamp,
                std::uint32_t channel) {
    UserRecord user;
    user.name = std::move(name);
    user.session = session;
    user.stamp = stamp;
    user.channel = channel;
    // An existing session is replaced as a whole, so calling this again with another stamp stands
    // for a new user under the same session number.
    state().users[session] = std::move(user);
  }
  void add_channel(std::uint32_t id, std::uint64_t stamp) {
    ChannelRecord record;
    record.id = id;
    record.stamp = stamp;
    if (id != 0) record.parent = 0;
    state().channels[id] = std::move(record);
  }

  // Runs the handler to the end; the command goes through admission first when `admit`.
  Result<void, ConnectionError> run(SessionCommand command, bool admit = true) {
    if (admit) {
      auto admitted = admit_command(state(), std::move(command));
      // A command that admission does not let through counts as success here and never reaches the
      // handler; a test has to tell it from the events and frames.
      if (!admitted) return {};
      command = std::move(*admitted);
    }
    std::optional<Result<void, ConnectionError>> result;
    boost::asio::co_spawn(
        io_,
        [&]() -> boost::asio::awaitable<void> {
          result = co_await handle_user_request(state(), std::move(command));
        },
        boost::asio::detached);
    // A run that ended for lack of work leaves the context stopped, and without the restart the
    // next run would return at once.
    io_.restart();
    io_.run();
    // The result is still empty if the handler was left waiting for something. That fails the
    // test, and the fallback below avoids reading an empty optional.
    EXPECT_TRUE(result.has_value());
    return result ? std::move(*result) : Result<void, ConnectionError>{};
  }

  // Takes a callable that makes the awaitable, so the operation is created inside the coroutine
  // that awaits it. Its result must be a success and is then dropped.
  template <class Awaitable>
  void run_awaitable(Awaitable make) {
    boost::asio::co_spawn(
        io_,
        [&]() -> boost::asio::awaitable<void> {
          auto r = co_await make();
          EXPECT_TRUE(r.has_value());
        },
        boost::asio::detached);
    io_.restart();
    io_.run();
  }

  // Hands the server's message to the connection, as the loop does with what it reads.
  void reply(std::uint16_t type, const Bytes& body) {
    ControlFrame frame{type, SharedBytes::copy_of(ByteView(body.data(), body.size()))};
    run_awaitable([&] { return handle_server_message(state(), frame); });
  }
  // The server's echo of every Ping among `sent`, in order.
  void echo_pings(const std::vector<OutgoingFrame>& sent) {
    for (const auto& f : sent) {
      // Other frames are passed over, and a Ping's body goes back byte for byte, so a barrier
      // number in it comes back unchanged.
      if (f.type == proto::type_number(proto::ControlMessageType::Ping)) reply(f.type, f.body);
    }
  }

  std::vector<SessionEvent> events() {
    std::vector<SessionEvent> out;
    while (auto event = receiver_->try_receive()) out.push_back(std::move(*event));
    return out;
  }
  // Empties the outgoing queue as well, so each call gives only the frames written since the last
  // one.
  std::vector<OutgoingFrame> frames() {
    std::vector<OutgoingFrame> out(state().outgoing.begin(), state().outgoing.end());
    state().outgoing.clear();
    return out;
  }
  void advance(std::chrono::milliseconds by) { now_ += by; }
  RequestClock::time_point now() const { return now_; }

  ScopeSnapshot scope_of(std::vector<std::pair<std::uint32_t, std::uint64_t>> users,
                         std::vector<std::pair<std::uint32_t, std::uint64_t>> channels) {
    ScopeSnapshot snapshot;
    snapshot.users = std::move(users);
    snapshot.channels = std::move(channels);
    snapshot.own_session = kOwn;
    // Taken from the table at the time of the call, so a snapshot made before the own user is
    // replaced keeps the old stamp. The own user must be present, or at() throws.
    snapshot.own_stamp = state().users.at(kOwn).stamp;
    return snapshot;
  }

 protected:
  boost::asio::io_context io_;
  // Declared before state_, whose initializer in the constructor uses it; members are initialized
  // in the order of declaration.
  RequestClock::time_point start_ = RequestClock::time_point{} + std::chrono::hours(1);
  RequestClock::time_point now_ = start_;
  std::unique_ptr<ConnectionState> state_;
  std::unique_ptr<EventReceiver> receiver_;
};

// A body that does not decode fails the test but still gives a default T, so the caller's further
// checks can run.
template <class T>
T decode_body(const OutgoingFrame& frame) {
  auto decoded = proto::wire::decode<T>(ByteView(frame.body.data(), frame.body.size()));
  EXPECT_TRUE(decoded.has_value());
  return decoded ? std::move(*decoded) : T{};
}

}  // namespace marvek::session::connection::testing
