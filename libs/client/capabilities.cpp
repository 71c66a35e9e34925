#include "client/capabilities.hpp"

#include <algorithm>

namespace marvek::client::capabilities {

bool find_e2ee(const std::optional<std::vector<std::string>>& capabilities) {
  return capabilities &&
         std::find(capabilities->begin(), capabilities->end(), "e2ee/1") != capabilities->end();
}

}  // namespace marvek::client::capabilities
