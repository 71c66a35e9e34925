#pragma once

// The access check: what a picked subject (everyone, a group, a registered person) may do in the
// edited channel and why, evaluated over the draft as it stands, so the answer follows unsaved
// changes at once. Once every ancestor's list has arrived the walk reads them; until then the
// draft's inherited rules and inherited group members stand for the parent channels, and a rule
// inherited from a parent names no channel.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "acl/parents.hpp"
#include "core/access.hpp"
#include "core/admin.hpp"
#include "state/desktop.hpp"

namespace marvek::acl_editor {

class AccountNames;

struct CheckRow {
  std::uint32_t bit = 0;
  std::string name;
  bool allowed = false;
  std::string reason;
};

// The ancestors' lists, root first, as the parents check (acl/parents) fetched them.
using ParentLists = parents::ParentLists;
// The subchannels' lists that arrived, in the order they were asked for.
using SubchannelLists = std::vector<parents::SubchannelResult>;

// One row per permission in table order; the five server-wide ones only on the root channel.
// With `parents` the rules are walked from the root down through every ancestor's list to the
// draft, and each reason names the channel of its rule. `names` are the server's accounts.
std::vector<CheckRow> check_access(const core::admin::AclDraft& draft, std::uint32_t channel,
                                   const client::client::ServerEntry& server,
                                   const AccountNames& names,
                                   const core::access::AclSubject& subject,
                                   const ParentLists* parents = nullptr);

// What the draft changes against the list it was loaded from, for Everyone, registered users and
// the draft's groups (the first 32): "{who} may now|may no longer {what} {where}", at most three
// lines and "and {} more". Empty while the draft is unchanged. With the ancestors' lists the
// subchannels whose lists arrived count too ("here and in 2 subchannels", "in 1 subchannel").
std::vector<std::string> effect_summary(const core::admin::AclDraft& draft, std::uint32_t channel,
                                        const client::client::ServerEntry& server,
                                        const ParentLists* parents = nullptr,
                                        const SubchannelLists* subchannels = nullptr);

}  // namespace marvek::acl_editor
