#pragma once

// The identity of the server a connection reached, over the record it was connected with.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "session/address.hpp"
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
  const auto holds = [&capabilities](std::string_view token) {
    if (!capabilities) return false;
    for (const std::string& c : *capabilities) {
      if (c == token) return true;
    }
    return false;
  };
  return ServerIdentity<Base>{std::move(base), address::lowercase_host_port(host, port),
                              std::string(display_name.empty() ? host : display_name),
                              holds("e2ee/1"), holds("kt-witness/1")};
}

}  // namespace marvek::session::connection
