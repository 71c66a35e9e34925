#pragma once

// Capability queries of the client model.

#include <optional>
#include <string>
#include <vector>

namespace marvek::client::capabilities {

// Whether the exact token "e2ee/1" is in the list.
bool find_e2ee(const std::optional<std::vector<std::string>>& capabilities);

}  // namespace marvek::client::capabilities
