#pragma once

// How a server's Reject (control type 4) becomes the connection's error.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/bytes.hpp"
#include "session/connection/error.hpp"

namespace marvek::session::connection {

inline constexpr std::size_t kMaxRejectReason = 1'024;

// The text shown for a Reject without a reason, by type (0 for none or unknown).
std::string_view default_reject_reason(std::uint8_t reject_type) noexcept;

struct Rejection {
  ConnectionError error;
  // The body did not decode: `error` is Protocol with the decoder's text, and callers that had an
  // error of their own keep it.
  bool malformed = false;
};

// Rejected with the server's type (1 to 8, else 0) and its reason (cut to 1,024 bytes at a
// character boundary; the type's default text when absent).
Rejection rejection_error(ByteView body);

}  // namespace marvek::session::connection
