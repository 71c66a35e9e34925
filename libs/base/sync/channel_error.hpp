#pragma once

// The error of the base/sync primitives: a send that finds no room or no receiver, a receive
// that finds nothing or no sender.

#include <cstdint>
#include <string>

namespace marvek::sync {

class ChannelError {
 public:
  enum class Kind : std::uint8_t { Full, Closed, Empty };

  static ChannelError full() { return ChannelError(Kind::Full); }
  // Sending: the receiver is gone. Receiving: every sender is gone and nothing is left.
  static ChannelError closed() { return ChannelError(Kind::Closed); }
  static ChannelError empty() { return ChannelError(Kind::Empty); }

  Kind kind() const noexcept { return kind_; }
  std::string message() const;
  std::string debug() const;

  friend bool operator==(const ChannelError&, const ChannelError&) = default;

 private:
  explicit ChannelError(Kind kind) : kind_(kind) {}
  Kind kind_;
};

// A refused send hands its item back.
template <class T>
struct SendFailure {
  ChannelError error;
  T item;
};

}  // namespace marvek::sync
