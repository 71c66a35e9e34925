#pragma once

// The media task's hold on one live media worker: the session of session/workers/media.hpp,
// under the names the media task uses, and the start function the task is given.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <filesystem>
#include <functional>

#include "base/result.hpp"
#include "base/runtime.hpp"
#include "session/connection/error.hpp"
#include "session/workers/media.hpp"

namespace marvek::client::media {

using ipc::media::MediaCommand;
using ipc::media::MediaEvent;
using session::ConnectionError;
using session::workers::CommandOffer;
using session::workers::FinishMark;
using session::workers::media_command_queue;
using session::workers::MediaCommandReceiver;
using session::workers::MediaCommandSender;
using session::workers::MediaWorker;
using session::workers::MediaWorkerTask;

inline constexpr std::size_t kCommandSlots = session::workers::kMediaCommandSlots;
inline constexpr std::size_t kEventSlots = session::workers::kMediaEventSlots;
// A command that may be dropped goes out only while at least this many slots are free.
inline constexpr std::size_t kRoomySlots = 65;

inline bool roomy(const MediaCommandSender& commands) {
  return commands.free_slots() >= kRoomySlots;
}

// What the media task is given to start a worker.
using MediaWorkerStart =
    std::function<boost::asio::awaitable<Result<MediaWorker, ConnectionError>>()>;

// A start function over session::workers::start_media_worker for `worker` in its sandbox; the
// runtime and the clock must outlive every session it starts.
MediaWorkerStart sandboxed_media_worker_start(runtime::Runtime& rt, std::filesystem::path worker,
                                              runtime::Clock& clock = runtime::steady_clock());

}  // namespace marvek::client::media
