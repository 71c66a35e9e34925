#pragma once

// The history service: a reader thread turns standard input into decoded requests and hands
// them over one at a time; the loop answers each with exactly one reply, in order, and between
// requests advances the search backfill while it has work.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "base/result.hpp"
#include "ipc/framing.hpp"
#include "ipc/storage/history_protocol.hpp"
#include "storage/history/storage_error.hpp"
#include "storage/service/handover.hpp"

namespace marvek::storage::service {

// What the reader thread hands to the loop.
struct RequestItem {
  std::uint64_t id = 0;
  ipc::storage::HistoryRequest request;
};
struct EndItem {};
struct BrokenItem {
  ipc::WorkerFrameError error;
};
using ReaderItem = std::variant<RequestItem, EndItem, BrokenItem>;
using ReaderChannel = Handover<ReaderItem>;

// Carries out the requests. The loop calls nothing else of it, and one call at a time.
class HistoryService {
 public:
  virtual ~HistoryService() = default;
  // The success reply of the request, or the error that a Failed reply carries.
  virtual Result<ipc::storage::HistoryReply, StorageError> handle(
      const ipc::storage::HistoryRequest& request) = 0;
  // One bounded step of idle work; true while work remains.
  virtual Result<bool, StorageError> idle_step() = 0;
};

// Reads frames from the descriptor until its end or the first bad frame, sending each decoded
// request, then End or Broken. Stops early when the receiver is gone.
void read_history_requests(int input_fd, ReaderChannel::Sender sender);

// Serves one desktop: starts the reader thread on `input_fd` (never joined) and writes every
// reply to `output_fd`. Success when the input ended at a frame boundary (or the reader went
// away); otherwise the frame error that ended the service.
Result<void, ipc::WorkerFrameError> serve_history(HistoryService& service, int input_fd,
                                                  int output_fd);

// Serves a desktop whose history could not be opened at the start: each request first tries
// `open` again, since what stood in the way (a full disk, a folder that could not be written) may
// have been cleared since, and is answered with a Failed reply carrying why while that fails, so
// that the desktop shows why rather than a worker that just ended. Once `open` gives a service,
// it serves that request and every later one. Ends as `serve_history` does.
using OpenHistory = std::function<Result<std::unique_ptr<HistoryService>, std::string>()>;
Result<void, ipc::WorkerFrameError> serve_history_once_open(const OpenHistory& open, int input_fd,
                                                            int output_fd);

}  // namespace marvek::storage::service
