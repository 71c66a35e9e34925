#pragma once

// Tests' children: a program started with its own environment, its standard output and error
// read back, waited for with a deadline and, when a test ends early, killed by its pidfd.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "base/fd.hpp"
#include "sandbox/process.hpp"

namespace marvek::desktop::testing {

using namespace std::chrono_literals;

class Child {
 public:
  Child(const std::string& program, std::vector<std::string> args, std::vector<std::string> env) {
    auto out = make_pipe();
    auto err = make_pipe();
    UniqueFd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!out || !err) return;
    sandbox::Command command{program, std::move(args), std::move(env)};
    auto child = sandbox::spawn_process(command, null.get(), out->write.get(), err->write.get());
    if (!child) return;
    child_ = std::move(*child);
    out_ = std::move(out->read);
    err_ = std::move(err->read);
  }
  ~Child() {
    if (child_.valid() && !child_.try_wait()) (void)child_.kill();
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return child_.valid(); }
  // Sends `signal` to this child while it has not been reaped.
  bool signal(int signal) {
    const std::optional<pid_t> id = child_.id();
    return id && ::kill(*id, signal) == 0;
  }
  sandbox::ChildProcess& process() { return child_; }
  const std::string& out() const { return out_text_; }
  const std::string& err() const { return err_text_; }

  // Reads what is there without waiting longer than `wait`.
  void pump(std::chrono::milliseconds wait = 10ms) {
    pollfd p[2] = {{out_.get(), POLLIN, 0}, {err_.get(), POLLIN, 0}};
    if (::poll(p, 2, static_cast<int>(wait.count())) <= 0) return;
    char chunk[4096];
    for (int i = 0; i < 2; ++i) {
      if ((p[i].revents & (POLLIN | POLLHUP)) == 0) continue;
      const ssize_t n = ::read(p[i].fd, chunk, sizeof chunk);
      if (n > 0) (i == 0 ? out_text_ : err_text_).append(chunk, static_cast<std::size_t>(n));
    }
  }
  // Until the standard error holds `text`, or nothing came in time.
  bool wait_for_err(std::string_view text, std::chrono::milliseconds wait = 10s) {
    const auto deadline = clock::steady_now() + wait;
    while (err_text_.find(text) == std::string::npos) {
      if (clock::steady_now() > deadline) return false;
      pump();
    }
    return true;
  }
  // The exit status, or nothing when it did not end in time.
  std::optional<sandbox::ExitStatus> wait(std::chrono::milliseconds wait = 20s) {
    const auto deadline = clock::steady_now() + wait;
    while (clock::steady_now() < deadline) {
      if (auto st = child_.try_wait()) {
        for (int i = 0; i < 50; ++i) pump(1ms);  // what was written before the end
        return st;
      }
      pump();
    }
    return std::nullopt;
  }

 private:
  sandbox::ChildProcess child_;
  UniqueFd out_, err_;
  std::string out_text_, err_text_;
};

struct Ran {
  int code = -1;  // -1: killed or did not end
  std::string out, err;
};

inline Ran run(const std::string& program, std::vector<std::string> args,
               std::vector<std::string> env, std::chrono::milliseconds wait = 20s) {
  Child c(program, std::move(args), std::move(env));
  Ran r;
  if (!c.started()) return r;
  if (auto st = c.wait(wait); st && st->exited()) r.code = st->code();
  r.out = c.out();
  r.err = c.err();
  return r;
}

}  // namespace marvek::desktop::testing
