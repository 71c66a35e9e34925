#pragma once

// Host-and-port keys of per-server records.

#include <cstdint>
#include <string>
#include <string_view>

namespace marvek::session::address {

// The host with only A-Z lowered, a colon and the port in decimal; no brackets around IPv6
// hosts ("::1:64738").
std::string lowercase_host_port(std::string_view host, std::uint16_t port);

}  // namespace marvek::session::address
