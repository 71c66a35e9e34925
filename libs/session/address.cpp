/*
 * Builds keys in which hosts that differ only in ASCII letter case coincide; other bytes pass
 * through unchanged.
 */
#include "session/address.hpp"

#include <fmt/format.h>

namespace marvek::session::address {

std::string lowercase_host_port(std::string_view host, std::uint16_t port) {
  std::string key(host);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return fmt::format("{}:{}", key, port);
}

}  // namespace marvek::session::address
