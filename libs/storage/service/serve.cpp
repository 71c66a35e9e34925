#include "storage/service/serve.hpp"

#include <thread>

#include "base/fd.hpp"

namespace marvek::storage::service {

namespace {

using ipc::WorkerFrameError;
using ipc::storage::HistoryReply;

// A source that gives back one byte already read, then reads on from the descriptor. The reader
// takes the first byte of a frame apart to tell a clean end of input from a cut prefix.
class ResumedSource {
 public:
  ResumedSource(std::uint8_t first, int fd) : first_(first), fd_(fd) {}
  Result<std::size_t, IoError> read_some(std::span<std::uint8_t> buffer) {
    if (buffer.empty()) return std::size_t{0};
    if (!first_used_) {
      first_used_ = true;
      buffer[0] = first_;
      return std::size_t{1};
    }
    return marvek::read_some(fd_, buffer);
  }

 private:
  std::uint8_t first_;
  bool first_used_ = false;
  int fd_;
};

Result<std::monostate, WorkerFrameError> write_reply(int fd, std::uint64_t id,
                                                     const HistoryReply& reply) {
  auto frame = ipc::storage::encode_reply_frame(id, reply);
  if (!frame) return fail(std::move(frame).error());
  if (auto written = write_all(fd, *frame); !written) {
    return fail(WorkerFrameError::io(std::move(written).error()));
  }
  return std::monostate{};
}

}  // namespace

void read_history_requests(int input_fd, ReaderChannel::Sender sender) {
  for (;;) {
    std::uint8_t first = 0;
    auto got = read_some(input_fd, std::span<std::uint8_t>(&first, 1));
    if (!got) {
      (void)sender.send(BrokenItem{WorkerFrameError::io(std::move(got).error())});
      return;
    }
    if (*got == 0) {
      (void)sender.send(EndItem{});
      return;
    }
    ResumedSource source(first, input_fd);
    auto payload = ipc::framing::read_frame(source, ipc::storage::kHistoryFrameLimit);
    if (!payload) {
      (void)sender.send(BrokenItem{std::move(payload).error()});
      return;
    }
    auto decoded = ipc::storage::decode_request_frame(*payload);
    if (!decoded) {
      (void)sender.send(BrokenItem{std::move(decoded).error()});
      return;
    }
    if (!sender.send(RequestItem{decoded->request_id, std::move(decoded->message)})) return;
  }
}

namespace {

// Answers each request read from `input_fd` with `answer(request)`, running `idle()` while no
// request waits until it reports no more work. Ends as `serve_history` says.
template <class Answer, class Idle>
Result<void, WorkerFrameError> serve_requests(int input_fd, int output_fd, Answer&& answer,
                                              Idle&& idle) {
  auto [sender, receiver] = ReaderChannel::make(1);
  std::thread(read_history_requests, input_fd, std::move(sender)).detach();
  bool idle_work = true;
  for (;;) {
    std::optional<ReaderItem> item;
    if (idle_work) {
      const auto poll = receiver.try_receive(item);
      if (poll == ReaderChannel::Receiver::Poll::Closed) return {};
      if (poll == ReaderChannel::Receiver::Poll::Empty) {
        idle_work = idle();
        continue;
      }
    } else {
      item = receiver.receive();
      if (!item) return {};
    }
    if (std::holds_alternative<EndItem>(*item)) return {};
    if (auto* broken = std::get_if<BrokenItem>(&*item)) return fail(std::move(broken->error));
    auto& request = std::get<RequestItem>(*item);
    if (auto written = write_reply(output_fd, request.id, answer(request.request)); !written) {
      return fail(std::move(written).error());
    }
  }
}

// The service's reply, or the Failed reply carrying its error.
HistoryReply answer(HistoryService& service, const ipc::storage::HistoryRequest& request) {
  auto handled = service.handle(request);
  return handled ? std::move(*handled)
                 : HistoryReply(ipc::storage::reply::Failed{handled.error().message()});
}

}  // namespace

Result<void, WorkerFrameError> serve_history(HistoryService& service, int input_fd, int output_fd) {
  return serve_requests(
      input_fd, output_fd,
      [&](const ipc::storage::HistoryRequest& request) { return answer(service, request); },
      [&] {
        // A failed step is dropped: requests go on being served without the idle work.
        auto more = service.idle_step();
        return more && *more;
      });
}

Result<void, WorkerFrameError> serve_history_once_open(const OpenHistory& open, int input_fd,
                                                       int output_fd) {
  std::unique_ptr<HistoryService> service;
  return serve_requests(
      input_fd, output_fd,
      [&](const ipc::storage::HistoryRequest& request) -> HistoryReply {
        if (!service) {
          auto opened = open();
          if (!opened) return ipc::storage::reply::Failed{std::move(opened).error()};
          service = std::move(*opened);
        }
        return answer(*service, request);
      },
      [] { return false; });
}

}  // namespace marvek::storage::service
