/*
 * Gives process tests a handle on one worker: the constructor wires up the descriptors and spawns
 * it, and its frames are then sent and read in steps. Bytes read from its standard output gather
 * in one buffer, from which read_frame cuts whole frames and finish takes whatever is left.
 * Closing ends in the right order matters, since each side learns from end of file that the other
 * is done. Call finish last: it closes the input, drains both outputs, reaps the child and empties
 * the buffers.
 */
#pragma once
// Runs the crypto worker as a child through the process layer (empty environment, default
// signal actions), with standard input a pipe, one end of a socket pair, or a descriptor the test
// made; collects both outputs and the exit status under a deadline.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "base/fd.hpp"
#include "build_paths.hpp"
#include "sandbox/process.hpp"

namespace marvek::testing {

inline const std::string kWorker = std::string(MARVEK_BIN_DIR) + "/marvek-crypto-worker";

// status holds the exit code when exited is true, otherwise the number of the signal that ended
// the child. out lacks the frames that read_frame already returned.
struct Outcome {
  bool exited = false;
  int status = -1;
  Bytes out;
  std::string err;
};

// Has no effect when the constructor is given a descriptor of 0 or more.
enum class Input { Pipe, Socket };

class WorkerProcess {
 public:
  // `stdin_fd` given: that descriptor is the child's standard input (the test keeps it).
  WorkerProcess(const std::vector<std::string>& argv, Input input, int stdin_fd = -1,
                bool pass_credentials = false) {
    ::signal(SIGPIPE, SIG_IGN);
    // Stays empty when the test supplies stdin_fd. in_ is then empty too, so send returns false
    // and the test writes through its own descriptor.
    UniqueFd child_in;
    if (stdin_fd < 0 && input == Input::Pipe) {
      Pipe p = make_pipe().value();
      child_in = std::move(p.read);
      in_ = std::move(p.write);
    } else if (stdin_fd < 0) {
      int fds[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
        in_.reset(fds[0]);
        child_in.reset(fds[1]);
        // Credentials reach a receiver only when its socket asks for them.
        const int on = 1;
        if (pass_credentials) ::setsockopt(fds[1], SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
      }
    }
    // The write ends are locals, so the parent's copies close when the constructor returns. If
    // they stayed open, reading the outputs would not reach end of file after the child exits.
    Pipe out = make_pipe().value(), err = make_pipe().value();
    worker_end_ = std::move(child_in);
    const int given = stdin_fd >= 0 ? stdin_fd : worker_end_.get();
    const sandbox::Command command{argv.at(0), {argv.begin() + 1, argv.end()}, {}};
    auto child = sandbox::spawn_process(command, given, out.write.get(), err.write.get());
    if (child) child_ = std::move(*child);
    // The child has its own copy by now. Keeping this one would hold the worker's end open after
    // its exit, and writes to a dead worker would not fail.
    worker_end_.reset();
    out_ = std::move(out.read);
    err_ = std::move(err.read);
  }

  // The constructor does not report a failed spawn, so a test has to ask here.
  bool started() const { return child_.valid(); }
  int input() const { return in_.get(); }
  std::optional<pid_t> pid() const { return child_.id(); }

  // With the read end gone, the worker's later writes to standard output fail. read_frame can
  // still return frames that are already buffered.
  void close_output() { out_.reset(); }
  bool send(ByteView bytes) { return in_ && write_all(in_.get(), bytes).has_value(); }

  // The first byte with descriptors (and credentials when asked), then the rest plainly.
  bool send_with(ByteView frame, const std::vector<int>& fds, bool credentials = false) {
    std::uint8_t first = frame.empty() ? 0 : frame[0];
    iovec io{&first, 1};
    alignas(cmsghdr) unsigned char control[128] = {};
    msghdr msg{};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    // CMSG_FIRSTHDR returns null unless the length covers a header, so the full size is set here
    // and cut to the used part before sending.
    msg.msg_controllen = sizeof control;
    std::size_t used = 0;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    if (!fds.empty()) {
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(fds.size() * sizeof(int));
      std::memcpy(CMSG_DATA(c), fds.data(), fds.size() * sizeof(int));
      // CMSG_SPACE includes the padding that aligns the next header, while CMSG_LEN leaves it out.
      // On 64-bit Linux three descriptors give a length of 28 but take up 32 bytes, so credentials
      // would start at offset 32.
      used += CMSG_SPACE(fds.size() * sizeof(int));
      c = reinterpret_cast<cmsghdr*>(control + used);
    }
    if (credentials) {
      ucred cred{::getpid(), ::getuid(), ::getgid()};
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_CREDENTIALS;
      c->cmsg_len = CMSG_LEN(sizeof cred);
      std::memcpy(CMSG_DATA(c), &cred, sizeof cred);
      used += CMSG_SPACE(sizeof cred);
    }
    msg.msg_controllen = used;
    // The control data travels with this single byte, so the receiver has to take the frame's
    // first byte with recvmsg to get it.
    if (::sendmsg(in_.get(), &msg, 0) != 1) return false;
    return send(frame.subspan(1));
  }

  // One reply frame (prefix included) from standard output, or nothing by the deadline.
  std::optional<Bytes> read_frame(std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      if (pending_.size() >= 4) {
        // The prefix is a big-endian payload length that doesn't count itself: 0, 0, 1, 2 means
        // 258, so the frame is complete at 262 buffered bytes. Bytes beyond that stay for the next
        // call.
        const std::size_t n = std::size_t{pending_[0]} << 24 | std::size_t{pending_[1]} << 16 |
                              std::size_t{pending_[2]} << 8 | pending_[3];
        if (pending_.size() >= 4 + n) {
          Bytes frame(pending_.begin(), pending_.begin() + static_cast<long>(4 + n));
          pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(4 + n));
          return frame;
        }
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !out_) return std::nullopt;
      pollfd p{out_.get(), POLLIN, 0};
      // A timeout or an interrupted poll goes round again, where the time left is worked out
      // afresh.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      std::uint8_t buf[65536];
      const ssize_t r = ::read(out_.get(), buf, sizeof buf);
      if (r <= 0) {
        // After end of file the loop runs once more and returns nothing, leaving a partial frame
        // in pending_ for finish to report.
        out_.reset();
        continue;
      }
      pending_.insert(pending_.end(), buf, buf + r);
    }
  }

