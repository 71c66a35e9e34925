#pragma once

// Pipes for the frame-thread tests: bytes fed from a thread of their own (so that more than a
// pipe's buffer can be written), and the frames read back.

#include <signal.h>

#include <chrono>
#include <thread>

#include "base/bytes.hpp"
#include "base/clock.hpp"
#include "base/fd.hpp"
#include "ipc/framing.hpp"

namespace marvek::media_worker::testing {

// Writes `bytes` into a pipe and then closes it, unless asked to keep it open until the feed
// is dropped.
class Feed {
 public:
  explicit Feed(Bytes bytes, bool keep_open = false) {
    ::signal(SIGPIPE, SIG_IGN);  // a reader that stops early turns the rest into failed writes
    Pipe pipe = make_pipe().value();
    read_ = std::move(pipe.read);
    if (keep_open) {
      (void)write_all(pipe.write.get(), bytes);
      kept_ = std::move(pipe.write);
    } else {
      writer_ = std::thread(
          [w = std::move(pipe.write), data = std::move(bytes)] { (void)write_all(w.get(), data); });
    }
  }
  Feed(const Feed&) = delete;
  Feed& operator=(const Feed&) = delete;
  ~Feed() {
    read_.reset();  // a writer still blocked then fails and ends
    if (writer_.joinable()) writer_.join();
  }
  int fd() const { return read_.get(); }

 private:
  UniqueFd read_;
  UniqueFd kept_;
  std::thread writer_;
};

template <class M>
Bytes frame_of(const M& message, std::uint64_t id = 0) {
  return ipc::framing::encode_frame(id, message, SIZE_MAX).value();
}

inline Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Waits until `done` holds, for at most 10 s (a broken test must not hang the run).
template <class F>
bool eventually(F done) {
  const auto until = marvek::clock::steady_now() + std::chrono::seconds(10);
  while (!done()) {
    if (marvek::clock::steady_now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace marvek::media_worker::testing
