// Local evaluation of the group side of the server's ACL rules, for the permissions editor's
// estimates: the channel chain from the root, and whether a subject belongs to the group that an
// ACL entry names. Pure: group names come from the server and are untrusted, so every malformed
// name gives a plain yes or no.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace marvek::acl_editor {

// Walks never look at more channels than this, so parent loops and deep trees stay bounded.
inline constexpr std::size_t kMaxChainWalk = 4096;

struct ChannelGroup {
  std::set<std::uint32_t> add;
  std::set<std::uint32_t> remove;
  bool inherit = true;
  bool inheritable = true;
};

struct ChannelEntry {
  std::optional<std::uint32_t> parent;
  std::map<std::string, ChannelGroup, std::less<>> groups;
};

using ChannelTable = std::map<std::uint32_t, ChannelEntry>;
using Digest = std::array<std::uint8_t, 32>;

struct MembershipSubject {
  std::optional<std::uint32_t> account_id;
  std::vector<Digest> token_digests;  // SHA-256 of each access token in lower case
  std::optional<std::string> certificate_hash;
  std::uint32_t channel = 0;
  bool strong = false;
};

// Root first, `channel` last; empty when `channel` is not in the table; at most 4,097 ids.
std::vector<std::uint32_t> channel_chain(const ChannelTable& table, std::uint32_t channel);

// `current` is the channel whose rights are evaluated, `acl_channel` the one holding the entry.
bool is_group_member(const ChannelTable& table, std::uint32_t current, std::uint32_t acl_channel,
                     std::string_view group, const MembershipSubject& subject);

// The digest a token group is compared with: SHA-256 over the lower-cased text.
Digest token_digest(std::string_view token);

}  // namespace marvek::acl_editor
