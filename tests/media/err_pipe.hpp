#pragma once

// A non-blocking pipe that a procedure under test writes its standard error to, read back after it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "base/fd.hpp"

namespace marvek::testing {

class ErrPipe {
 public:
  ErrPipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    read_ = UniqueFd(fds[0]);
    write_ = UniqueFd(fds[1]);
  }
  int fd() const { return write_.get(); }
  std::string text() const {
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(read_.get(), buffer, sizeof buffer)) > 0;) out.append(buffer, n);
    return out;
  }

 private:
  UniqueFd read_;
  UniqueFd write_;
};

}  // namespace marvek::testing
