/*
 * Compares what a server offers now with its security record and returns the alarm text for the
 * first kind of loss it finds.
 */
#include "session/security.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace marvek::session::security {

std::optional<std::string> check_downgrade(const policy::Requirement& requirement,
                                           bool hello_received,
                                           std::span<const std::string> accepted) {
  // Tested first, so a recorded server that sends no Hello gets this alarm even when no tokens
  // were recorded.
  if (!hello_received && requirement.marvek) {
    return "This server used the Marvek protocol before but now answers as a plain Mumble "
           "server. That can mean someone is impersonating it. Marvek did not log in. If the "
           "operator changed the server, reset this server's security record.";
  }
  std::string missing;
  // The set's sorted order fixes the order of the tokens in the alarm; accepted tokens that the
  // record lacks are ignored.
  for (const auto& token : requirement.capabilities) {
    if (std::find(accepted.begin(), accepted.end(), token) != accepted.end()) continue;
    if (!missing.empty()) missing += ", ";
    missing += token;
  }
  if (missing.empty()) return std::nullopt;
  return fmt::format(
      "This server no longer offers {} although it did before. That can mean someone is "
      "impersonating it. Marvek did not log in. If the operator changed the server, reset this "
      "server's security record.",
      missing);
}

}  // namespace marvek::session::security
