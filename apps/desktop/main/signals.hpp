#pragma once

// Termination signals as streams on the runtime: each is an Asio signal set of one signal,
// waited on by a runtime task that a UI task joins.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/signal_set.hpp>
#include <memory>

#include "base/io_error.hpp"
#include "base/result.hpp"
#include "base/runtime.hpp"

namespace marvek::desktop {

class SignalStream {
 public:
  // Registers for `signal` on the runtime's executor; from here on a delivery is kept until
  // waited for.
  static Result<SignalStream, IoError> create(runtime::Runtime& runtime, int signal);

  int signal() const { return signal_; }
  // True once the signal has been delivered (false when the wait was cancelled or failed).
  boost::asio::awaitable<bool> next() const { return wait(set_); }

 private:
  SignalStream(std::shared_ptr<boost::asio::signal_set> set, int signal)
      : set_(std::move(set)), signal_(signal) {}
  static boost::asio::awaitable<bool> wait(std::shared_ptr<boost::asio::signal_set> set);

  std::shared_ptr<boost::asio::signal_set> set_;
  int signal_;
};

}  // namespace marvek::desktop
