#pragma once

// The one error of the stream component: the call link, the key exchange and direct signaling.

#include <cstdint>
#include <string>
#include <string_view>

namespace marvek::stream {

class StreamError {
 public:
  enum class Kind : std::uint8_t {
    Malformed,  // with a fixed detail text
    TooLong,
    UnsupportedVersion,
    AuthenticationFailed,
    InvalidPublicKey,
    Expired,
    Replayed,
    StaleEpoch,
    UnknownSubscriber,
    UnexpectedMessage,
    LimitReached,
    RekeyTooSoon,
    CounterExhausted,
    RandomnessUnavailable,
  };

  // `detail` must be a static text ("link host", "truncated", ...).
  static constexpr StreamError malformed(std::string_view detail) noexcept {
    return StreamError(Kind::Malformed, detail);
  }
  // Any kind but `Malformed`, which needs its detail.
  static constexpr StreamError of(Kind kind) noexcept { return StreamError(kind, {}); }

  Kind kind() const noexcept { return kind_; }
  std::string_view detail() const noexcept { return detail_; }
  std::string message() const;
  std::string debug() const;

  friend bool operator==(const StreamError&, const StreamError&) = default;

 private:
  constexpr StreamError(Kind kind, std::string_view detail) noexcept
      : kind_(kind), detail_(detail) {}
  Kind kind_;
  std::string_view detail_;
};

}  // namespace marvek::stream
