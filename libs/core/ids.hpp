#pragma once

// Stable keys of servers: the local history and its search are keyed by these 64-digit values.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/servers.hpp"

namespace marvek::core::ids {

// SHA-256 of the labelled host (ASCII lower case) and port, in lower-case hexadecimal.
std::string server_id(std::string_view host, std::uint16_t port);

// server_id of the bookmark's address when it pins no certificate; otherwise a digest over host,
// port and the given certificate digest text.
std::string server_key(const servers::ServerBookmark& bookmark, std::string_view certificate);

}  // namespace marvek::core::ids
