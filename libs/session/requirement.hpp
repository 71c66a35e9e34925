#pragma once

// The security record that the policy file keeps for one server: what it offered on earlier
// logins. The policy file itself reads and writes these; the connection only compares with them.

#include <set>
#include <string>

namespace marvek::session::policy {

struct Requirement {
  // The server spoke the extension protocol on an earlier login.
  bool marvek = false;
  // Its capability tokens then, iterated in sorted byte order.
  std::set<std::string> capabilities;

  friend bool operator==(const Requirement&, const Requirement&) = default;
};

}  // namespace marvek::session::policy
