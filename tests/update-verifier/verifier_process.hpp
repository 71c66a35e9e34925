#pragma once

// Runs a verifier program as a child on three pipes: feeds it a request, collects both outputs
// and its exit status under a deadline. The child is a sandbox::ChildProcess, so it is killed
// and reaped if the test ends first.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "base/fd.hpp"
#include "sandbox/process.hpp"

namespace marvek::testing {

struct Outcome {
  bool exited = false;  // false: killed by a signal (or by the deadline)
  int status = -1;      // the exit status, or the signal
  Bytes out;
  Bytes err;
};

class VerifierProcess {
 public:
  // argv[0] is the program path; `command` is what runs (the program itself, or a launcher). It
  // starts through the process layer, as workers do: empty environment, default signal actions.
  VerifierProcess(const std::vector<std::string>& command) {
    ::signal(SIGPIPE, SIG_IGN);
    Pipe in = make_pipe().value(), out = make_pipe().value(), err = make_pipe().value();
    const sandbox::Command spawned{command.at(0), {command.begin() + 1, command.end()}, {}};
    auto child = sandbox::spawn_process(spawned, in.read.get(), out.write.get(), err.write.get());
    if (child) child_ = std::move(*child);
    in_ = std::move(in.write);
    out_ = std::move(out.read);
    err_ = std::move(err.read);
    ::fcntl(in_.get(), F_SETFL, O_NONBLOCK);
  }
  VerifierProcess(const VerifierProcess&) = delete;
  VerifierProcess& operator=(const VerifierProcess&) = delete;

  bool started() const { return child_.valid(); }
  void close_input() { in_.reset(); }
  void close_output() { out_.reset(); }

  // Writes `input` (closing standard input afterwards when asked) while collecting the outputs,
  // until both outputs end or the deadline passes. A child that stopped reading is fine.
  void pump(ByteView input, bool then_close, std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    std::size_t written = 0;
    for (;;) {
      if (in_ && written == input.size() && then_close) in_.reset();
      pollfd fds[3];
      int n = 0;
      const bool want_write = in_ && written < input.size();
      if (want_write) fds[n++] = {in_.get(), POLLOUT, 0};
      if (out_) fds[n++] = {out_.get(), POLLIN, 0};
      if (err_) fds[n++] = {err_.get(), POLLIN, 0};
      if (!out_ && !err_) return;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return;
      if (::poll(fds, n, static_cast<int>(left.count())) <= 0) continue;
      for (int i = 0; i < n; ++i) {
        if (fds[i].revents == 0) continue;
        if (fds[i].fd == in_.get() && want_write) {
          const ssize_t w = ::write(in_.get(), input.data() + written, input.size() - written);
          if (w > 0)
            written += static_cast<std::size_t>(w);
          else if (errno != EAGAIN && errno != EINTR)
            in_.reset();  // the child stopped reading
        } else {
          UniqueFd& fd = fds[i].fd == out_.get() ? out_ : err_;
          Bytes& sink = fds[i].fd == out_.get() ? out_bytes_ : err_bytes_;
          std::uint8_t buf[4096];
          const ssize_t r = ::read(fd.get(), buf, sizeof buf);
          if (r > 0)
            sink.insert(sink.end(), buf, buf + r);
          else if (r == 0 || errno != EINTR)
            fd.reset();
        }
      }
    }
  }

  // Waits for the child (killing it when it outlives the deadline) and returns what it did.
  Outcome finish(std::chrono::milliseconds deadline) {
    if (!started()) return {};
    const auto until = std::chrono::steady_clock::now() + deadline;
    bool killed = false;
    std::optional<sandbox::ExitStatus> status;
    // The process layer's reaper collects the child; this only looks.
    while (!(status = child_.try_wait())) {
      if (!killed && std::chrono::steady_clock::now() > until) killed = child_.kill().has_value();
      ::usleep(2000);
    }
    Outcome o;
    o.exited = status->exited();
    o.status = o.exited ? status->code() : status->signal();
    o.out = std::move(out_bytes_);
    o.err = std::move(err_bytes_);
    return o;
  }

  const Bytes& out_so_far() const { return out_bytes_; }
  bool running() const { return started() && !child_.try_wait(); }

 private:
  sandbox::ChildProcess child_;  // killed and reaped when dropped
  UniqueFd in_, out_, err_;
  Bytes out_bytes_, err_bytes_;
};

// One whole run: the request, the end of input, both outputs and the status.
inline Outcome run_verifier(const std::vector<std::string>& command, ByteView input) {
  VerifierProcess p(command);
  if (!p.started()) return {};
  p.pump(input, true, std::chrono::seconds(20));
  return p.finish(std::chrono::seconds(20));
}

}  // namespace marvek::testing
