#pragma once

// The identity of the server a connection reached, over the record it was connected with.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "session/address.hpp"
#include "session/connection/capabilities.hpp"
#include "session/connection/tables.hpp"

namespace marvek::session::connection {

template <class Base>
struct ServerIdentity {
  Base base;
  std::string key;  // lower-case host and port
  std::string name;
  bool e2ee = false;
  bool witnessed = false;  // key transparency with witnesses
};

template <class Base>
ServerIdentity<Base> server_identity(const std::optional<CapabilityList>& capabilities,
                                     std::string_view display_name, std::string_view host,
                                     std::uint16_t port, Base base) {
  return ServerIdentity<Base>{std::move(base), address::lowercase_host_port(host, port),
                              std::string(display_name.empty() ? host : display_name),
                              has_capability(capabilities, Capability::E2ee),
                              has_capability(capabilities, Capability::KtWitness)};
}

}  // namespace marvek::session::connection
