#pragma once

// sdbus-c++ driven by Asio. A Connection owns one bus connection and is used only on the
// executor it was opened with (a task's strand): its pump waits on the connection's descriptor
// and deadline, dispatches what arrived, and completes the calls and signal streams that wait on
// it. Run the pump beside the work that uses the connection (`with_bus`); nothing is dispatched
// while it does not run.

#include <sdbus-c++/sdbus-c++.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "base/sync/channel.hpp"
#include "bus/error/bus_error.hpp"

namespace marvek::bus {

using Reply = Result<sdbus::MethodReply, BusError>;

struct MethodSpec {
  std::string destination;
  std::string path;
  std::string interface;
  std::string member;
};

class Connection;

// A received message kept past its handler (the library's base class cannot be copied).
class HeldMessage : public sdbus::Message {
 public:
  explicit HeldMessage(const sdbus::Message& m) : sdbus::Message(m) {}
  HeldMessage(const HeldMessage&) = default;
  HeldMessage(HeldMessage&&) noexcept = default;
  HeldMessage& operator=(const HeldMessage&) = default;
  HeldMessage& operator=(HeldMessage&&) noexcept = default;
  ~HeldMessage() = default;
};

// The messages of one match rule, in arrival order. Ends (next() gives nothing) when the
// connection closes; dropping it removes the match.
class SignalStream {
 public:
  static constexpr std::size_t kCapacity = 256;

  SignalStream(std::shared_ptr<Connection> connection, sync::Receiver<HeldMessage> messages)
      : connection_(std::move(connection)), messages_(std::move(messages)) {}
  SignalStream(const SignalStream&) = delete;
  SignalStream& operator=(const SignalStream&) = delete;
  ~SignalStream();

  boost::asio::awaitable<std::optional<HeldMessage>> next();
  // Without waiting: a message, Empty, or Closed once the connection closed and all was read.
  Result<HeldMessage, sync::ChannelError> try_next() { return messages_.try_recv(); }
  sync::WaitPoint readable() const { return messages_.readable(); }

 private:
  friend class Connection;
  std::shared_ptr<Connection> connection_;
  sync::Receiver<HeldMessage> messages_;
  sdbus::Slot slot_;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // The session bus of DBUS_SESSION_BUS_ADDRESS. The handshake is short and done here.
  static Result<std::shared_ptr<Connection>, BusError> open_session(
      boost::asio::any_io_executor executor);

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Dispatches until the connection closes, then waits forever (the work decides what a closed
  // connection means); ends only by cancellation.
  boost::asio::awaitable<void> pump();

  // Our name on the bus, as the handshake gave it (also once the connection closed).
  const std::string& unique_name() const noexcept { return unique_name_; }
  bool closed() const noexcept { return closed_; }

  // One method call; `write` appends the arguments. Cancelling the wait drops the reply.
  boost::asio::awaitable<Reply> call(const MethodSpec& spec,
                                     const std::function<void(sdbus::MethodCall&)>& write);

  // Installs a match rule (synchronously, so it is in place before any later call) and streams
  // what it matches.
  Result<std::unique_ptr<SignalStream>, BusError> subscribe(const std::string& rule);

 private:
  struct Pending;
  Connection(boost::asio::any_io_executor executor, std::unique_ptr<sdbus::IConnection> connection,
             std::string unique_name);
  void kick();
  void close();

  boost::asio::any_io_executor executor_;
  // Declared first, destroyed last: every proxy and slot below refers to it.
  std::unique_ptr<sdbus::IConnection> connection_;
  std::string unique_name_;
  boost::asio::posix::stream_descriptor descriptor_;
  boost::asio::steady_timer timer_;
  std::uint64_t next_call_ = 0;
  std::map<std::uint64_t, std::shared_ptr<Pending>> pending_;
  std::vector<std::shared_ptr<std::optional<sync::Sender<HeldMessage>>>> streams_;
  bool closed_ = false;
};

// Runs `work` with the connection's pump beside it; the pump stops when the work ends.
template <class T>
boost::asio::awaitable<T> with_bus(std::shared_ptr<Connection> connection,
                                   boost::asio::awaitable<T> work) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto done = co_await (connection->pump() || std::move(work));
  if constexpr (std::is_void_v<T>) {
    co_return;
  } else {
    co_return std::move(std::get<1>(done));
  }
}

// Method-error names the bus daemon gives when nobody owns the destination.
inline constexpr std::string_view kServiceUnknown = "org.freedesktop.DBus.Error.ServiceUnknown";
inline constexpr std::string_view kNameHasNoOwner = "org.freedesktop.DBus.Error.NameHasNoOwner";
inline constexpr std::string_view kUnknownMethod = "org.freedesktop.DBus.Error.UnknownMethod";

// The error of a reply whose arguments did not decode.
BusError decode_error(const sdbus::Error& e);

}  // namespace marvek::bus
