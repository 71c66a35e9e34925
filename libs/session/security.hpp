#pragma once

// The downgrade check: a server that offers less than its security record says it did before is
// refused before any credential is sent.

#include <optional>
#include <span>
#include <string>

#include "session/policy/store.hpp"

namespace marvek::session::security {

// The alarm text, or none when the server offers at least what it did before. `hello_received`
// tells whether the server sent a Hello; `accepted` are its accepted capability tokens.
std::optional<std::string> check_downgrade(const policy::Requirement& requirement,
                                           bool hello_received,
                                           std::span<const std::string> accepted);

}  // namespace marvek::session::security