  // Closes standard input, collects the rest of both outputs and waits for the exit.
  Outcome finish(std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    in_.reset();
    const auto until = std::chrono::steady_clock::now() + deadline;
    Outcome o;
    // Both pipes are drained together, because a worker blocked on one full pipe would never close
    // the other.
    while (out_ || err_) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd fds[2];
      int n = 0;
      if (out_) fds[n++] = {out_.get(), POLLIN, 0};
      if (err_) fds[n++] = {err_.get(), POLLIN, 0};
      if (::poll(fds, n, static_cast<int>(left.count())) <= 0) continue;
      for (int i = 0; i < n; ++i) {
        // A hang-up sets revents without POLLIN as well; the read then returns 0 and the
        // descriptor is dropped.
        if (fds[i].revents == 0) continue;
        const bool is_out = out_ && fds[i].fd == out_.get();
        std::uint8_t buf[65536];
        const ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
        if (r <= 0) {
          (is_out ? out_ : err_).reset();
        } else if (is_out) {
          pending_.insert(pending_.end(), buf, buf + r);
        } else {
          err_text_.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(r));
        }
      }
    }
    std::optional<sandbox::ExitStatus> status;
    bool killed = false;
    while (!(status = child_.try_wait())) {
      // Past the deadline the child is killed, and the loop goes on until it is reaped. A kill
      // that fails is tried again on the next round.
      if (!killed && std::chrono::steady_clock::now() > until) killed = child_.kill().has_value();
      ::usleep(2000);
    }
    o.exited = status->exited();
    o.status = o.exited ? status->code() : status->signal();
    o.out = std::move(pending_);
    o.err = std::move(err_text_);
    return o;
  }

  // Entries of the child's descriptor table.
  std::vector<std::string> descriptors() const {
    std::vector<std::string> out;
    if (!pid()) return out;
    // With the error code overload, a directory that can't be opened gives an empty list instead
    // of an exception.
    std::error_code ec;
    for (const auto& e :
         std::filesystem::directory_iterator("/proc/" + std::to_string(*pid()) + "/fd", ec)) {
      out.push_back(e.path().filename().string());
    }
    return out;
  }

 private:
  sandbox::ChildProcess child_;
  // in_ is the test's end of the child's input; worker_end_ is empty again once the constructor
  // returns.
  UniqueFd in_, worker_end_, out_, err_;
  Bytes pending_;
  std::string err_text_;
};

}  // namespace marvek::testing
