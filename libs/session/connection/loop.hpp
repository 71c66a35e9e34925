#pragma once

// The body of a connection task after TLS: the login, then one loop that writes what the previous
// step queued, waits for the first of its sources (server frames, UDP datagrams, the driver's
// commands, the one-second tick, the ACL queue's release time, the login deadline), handles it
// and starts over. The loop alone owns the connection state; the handlers borrow it call by
// call. It ends orderly when the driver's command stream ends, with an error otherwise.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "base/runtime.hpp"
#include "session/connection/after_loop.hpp"
#include "session/connection/channel.hpp"
#include "session/connection/commands.hpp"
#include "session/connection/emit.hpp"
#include "session/connection/error.hpp"
#include "session/connection/frame_reader.hpp"
#include "session/connection/login.hpp"
#include "session/connection/model_state.hpp"
#include "session/connection/state.hpp"
#include "session/tls/connect.hpp"
#include "session/udp/path.hpp"

namespace marvek::session::connection {

inline constexpr std::chrono::seconds kWriteDeadline{10};
inline constexpr std::chrono::seconds kShutdownLimit{2};
inline constexpr std::size_t kCommandChannelCapacity = 32;
inline constexpr std::size_t kEventChannelCapacity = 128;

using CommandSender = Sender<SessionCommand>;
using CommandReceiver = Receiver<SessionCommand>;

// Everything the connect task lends the loop for its run. The loop runs on the stream's strand.
struct ConnectionInputs {
  tls::TcpStream& stream;
  FrameReceiver& frames;
  CommandReceiver& commands;
  EventSender events;
  std::optional<udp::UdpVoicePath> voice_path;  // none: tunnel only
  udp::ReceiveBuffer& buffer;
  bool& own_session_known;                                 // set once the own session is known
  std::optional<VersionRequirement>& version_requirement;  // written by the login
  SkippedPluginFrames plugin_dropped;
  LoginInputs login;
  runtime::Clock& clock;
  std::optional<std::uint32_t> pending_rejoin;  // moved into the state before the login
  std::vector<CarriedSend> carried_sends;
  // Unix milliseconds of the last control frame handled; may be empty.
  std::shared_ptr<std::atomic<std::uint64_t>> last_heard_ms;
};

// Writes one control frame (header and body) under one 10-second deadline. Bodies of 8,388,608
// bytes or more are refused before anything is written.
boost::asio::awaitable<Result<void, ConnectionError>> write_control_frame(
    tls::TcpStream& stream, std::uint16_t type, ByteView body,
    runtime::Clock& clock = runtime::steady_clock());

// The state a run starts from: the loop's clock for the request code, the connect task's shared
// plug-in drop counter, and what the previous connection left.
ConnectionState initial_state(ConnectionInputs& inputs);

// Login and loop; success only when the command stream ended.
boost::asio::awaitable<Result<void, ConnectionError>> run_connection(ConnectionInputs& inputs);

}  // namespace marvek::session::connection
