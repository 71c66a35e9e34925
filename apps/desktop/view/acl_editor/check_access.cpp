#include "view/acl_editor/check_access.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <optional>

#include "acl/membership.hpp"
#include "acl_handlers/cells.hpp"
#include "acl_handlers/operations.hpp"
#include "view/dialog/dialog_view.hpp"

namespace marvek::acl_editor {

namespace {

namespace access = core::access;
namespace admin = core::admin;

constexpr std::array<std::uint32_t, 17> kBits = {0x1,     0x2,     0x4,     0x8,     0x10,    0x20,
                                                 0x40,    0x80,    0x100,   0x200,   0x400,   0x800,
                                                 0x10000, 0x20000, 0x40000, 0x80000, 0x100000};
constexpr std::uint32_t kDefaults = 0xB0E;
constexpr std::uint32_t kSpeakAndWhisper = 0x108;
constexpr std::uint32_t kServerWide = 0x1F0000;
// A group subject is evaluated as this account, which no real account has, added to the group.
constexpr std::uint32_t kGroupProbe = std::numeric_limits<std::uint32_t>::max();

enum class Source { Default, Rule, WriteAcl, TraverseDenied };
struct Slot {
  Source source = Source::Default;
  std::size_t rule = 0;
  std::optional<std::uint32_t> channel;  // where the rule or the blocked passage is
  const admin::AclRule* from = nullptr;  // a rule of the ancestors' walk
};

// The walk over the ancestors' lists and the draft: granted bits and each bit's source.
struct Walk {
  std::uint32_t granted = kDefaults;
  std::array<Slot, kBits.size()> slots{};
};

ChannelGroup channel_group(const admin::AclGroup& group) {
  ChannelGroup g;
  g.add.insert(group.add.begin(), group.add.end());
  g.remove.insert(group.remove.begin(), group.remove.end());
  g.inherit = group.inherit;
  g.inheritable = group.inheritable;
  return g;
}

// Root first: each ancestor's list, then the draft as the list it would send (channel
// `edited`), then the subchannels' lists that arrived; evaluated in `channel`. A group subject is
// the probe account, a member wherever the group is defined and defined in the edited channel.
Walk walk_chain(const ParentLists& parents, const admin::AclSnapshot& draft_list,
                std::uint32_t edited, const SubchannelLists* subchannels, std::uint32_t channel,
                const access::AclSubject& subject, const MembershipSubject& who) {
  ChannelTable table;
  std::map<std::uint32_t, const admin::AclSnapshot*> lists;
  const auto add = [&](std::uint32_t id, std::optional<std::uint32_t> parent,
                       const admin::AclSnapshot& acl) {
    ChannelEntry& entry = table[id];
    entry.parent = parent;
    for (const admin::AclGroup& group : acl.groups) {
      if (admin::is_untouched_inherited(group)) continue;
      entry.groups[group.name] = channel_group(group);
    }
    lists[id] = &acl;
  };
  std::optional<std::uint32_t> parent;
  for (const auto& [id, acl] : parents) {
    add(id, parent, acl);
    parent = id;
  }
  add(edited, parent, draft_list);
  if (subchannels != nullptr) {
    for (const parents::SubchannelResult& sub : *subchannels) {
      if (sub.acl) add(sub.channel, sub.parent, *sub.acl);
    }
  }
  if (const auto* group = std::get_if<access::Group>(&subject)) {
    for (auto& [id, entry] : table) {
      if (const auto found = entry.groups.find(group->name); found != entry.groups.end()) {
        found->second.add.insert(kGroupProbe);
      }
    }
    table[edited].groups.try_emplace(group->name).first->second.add.insert(kGroupProbe);
  }

  Walk walk;
  bool traverse = true, write = false;
  const bool root = channel == 0;
  for (const std::uint32_t ch : channel_chain(table, channel)) {
    const auto list = lists.find(ch);
    if (list == lists.end()) break;
    if (!list->second->inherit_acls) {
      walk.slots.fill({});
      walk.granted = kDefaults;
    }
    const bool here = ch == channel;
    for (std::size_t i = 0; i < list->second->acls.size(); ++i) {
      const admin::AclRule& rule = list->second->acls[i];
      if (rule.inherited) continue;  // an ancestor's own list holds it
      const bool full = here ? rule.apply_here : rule.apply_subs;
      if (!full && (here || !rule.apply_here)) continue;
      const bool matched = rule.user_id ? who.account_id == rule.user_id
                           : rule.group ? is_group_member(table, channel, ch, *rule.group, who)
                                        : false;
      if (!matched) continue;
      if ((rule.deny & 0x2) != 0) {
        traverse = false;
      } else if ((rule.grant & 0x2) != 0) {
        traverse = true;
      }
      if (!full) continue;  // a rule for that channel alone only opens or closes the way
      if ((rule.deny & 0x1) != 0) {
        write = false;
      } else if ((rule.grant & 0x1) != 0) {
        write = true;
      }
      const Slot slot{Source::Rule, i, ch, &rule};
      std::uint32_t grant = rule.grant & 0xF7E0FFFF;
      if (root && ch == 0) grant |= rule.grant & kServerWide;
      for (std::size_t b = 0; b < kBits.size(); ++b) {
        if (((grant | rule.deny) & kBits[b]) != 0) walk.slots[b] = slot;
      }
      walk.granted = (walk.granted | grant) & ~rule.deny;
    }
    if (!traverse && !write) {
      walk.slots.fill({Source::TraverseDenied, 0, ch, nullptr});
      walk.granted = 0;
      return walk;
    }
  }
  if ((walk.granted & 0x1) != 0) {
    const std::uint32_t with_write = root ? 0x1F0EF6 : 0xEF6;
    for (std::size_t b = 0; b < kBits.size(); ++b) {
      if ((with_write & kBits[b]) != 0 && (walk.granted & kBits[b]) == 0) {
        walk.slots[b] = {Source::WriteAcl, 0, std::nullopt, nullptr};
      }
    }
    walk.granted |= with_write;
  }
  return walk;
}

ChannelTable channel_table(const admin::AclDraft& draft, std::uint32_t channel,
                           const access::AclSubject& subject) {
  ChannelTable table;
  ChannelEntry& entry = table[channel];
  for (const admin::AclGroupRow& group : draft.groups) {
    ChannelGroup& g = entry.groups[group.name];
    g.add.insert(group.add.begin(), group.add.end());
    // The parents' members as the server reported them stand for the parent chain.
    if (group.inherit) g.add.insert(group.inherited_members.begin(), group.inherited_members.end());
    g.remove.insert(group.remove.begin(), group.remove.end());
    for (const std::uint32_t removed : group.remove) g.add.erase(removed);
    g.inherit = false;
    g.inheritable = group.inheritable;
  }
  if (const auto* group = std::get_if<access::Group>(&subject)) {
    ChannelGroup& g = entry.groups[group->name];
    g.add.insert(kGroupProbe);
    g.remove.erase(kGroupProbe);
  }
  return table;
}

MembershipSubject membership(const access::AclSubject& subject, std::uint32_t channel,
                             const client::client::ServerEntry& server) {
  MembershipSubject m;
  m.channel = channel;
  if (std::holds_alternative<access::Group>(subject)) m.account_id = kGroupProbe;
  if (const auto* person = std::get_if<access::Person>(&subject)) {
    m.account_id = person->user_id;
    for (const auto& [session, user] : server.users) {  // in session order
      if (user.registered_id == person->user_id) {
        m.certificate_hash = user.hash;
        break;
      }
    }
  }
  return m;
}

// Without the ancestors' lists: the draft's inherited rules and inherited group members stand
// for the parent chain, and an inherited rule names no channel.
void draft_walk(const admin::AclDraft& draft, std::uint32_t channel,
                const access::AclSubject& subject, const MembershipSubject& who,
                std::uint32_t& granted, std::array<Slot, kBits.size()>& slots) {
  const ChannelTable table = channel_table(draft, channel, subject);
  bool traverse = true, write = false;
  for (std::size_t i = 0; i < draft.rules.size(); ++i) {
    const admin::AclRuleRow& rule = draft.rules[i];
    if (rule.inherited && !draft.inherit_acls) continue;
    // A parent's rule reaches here through its subchannel scope, this channel's through its own.
    if (!(rule.inherited ? rule.apply_subs : rule.apply_here)) continue;
    const bool matched = rule.user_id ? who.account_id == rule.user_id
                         : rule.group ? is_group_member(table, channel, channel, *rule.group, who)
                                      : false;
    if (!matched) continue;
    if ((rule.grant & 0x2) != 0) traverse = true;
    if ((rule.deny & 0x2) != 0) traverse = false;
    if ((rule.grant & 0x1) != 0) write = true;
    if ((rule.deny & 0x1) != 0) write = false;
    granted = (granted | rule.grant) & ~rule.deny;
    for (std::size_t b = 0; b < kBits.size(); ++b) {
      if (((rule.grant | rule.deny) & kBits[b]) != 0)
        slots[b] = {Source::Rule, i, std::nullopt, nullptr};
    }
  }
  const bool blocked = !traverse && !write;
  if (blocked) {
    granted = 0;
    slots.fill({Source::TraverseDenied, 0, std::nullopt, nullptr});
  } else if ((granted & 0x1) != 0) {
    for (std::size_t b = 0; b < kBits.size(); ++b) {
      const std::uint32_t bit = kBits[b];
      if ((bit & kSpeakAndWhisper) != 0 || (granted & bit) != 0) continue;
      granted |= bit;
      slots[b] = {Source::WriteAcl, 0, std::nullopt, nullptr};
    }
  }
}

}  // namespace

std::vector<CheckRow> check_access(const admin::AclDraft& draft, std::uint32_t channel,
                                   const client::client::ServerEntry& server,
                                   const access::AclSubject& subject, const ParentLists* parents) {
  const bool root = channel == 0;
  const std::string here = desktop::dialogs::channel_label(server, channel);
  std::vector<CheckRow> rows;
  const auto* person = std::get_if<access::Person>(&subject);
  if (person != nullptr && person->user_id == 0) {
    for (const std::uint32_t bit : kBits) {
      if (!root && (bit & kServerWide) != 0) continue;
      rows.push_back({bit, std::string(admin::permission_name(bit).value_or("")),
                      (bit & kSpeakAndWhisper) == 0, "SuperUser may do everything except talk"});
    }
    return rows;
  }

  const MembershipSubject who = membership(subject, channel, server);
  std::uint32_t granted = kDefaults;
  std::array<Slot, kBits.size()> slots{};
  if (parents != nullptr) {
    const Walk walk =
        walk_chain(*parents, admin::snapshot_rules(draft), channel, nullptr, channel, subject, who);
    granted = walk.granted;
    slots = walk.slots;
  } else {
    draft_walk(draft, channel, subject, who, granted, slots);
  }
  if (!root) granted &= ~kServerWide;

  for (std::size_t b = 0; b < kBits.size(); ++b) {
    const std::uint32_t bit = kBits[b];
    if (!root && (bit & kServerWide) != 0) continue;
    const bool allowed = (granted & bit) != 0;
    std::string reason;
    switch (slots[b].source) {
      case Source::Default:
        reason = allowed ? "Mumble's default" : "Not allowed by default";
        break;
      case Source::Rule: {
        const Slot& slot = slots[b];
        const auto& user = slot.from ? slot.from->user_id : draft.rules[slot.rule].user_id;
        const auto& group = slot.from ? slot.from->group : draft.rules[slot.rule].group;
        const std::string for_whom =
            user ? account_text(*user, server) : group_display_name(group.value_or(""));
        // Without the ancestors' lists an inherited rule's channel is not known: it stays empty.
        std::string where;
        if (slot.channel) {
          where = desktop::dialogs::channel_label(server, *slot.channel);
        } else if (!draft.rules[slot.rule].inherited) {
          where = here;
        }
        reason = fmt::format("{} rule in {}", for_whom, where);
        break;
      }
      case Source::WriteAcl:
        reason = "Comes with Write ACL";
        break;
      case Source::TraverseDenied:
        reason = fmt::format(
            "Cannot pass {}",
            slots[b].channel ? desktop::dialogs::channel_label(server, *slots[b].channel) : here);
        break;
    }
    rows.push_back(
        {bit, std::string(admin::permission_name(bit).value_or("")), allowed, std::move(reason)});
  }
  return rows;
}

std::vector<std::string> effect_summary(const admin::AclDraft& draft, std::uint32_t channel,
                                        const client::client::ServerEntry& server,
                                        const ParentLists* parents,
                                        const SubchannelLists* subchannels) {
  if (!admin::is_modified(draft)) return {};
  static constexpr std::array<std::string_view, kAccessKinds> kWords = {"join", "speak", "write",
                                                                        "moderate", "manage"};
  std::vector<access::AclSubject> subjects = {access::Everyone{}, access::Group{"auth"}};
  for (std::size_t i = 0; i < draft.groups.size() && i < 32; ++i) {
    access::AclSubject group = access::Group{draft.groups[i].name};
    if (std::find(subjects.begin(), subjects.end(), group) == subjects.end()) {
      subjects.push_back(std::move(group));
    }
  }
  const admin::AclDraft loaded = admin::new_draft(draft.base);
  const admin::AclSnapshot old_list = admin::snapshot_rules(loaded);
  const admin::AclSnapshot new_list = admin::snapshot_rules(draft);
  // The edited channel, then each subchannel whose list arrived below a checked one.
  std::vector<std::uint32_t> checked = {channel};
  if (parents != nullptr && subchannels != nullptr) {
    for (const parents::SubchannelResult& sub : *subchannels) {
      if (sub.acl && std::find(checked.begin(), checked.end(), sub.parent) != checked.end()) {
        checked.push_back(sub.channel);
      }
    }
  }
  const auto bits = [&](bool after, const access::AclSubject& subject, std::uint32_t at) {
    if (parents == nullptr) {
      std::uint32_t out = 0;
      for (const CheckRow& row : check_access(after ? draft : loaded, channel, server, subject)) {
        if (row.allowed) out |= row.bit;
      }
      return out;
    }
    const Walk walk = walk_chain(*parents, after ? new_list : old_list, channel, subchannels, at,
                                 subject, membership(subject, at, server));
    return at == 0 ? walk.granted : walk.granted & ~kServerWide;
  };
  struct Change {
    std::size_t subject = 0;
    std::size_t kind = 0;
    bool now_allowed = false;
    bool here = false;
    std::uint64_t count = 0;
  };
  std::vector<Change> changes;
  for (std::size_t s = 0; s < subjects.size(); ++s) {
    for (const std::uint32_t at : checked) {
      const std::uint32_t before = bits(false, subjects[s], at);
      const std::uint32_t after = bits(true, subjects[s], at);
      for (std::size_t k = 0; k < kAccessKinds; ++k) {
        const std::uint32_t mask = kAccessKindMasks[k];
        const bool was = (before & mask) == mask;
        const bool is = (after & mask) == mask;
        if (was == is) continue;
        auto change = std::find_if(changes.begin(), changes.end(), [&](const Change& c) {
          return c.subject == s && c.kind == k && c.now_allowed == is;
        });
        if (change == changes.end()) change = changes.insert(changes.end(), Change{s, k, is});
        if (at == channel) {
          change->here = true;
        } else {
          ++change->count;
        }
      }
    }
  }
  // Changes of one subject in one direction and reach share a line, its words in column order.
  struct Phrase {
    Change first;
    std::vector<std::string_view> words;
  };
  std::vector<Phrase> phrases;
  for (const Change& c : changes) {
    auto phrase = std::find_if(phrases.begin(), phrases.end(), [&](const Phrase& p) {
      return p.first.subject == c.subject && p.first.now_allowed == c.now_allowed &&
             p.first.here == c.here && p.first.count == c.count;
    });
    if (phrase == phrases.end()) phrase = phrases.insert(phrases.end(), Phrase{c, {}});
    phrase->words.push_back(kWords[c.kind]);
  }
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < phrases.size() && i < 3; ++i) {
    const Phrase& p = phrases[i];
    const access::AclSubject& subject = subjects[p.first.subject];
    const std::string who = std::holds_alternative<access::Everyone>(subject)
                                ? std::string("Everyone")
                                : group_display_name(std::get<access::Group>(subject).name);
    std::string what(p.words.back());
    if (p.words.size() > 1) {
      std::string head;
      for (std::size_t w = 0; w + 1 < p.words.size(); ++w) {
        head += (head.empty() ? "" : ", ") + std::string(p.words[w]);
      }
      what = fmt::format("{} and {}", head, p.words.back());
    }
    const std::string subs = p.first.count == 1 ? std::string("1 subchannel")
                                                : fmt::format("{} subchannels", p.first.count);
    const std::string where = p.first.count == 0 ? std::string("here")
                              : p.first.here     ? fmt::format("here and in {}", subs)
                                                 : fmt::format("in {}", subs);
    lines.push_back(fmt::format("{} {} {} {}", who,
                                p.first.now_allowed ? "may now" : "may no longer", what, where));
  }
  if (phrases.size() > 3) lines.push_back(fmt::format("and {} more", phrases.size() - 3));
  return lines;
}

}  // namespace marvek::acl_editor
