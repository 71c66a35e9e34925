#pragma once

// Overwrites with zeros the secrets that requests and replies carry as plain strings and bytes
// (call links, link codes, the recovery key, a call creator's keys), so that the request loop
// releases none of them unwiped. Moved-from values are scrubbed too: a short string leaves its
// characters behind in its inline buffer when it is moved.

#include <string>
#include <type_traits>

#include "base/bytes.hpp"
#include "ipc/records/crypto_reply.hpp"
#include "ipc/records/crypto_request.hpp"

namespace marvek::crypto_worker::main {

// The whole capacity is overwritten, then the value is emptied.
void wipe_text(std::string& text) noexcept;
void wipe_bytes(Bytes& bytes) noexcept;

void scrub_secrets(marvek::ipc::records::crypto::CryptoRequest& request) noexcept;
void scrub_secrets(marvek::ipc::records::crypto::CryptoReply& reply) noexcept;

// Scrubs what it holds when it goes, on every path out of its scope.
template <class T>
class ScrubOnExit {
 public:
  explicit ScrubOnExit(T& value) noexcept : value_(value) {}
  ScrubOnExit(const ScrubOnExit&) = delete;
  ScrubOnExit& operator=(const ScrubOnExit&) = delete;
  ~ScrubOnExit() {
    if constexpr (std::is_same_v<T, Bytes>) {
      wipe_bytes(value_);
    } else {
      scrub_secrets(value_);
    }
  }

 private:
  T& value_;
};

}  // namespace marvek::crypto_worker::main
