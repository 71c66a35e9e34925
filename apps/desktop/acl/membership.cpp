/*
 * Works out from a channel table and a subject whether the subject is in the group that an ACL
 * entry names. is_group_member strips the prefixes, then chooses one rule by what is left; the
 * sub-channel rule compares positions in root-first chains, while stored groups are gathered by
 * their own walk up the parents. No state is kept between calls, so a result depends on the
 * arguments alone.
 */
#include "acl/membership.hpp"

#include <algorithm>

#include "base/unicode.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"

namespace marvek::acl_editor {

std::vector<std::uint32_t> channel_chain(const ChannelTable& table, std::uint32_t channel) {
  std::vector<std::uint32_t> chain;
  // Parent loops are caught with a set so a 4,096-deep chain stays linear-logarithmic.
  std::set<std::uint32_t> seen;
  std::uint32_t id = channel;
  for (;;) {
    const auto it = table.find(id);
    // Tested before the push, so an id is still added at size 4,096 and the chain ends at 4,097. A
    // parent id missing from the table also ends it, and the chain then starts at the last channel
    // found.
    if (it == table.end() || chain.size() > kMaxChainWalk) break;
    if (!seen.insert(id).second) break;
    chain.push_back(id);
    if (!it->second.parent) break;
    id = *it->second.parent;
  }
  // Collected from the channel upwards; once reversed, an id's index is its depth in the chain,
  // which sub_rule counts with.
  std::reverse(chain.begin(), chain.end());
  return chain;
}

Digest token_digest(std::string_view token) { return core::sha256(unicode::to_lower_text(token)); }

namespace {

// The numbers after "sub" are an offset from `c` to the channel needed above the subject, then the
// least and greatest distance below that channel. Left out, they mean 1 to 1,000 levels below `c`
// itself.
bool sub_rule(const ChannelTable& table, std::uint32_t current, std::uint32_t c,
              std::string_view name, const MembershipSubject& subject) {
  std::int64_t args[3] = {0, 1, 1000};
  // The caller passes "sub" or a name starting with "sub,", so a longer name has at least four
  // characters and substr(4) stays in range.
  if (name.size() > 3) {
    std::string_view rest = name.substr(4);  // after "sub,"
    for (int i = 0; i < 3; ++i) {
      const std::size_t comma = rest.find(',');
      const std::string_view arg = rest.substr(0, comma);
      // An empty argument keeps its default: "sub,0,,3" gives 0, 1, 3. Text after a third comma is
      // never read.
      if (!arg.empty()) args[i] = core::text::parse_i32(arg);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  const auto group_chain = channel_chain(table, current);
  const auto at = std::find(group_chain.begin(), group_chain.end(), c);
  if (at == group_chain.end()) return false;
  std::int64_t cofs = at - group_chain.begin();
  cofs += args[0];
  if (cofs >= static_cast<std::int64_t>(group_chain.size())) return false;
  // A negative offset that leads above the chain stops at its first channel: depth 2 with offset
  // -5 gives -3, then 0. One past the end has already failed.
  cofs = std::max<std::int64_t>(cofs, 0);
  const std::uint32_t needed = group_chain[static_cast<std::size_t>(cofs)];
  const auto player_chain = channel_chain(table, subject.channel);
  if (std::find(player_chain.begin(), player_chain.end(), needed) == player_chain.end()) {
    return false;
  }
  const std::int64_t pdepth = static_cast<std::int64_t>(player_chain.size()) - 1;
  // For plain "sub" on a channel at depth 1, a subject at depth 2 passes (2 <= 2 and 1001 >= 2),
  // but one at depth 1 fails (2 <= 1).
  return cofs + args[1] <= pdepth && cofs + args[2] >= pdepth;
}

bool named_group(const ChannelTable& table, std::uint32_t c, std::string_view name,
                 const MembershipSubject& subject) {
  if (!subject.account_id) return false;
  std::vector<const ChannelGroup*> collected;
  std::uint32_t id = c;
  // No set of seen ids is kept here; the count alone ends a parent loop.
  for (std::size_t looked = 0; looked < kMaxChainWalk; ++looked) {
    const auto it = table.find(id);
    if (it == table.end()) break;
    const auto g = it->second.groups.find(name);
    if (g != it->second.groups.end()) {
      // `inheritable` matters only above the starting channel; a group always counts in its own.
      if (id != c && !g->second.inheritable) break;
      collected.push_back(&g->second);
      // Checked after the push: a group that does not inherit still counts, but nothing above it
      // does.
      if (!g->second.inherit) break;
    }
    if (!it->second.parent) break;
    id = *it->second.parent;
  }
  bool m = false;
  // Collected nearest first and applied from the far end, so nearer channels have the last word.
  // Within one group removal comes second, so an id in both sets is out.
  for (auto g = collected.rbegin(); g != collected.rend(); ++g) {
    if ((*g)->add.contains(*subject.account_id)) m = true;
    if ((*g)->remove.contains(*subject.account_id)) m = false;
  }
  return m;
}

}  // namespace

bool is_group_member(const ChannelTable& table, std::uint32_t current, std::uint32_t acl_channel,
                     std::string_view name, const MembershipSubject& subject) {
  if (name.empty()) return false;
  bool invert = false, token = false, hash = false;
  std::uint32_t c = current;
  // Prefixes may come in any order and repeat. Each sets its flag instead of toggling it, so
  // "!!none" inverts once and is true.
  while (!name.empty()) {
    const char p = name.front();
    if (p == '!') {
      invert = true;
    } else if (p == '~') {
      c = acl_channel;
    } else if (p == '#') {
      token = true;
    } else if (p == '$') {
      hash = true;
    } else {
      break;
    }
    name.remove_prefix(1);
    // Returns before the inversion, so "!" alone is false, not true.
    if (name.empty()) return false;
  }
  bool m = false;
  if (token) {
    const Digest d = token_digest(name);
    m = std::find(subject.token_digests.begin(), subject.token_digests.end(), d) !=
        subject.token_digests.end();
  } else if (hash) {
    m = subject.certificate_hash && *subject.certificate_hash == name;
  } else if (name == "none") {
    m = false;
  } else if (name == "all") {
    m = true;
  } else if (name == "auth") {
    m = subject.account_id.has_value();
  } else if (name == "strong") {
    m = subject.strong;
  } else if (name == "in") {
    m = subject.channel == c;
  } else if (name == "out") {
    m = subject.channel != c;
  } else if (name == "sub" || name.starts_with("sub,")) {
    // Both channels are needed: the chain is that of `current`, while `c`, which "~" may have
    // moved to the ACL's channel, is the starting point in it.
    m = sub_rule(table, current, c, name, subject);
  } else {
    m = named_group(table, c, name, subject);
  }
  // Inverts when asked. For "!~in" with the ACL on channel 0 and the subject in channel 1, `m` is
  // false and the result true.
  return m != invert;
}

}  // namespace marvek::acl_editor
