#pragma once

// Drives the server-event handler in tests: frames in, session events and outgoing frames out.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <optional>
#include <stdexcept>
#include <vector>

#include "session/connection/server_messages.hpp"
#include "session/proto/control.hpp"
#include "session/proto/wire.hpp"
#include "session/udp/path.hpp"

namespace marvek::session::connection::testing {

class ModelHarness {
  // Declared first so that it outlives the event channel inside the state.
  boost::asio::io_context io_;

 public:
  explicit ModelHarness(std::size_t capacity = 20'000) {
    auto [sender, receiver] = make_channel<SessionEvent>(io_.get_executor(), capacity);
    state.events = std::move(sender);
    receiver_ = std::move(receiver);
  }

  // Hands one frame to the handler and runs it to its end (or to where it waits).
  std::optional<Result<void, ConnectionError>> frame(std::uint16_t type, ByteView body) {
    std::optional<Result<void, ConnectionError>> result;
    ControlFrame f{type, SharedBytes::copy_of(body)};
    boost::asio::co_spawn(
        io_,
        [&]() -> boost::asio::awaitable<void> {
          result = co_await handle_server_message(state, f);
        },
        boost::asio::detached);
    io_.restart();
    io_.poll();
    return result;
  }
  template <class Message>
  std::optional<Result<void, ConnectionError>> send(proto::ControlMessageType type,
                                                    const Message& message) {
    const Bytes body = proto::wire::encode(message);
    return frame(proto::type_number(type), body);
  }
  // Sends and expects success.
  template <class Message>
  void ok(proto::ControlMessageType type, const Message& message) {
    auto result = send(type, message);
    if (!result || !*result) throw std::runtime_error("handler failed");
  }

  std::vector<SessionEvent> events() {
    std::vector<SessionEvent> out;
    while (auto e = receiver_.try_receive()) out.push_back(std::move(*e));
    return out;
  }
  template <class E>
  std::vector<E> events_of() {
    std::vector<E> out;
    for (auto& e : events()) {
      if (auto* x = std::get_if<E>(&e)) out.push_back(std::move(*x));
    }
    return out;
  }
  std::vector<OutgoingFrame> outgoing() {
    std::vector<OutgoingFrame> out(state.outgoing.begin(), state.outgoing.end());
    state.outgoing.clear();
    return out;
  }
  void close_events() { receiver_.close(); }
  // A UDP voice path without keys (its socket is never opened).
  void add_voice_path() {
    state.voice_crypt.emplace(boost::asio::ip::udp::socket(io_), udp::Instant::clock::now(), false);
  }

  // A synced connection whose own user `own` sits in channel 0.
  void sync(std::uint32_t own = 1, const char* name = "me") {
    proto::ChannelState root;
    root.channel_id = 0;
    root.name = "Root";
    ok(proto::ControlMessageType::ChannelState, root);
    proto::UserState me;
    me.session = own;
    me.name = name;
    me.channel_id = 0;
    ok(proto::ControlMessageType::UserState, me);
    proto::ServerSync s;
    s.session = own;
    ok(proto::ControlMessageType::ServerSync, s);
    events();
    outgoing();
  }

  ConnectionState state;

 private:
  EventReceiver receiver_;
};

}  // namespace marvek::session::connection::testing
