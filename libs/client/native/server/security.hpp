#pragma once

// The server security records as the driver uses them: read fresh before every connection
// attempt (the downgrade check of the connection compares against them), and recorded after
// every login that showed the server's Hello.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "session/policy/store.hpp"
#include "session/profile/layout.hpp"

namespace marvek::client::native {

// The record of the server at host and port (the empty requirement when there is none), or the
// text the attempt is abandoned with: "Marvek's server security records could not be read: …".
Result<session::policy::Requirement, std::string> read_security_record(
    const session::layout::Profile& profile, std::string_view host, std::uint16_t port);

// Records what the server showed; none on success, else the text the desktop is shown
// ("Could not save this server's security record: …"). The connection goes on either way.
std::optional<std::string> record_security(const session::layout::Profile& profile,
                                           std::string_view host, std::uint16_t port, bool spoke,
                                           std::span<const std::string> capabilities);

}  // namespace marvek::client::native
