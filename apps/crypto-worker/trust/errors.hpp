#pragma once

// The refusals of the worker's trust rules: fixed English texts that the request handlers send
// back as the error reply.

#include <cstdint>
#include <string>
#include <string_view>

namespace marvek::crypto_worker::trust {

class TrustError {
 public:
  enum class Kind : std::uint8_t {
    TooManyServers,
    NotConnected,
    DescriptorChanged,
    GuestCannotBind,
    AccountIdLength,
    NoRegistration,
    NotOurName,
    NameTooLong,
    UnmadeBinding,
    TooManyContacts,
    NothingToVerify,
    ChangePending,
    BadHistory,
    BadDirectoryValue,
  };

  static TrustError of(Kind kind) { return TrustError(kind, {}); }
  // A directory value that does not decode; `detail` is the decoder's fixed text.
  static TrustError bad_directory_value(std::string_view detail) {
    return TrustError(Kind::BadDirectoryValue, detail);
  }

  Kind kind() const noexcept { return kind_; }
  std::string message() const;
  std::string debug() const;

  friend bool operator==(const TrustError&, const TrustError&) = default;

 private:
  TrustError(Kind kind, std::string_view detail) : kind_(kind), detail_(detail) {}
  Kind kind_;
  std::string_view detail_;
};

// What a changed log descriptor makes the server's misbehaviour, and the answer to its open.
inline constexpr std::string_view kDescriptorChanged =
    "The server's key-transparency log changed (another signing or VRF key). Marvek keeps checking "
    "against the log it knew. If the operator really replaced it, reset this server's security "
    "record.";

}  // namespace marvek::crypto_worker::trust
