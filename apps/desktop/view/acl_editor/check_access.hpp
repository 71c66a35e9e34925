#pragma once

// The access check: what a picked subject (everyone, a group, a registered person) may do in the
// edited channel and why, evaluated over the draft as it stands. The draft's inherited rules and
// inherited group members stand for the parent channels, so the answer follows unsaved changes
// at once; a rule inherited from a parent names no channel (the parents' own lists are not read
// here).

#include <cstdint>
#include <string>
#include <vector>

#include "core/access.hpp"
#include "core/admin.hpp"
#include "state/desktop.hpp"

namespace marvek::acl_editor {

struct CheckRow {
  std::uint32_t bit = 0;
  std::string name;
  bool allowed = false;
  std::string reason;
};

// One row per permission in table order; the five server-wide ones only on the root channel.
std::vector<CheckRow> check_access(const core::admin::AclDraft& draft, std::uint32_t channel,
                                   const client::client::ServerEntry& server,
                                   const core::access::AclSubject& subject);

// What the draft changes against the list it was loaded from, in this channel, for Everyone,
// registered users and the draft's groups (the first 32): "{who} may now|may no longer {what}
// here", at most three lines and "and {} more". Empty while the draft is unchanged.
std::vector<std::string> effect_summary(const core::admin::AclDraft& draft, std::uint32_t channel,
                                        const client::client::ServerEntry& server);

}  // namespace marvek::acl_editor
