#pragma once

// The fixed trust anchors against which a server certificate without a pin is validated: the
// Mozilla list for TLS server authentication, built into the program from Debian's
// ca-certificates package. The machine's own certificate store is never used.

#include <span>
#include <string_view>

namespace marvek::session::tls {

// One PEM certificate per entry.
std::span<const std::string_view> public_roots_pem() noexcept;

}  // namespace marvek::session::tls
