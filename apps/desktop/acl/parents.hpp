// The permissions editor's check of the channels around the edited one: the ACLs of every
// ancestor, root first, and, once the draft differs from what was loaded, of up to 64
// subchannels, fetched one query at a time. The evaluation over the draft reads what has
// arrived; the record lives beside the Desktop, one per editor generation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "acl/access_row.hpp"
#include "core/admin.hpp"
#include "state/desktop.hpp"

namespace marvek::acl_editor::parents {

namespace state = desktop::state;

inline constexpr std::size_t kMaxSubchannels = 64;
inline constexpr std::size_t kMaxAncestors = 65;
inline constexpr std::string_view kPlaceUnknown = "This channel's place in the tree is unknown.";

using ChannelPair = std::pair<std::uint32_t, std::uint32_t>;  // (channel, its parent)

struct SubchannelResult {
  std::uint32_t channel = 0;
  std::uint32_t parent = 0;
  std::optional<core::admin::AclSnapshot> acl;  // none: the server refused it
};

struct CheckState {
  std::uint64_t editor = 0;  // the generation the record belongs to
  std::optional<std::pair<std::uint32_t, std::uint64_t>> pending;  // (channel, query number)
  std::vector<std::pair<std::uint32_t, core::admin::AclSnapshot>> parents;  // root first
  bool parents_complete = false;
  std::optional<std::vector<ChannelPair>> subchannels;
  std::vector<SubchannelResult> results;
  std::optional<std::string> error;  // once set, nothing more is asked
};

// The ancestors' lists, root first.
using ParentLists = std::vector<std::pair<std::uint32_t, core::admin::AclSnapshot>>;

// The tree one subject is evaluated over: the ancestors' lists, root first, each the parent of
// the next; the edited channel's list under the last; the subchannels whose lists arrived; and
// for a group subject its probe account (see add_group_probe).
PermissionTree permission_tree(const ParentLists& parents, const core::admin::AclSnapshot& acl,
                               const std::vector<SubchannelResult>* subchannels,
                               const core::access::AclSubject& subject);

// The record of the editor of `generation`; one kept for another editor starts afresh.
CheckState& check_state(std::uint64_t generation);

// The channel's ancestors from the root down to its parent (empty for the root); none when
// the server's channel list does not place it.
std::optional<std::vector<std::uint32_t>> ancestor_chain(const client::client::ServerEntry& server,
                                                         std::uint32_t channel);
// Breadth first below `channel`; at most 65 pairs (65: there are more than 64).
std::vector<ChannelPair> collect_subchannels(const client::client::ServerEntry& server,
                                             std::uint32_t channel);

// Sends the next check query when one is due; safe to call at any time.
void advance_subchannel_check(state::Desktop& desktop, std::uint64_t generation);
// Takes the server's latest ACL answer when it answers the pending check query.
void take_check_reply(state::Desktop& desktop, std::uint64_t generation, std::size_t row);

// The Desktop's editor steps after each client event run the two above.
void install_parent_check(state::DesktopCalls& calls);

}  // namespace marvek::acl_editor::parents
