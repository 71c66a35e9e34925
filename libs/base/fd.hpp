#pragma once

// Owned file descriptors and the blocking reads and writes that workers (plain threads) use.

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "base/io_error.hpp"
#include "base/result.hpp"

namespace marvek {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  explicit operator bool() const noexcept { return valid(); }
  int release() noexcept { return std::exchange(fd_, -1); }
  void reset(int fd = -1) noexcept;

 private:
  int fd_ = -1;
};

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// A pipe whose two ends are close-on-exec.
Result<Pipe, IoError> make_pipe();

// One read(2), repeated on EINTR; 0 means end of stream.
Result<std::size_t, IoError> read_some(int fd, std::span<std::uint8_t> buffer);

// Writes every byte, repeating on EINTR and short writes.
Result<void, IoError> write_all(int fd, std::span<const std::uint8_t> bytes);

// A blocking byte source over a descriptor it does not own, for the frame reader.
class FdSource {
 public:
  explicit FdSource(int fd) noexcept : fd_(fd) {}
  Result<std::size_t, IoError> read_some(std::span<std::uint8_t> buffer) {
    return marvek::read_some(fd_, buffer);
  }

 private:
  int fd_;
};

}  // namespace marvek
