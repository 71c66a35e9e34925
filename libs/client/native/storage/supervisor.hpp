#pragma once

// The local history supervisor: the client runtime's one task that owns the storage worker. It
// takes StorageCommands one at a time, stores what they carry before the desktop hears of it,
// and answers page loads (through the render queue) and local searches. The worker starts on the
// first command, never before.

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/runtime.hpp"
#include "client/native/records.hpp"
#include "client/native/storage/commands.hpp"
#include "sandbox/host.hpp"
#include "session/connection/channel.hpp"

namespace marvek::client::native::storage {

using CommandSender = session::connection::Sender<StorageCommand>;
using CommandReceiver = session::connection::Receiver<StorageCommand>;
using RenderReceiver = session::connection::Receiver<RenderJob>;

// The kind byte of a ClientEvent that carries a HistoryEvent.
inline constexpr std::uint8_t kHistoryEventKind = 27;

struct SupervisorOptions {
  // Where the worker program and the sandbox helpers are looked for.
  const sandbox::Host* host = &sandbox::system_host();
  // Measures the worker calls' deadlines.
  runtime::Clock* clock = &runtime::steady_clock();
  // Whether the registry still maps the server to that connection; every session counts as
  // current when empty.
  std::function<bool(std::string_view server_id, std::uint64_t generation)> is_current;
  // Starts the render task on the render queue; without it the jobs are taken and dropped.
  std::function<void(RenderReceiver)> start_render;
};

// Runs until every sender of `commands` is gone, then stops the worker and returns once it has
// been reaped.
boost::asio::awaitable<void> run_storage_supervisor(std::filesystem::path history,
                                                    CommandReceiver commands, EventSender events,
                                                    SupervisorOptions options = {});

// The desktop's requests: queued without waiting, or kHistoryBusy when the queue is full or
// closed.
Result<void, std::string> load_history_page(CommandSender& commands, LoadPage request);
Result<void, std::string> search_local_history(CommandSender& commands, SearchHistory request);

}  // namespace marvek::client::native::storage
