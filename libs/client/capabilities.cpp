/*
 * Passes the capability question to the connection layer, so both layers share one token check.
 */
#include "client/capabilities.hpp"

#include "session/connection/capabilities.hpp"

namespace marvek::client::capabilities {

bool find_e2ee(const std::optional<std::vector<std::string>>& capabilities) {
  return session::connection::has_e2ee_capability(capabilities);
}

}  // namespace marvek::client::capabilities
