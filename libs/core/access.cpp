/*
 * Converts channel permission rules into a table with one entry per subject and back, builds the
 * channel records used for evaluating permissions, and words group expressions and denials in
 * English. The way into the table refuses any rule list whose effect the fixed write-back order
 * would change, so the ranks used in that check and the passes that emit the rules have to agree.
 * Inherited rules take a separate path that folds them instead of refusing. The functions keep no
 * state between calls and work on what they are passed.
 */
#include "core/access.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "base/unicode.hpp"

namespace marvek::core::access {

using admin::AclRule;
using admin::AclSnapshot;

std::optional<AclSubject> rule_subject(const AclRule& rule) {
  // A user id takes precedence, even if the rule names a group as well.
  if (rule.user_id) return Person{*rule.user_id};
  if (!rule.group) return std::nullopt;
  const std::string& g = *rule.group;
  if (g == "all") return Everyone{};
  if (g.empty()) return std::nullopt;
  switch (g.front()) {
    case '!':
    case '#':
    case '$':
    case '~':
      return std::nullopt;
    default:
      break;
  }
  // These names depend on the channel or the connection, so they are refused like the prefixed
  // forms. "auth" is not among them and becomes an ordinary group entry.
  if (g == "in" || g == "out" || g == "sub" || g == "none" || g == "strong" ||
      g.starts_with("sub,")) {
    return std::nullopt;
  }
  return Group{g};
}

AccessEntry& find_entry(AccessTable& table, const AclSubject& subject) {
  for (AccessEntry& entry : table) {
    if (entry.subject == subject) return entry;
  }
  // The returned reference points into the vector, so a later call that appends can invalidate it;
  // finish with one entry before looking up the next.
  return table.emplace_back(AccessEntry{subject, 0, 0});
}

namespace {

// The place a rule takes when the table is written back: everyone, group denials, group grants,
// persons.
int rank(const AclSubject& subject, bool grants) {
  // The cases are the positions in the AclSubject variant, so reordering its alternatives changes
  // the ranks. The numbers must follow the order of the passes in table_rules; `grants` matters
  // for groups alone, because those are split into two rules.
  switch (subject.index()) {
    case 0:
      return 0;
    case 1:
      return grants ? 2 : 1;
    default:
      return 3;
  }
}

template <class Rules>
std::optional<AccessTable> collect(const Rules& rules) {
  AccessTable table;
  // Subject i belongs to rule i, which lets the second pass look it up without parsing the rule
  // again.
  std::vector<AclSubject> subjects;
  subjects.reserve(std::size(rules));
  for (const auto& item : rules) {
    const AclRule& rule = *item;
    std::optional<AclSubject> subject = rule_subject(rule);
    if (!subject) return std::nullopt;
    if (rule.inherited || !rule.apply_here) return std::nullopt;
    // Rules written back from a table also reach sub-channels, so a narrower rule would gain
    // effect there. It is accepted only when all its bits are server-wide.
    if (!rule.apply_subs && ((rule.grant | rule.deny) & ~kServerWideBits) != 0) {
      return std::nullopt;
    }
    // One bit both granted and denied by a rule has no place in an entry, and the second pass
    // relies on its absence when it tests the grant first and the denial only otherwise.
    if ((rule.grant & rule.deny) != 0) return std::nullopt;
    AccessEntry& entry = find_entry(table, *subject);
    // Earlier rules of the same subject may have set the opposite mask for a bit. An entry cannot
    // record which came last, so the list is refused; otherwise the masks simply accumulate.
    if ((rule.deny & entry.allow) != 0 || (rule.grant & entry.deny) != 0) return std::nullopt;
    entry.allow |= rule.grant;
    entry.deny |= rule.deny;
    subjects.push_back(std::move(*subject));
  }

  // Where a grant and a denial of one bit meet, the later rule must also come later when the
  // table is written back, or the write-back would change which of them wins.
  for (int bit = 0; bit < 32; ++bit) {
    const std::uint32_t mask = std::uint32_t{1} << bit;
    // The highest rank seen so far among grants and denials of this bit, -1 for none. A grant to
    // group a (rank 2) followed by a denial for group b (rank 1) is refused, since writing back
    // would put the denial first. A denial for everyone (0) followed by a grant to a group (2)
    // keeps its order and passes.
    int top_grant = -1;
    int top_deny = -1;
    std::size_t i = 0;
    for (const auto& item : rules) {
      const AclRule& rule = *item;
      const AclSubject& subject = subjects[i++];
      if ((rule.grant & mask) != 0) {
        const int r = rank(subject, true);
        // Equal ranks are harmless only for persons: a grant and a denial of one bit at rank 3
        // concern different people, because the first pass has already refused them for the same
        // one.
        if (top_deny >= 0 && (r < top_deny || (r == top_deny && r != 3))) return std::nullopt;
        top_grant = std::max(top_grant, r);
      } else if ((rule.deny & mask) != 0) {
        const int r = rank(subject, false);
        if (top_grant >= 0 && (r < top_grant || (r == top_grant && r != 3))) return std::nullopt;
        top_deny = std::max(top_deny, r);
      }
    }
  }
  return table;
}

}  // namespace

std::optional<AccessTable> collect_table(std::span<const AclRule* const> rules) {
  return collect(rules);
}

std::optional<AccessTable> collect_table(std::span<const AclRule> rules) {
  std::vector<const AclRule*> pointers;
  pointers.reserve(rules.size());
  for (const AclRule& rule : rules) pointers.push_back(&rule);
  return collect(pointers);
}

// The table is taken by value, so sorting leaves the caller's copy alone. Each subject kind gets
// its own pass, and groups get two: an entry with allow 0x8 and deny 0x100 becomes a denial of
// 0x100 among the group denials and a grant of 0x8 after all of them.
std::vector<AclRule> table_rules(AccessTable table) {
  std::sort(table.begin(), table.end(),
            [](const AccessEntry& a, const AccessEntry& b) { return a.subject < b.subject; });
  std::vector<AclRule> rules;
  const auto emit = [&rules](AclRule rule) {
    // Splitting groups often leaves one half empty; such rules are dropped here, so the passes
    // need no checks of their own.
    if (rule.grant != 0 || rule.deny != 0) rules.push_back(std::move(rule));
  };
  for (const AccessEntry& e : table) {
    if (std::holds_alternative<Everyone>(e.subject)) {
      emit(admin::group_rule("all", e.allow, e.deny));
    }
  }
  for (const AccessEntry& e : table) {
    if (const Group* g = std::get_if<Group>(&e.subject)) {
      emit(admin::group_rule(g->name, 0, e.deny));
    }
  }
  for (const AccessEntry& e : table) {
    if (const Group* g = std::get_if<Group>(&e.subject)) {
      emit(admin::group_rule(g->name, e.allow, 0));
    }
  }
  for (const AccessEntry& e : table) {
    if (const Person* p = std::get_if<Person>(&e.subject)) {
      emit(admin::user_rule(p->user_id, e.allow, e.deny));
    }
  }
  return rules;
}

AccessTable inherited_table(std::span<const AclRule> rules) {
  AccessTable table;
  for (const AclRule& rule : rules) {
    if (!rule.inherited) continue;
    const std::optional<AclSubject> subject = rule_subject(rule);
    // A subject the table cannot show is passed over, unlike in collect, so the result may cover
    // only part of the inherited rules.
    if (!subject) continue;
    AccessEntry& entry = find_entry(table, *subject);
    const std::uint32_t allow = entry.allow;
    const std::uint32_t deny = entry.deny;
    // The later rule wins for each bit it names, and other bits keep their state. With allow 0x8
    // so far, a rule denying 0x8 leaves allow 0 and deny 0x8.
    entry.allow = rule.grant | (allow & ~rule.deny);
    entry.deny = rule.deny | (deny & ~rule.grant);
  }
  std::sort(table.begin(), table.end(),
            [](const AccessEntry& a, const AccessEntry& b) { return a.subject < b.subject; });
  return table;
}

namespace {

NodeRule node_rule(const AclRule& rule) {
  return NodeRule{.group = rule.group.value_or(std::string()),
                  .user_id = rule.user_id,
                  .grant = rule.grant,
                  .deny = rule.deny,
                  .apply_here = rule.apply_here,
                  .apply_subs = rule.apply_subs};
}

}  // namespace

ChannelAclNode channel_node(const AclSnapshot& snapshot, bool has_parent, std::uint32_t parent) {
  ChannelAclNode node;
  for (const AclRule& rule : snapshot.acls) {
    if (!rule.inherited) node.rules.push_back(node_rule(rule));
  }
  for (const admin::AclGroup& g : snapshot.groups) {
    // Groups that merely come down from above are left out, so the node holds what this channel
    // itself defines or changes.
    if (admin::is_untouched_inherited(g)) continue;
    node.groups.try_emplace(g.name, NodeGroup{.add = {g.add.begin(), g.add.end()},
                                              .remove = {g.remove.begin(), g.remove.end()},
                                              .inherit = g.inherit,
                                              .inheritable = g.inheritable});
  }
  // The parent number counts only together with the flag, which keeps a parent numbered 0 distinct
  // from having none.
  if (has_parent) node.parent = parent;
  node.inherit_acls = snapshot.inherit_acls;
  return node;
}

ChannelAclNode access_model(const AclSnapshot& snapshot) {
  ChannelAclNode node;
  // Set regardless of the snapshot, whose own flag is worked into the inherited rules below.
  node.inherit_acls = true;
  for (const AclRule& rule : snapshot.acls) {
    NodeRule r = node_rule(rule);
    if (rule.inherited) {
      // The server lists an inherited rule because it reaches this channel from above; with no
      // parent to come from, the model applies it here unless the channel stops inheriting.
      r.apply_here = snapshot.inherit_acls;
      // With both flags off, the inherited rule stays in the list at its position but applies
      // nowhere.
      if (!snapshot.inherit_acls) r.apply_subs = false;
    }
    node.rules.push_back(std::move(r));
  }
  for (const admin::AclGroup& g : snapshot.groups) {
    std::set<std::uint32_t> members;
    // Removal comes last, so an id both added and removed is not a member. Inherited members {1,
    // 2} with 3 added and 2 removed give {1, 3}. The set is then complete, which is why the node's
    // group does not inherit.
    if (g.inherit) members.insert(g.inherited_members.begin(), g.inherited_members.end());
    members.insert(g.add.begin(), g.add.end());
    for (std::uint32_t id : g.remove) members.erase(id);
    node.groups.try_emplace(
        g.name,
        NodeGroup{.add = std::move(members), .remove = {}, .inherit = false, .inheritable = true});
  }
  return node;
}

std::string describe_group(std::string_view expression) {
  bool inverted = false;
  bool token = false;
  bool hash = false;
  bool here = false;
  std::size_t i = 0;
  // Prefixes may come in any order or repeat; the first other character starts the name. "!~in"
  // gives "everyone except people in this channel".
  for (; i < expression.size(); ++i) {
    const char c = expression[i];
    if (c == '!') {
      inverted = true;
    } else if (c == '#') {
      token = true;
    } else if (c == '$') {
      hash = true;
    } else if (c == '~') {
      here = true;
    } else {
      break;
    }
  }
  // An empty expression, or prefixes alone, leaves no name to describe.
  if (i == expression.size()) return "nobody";
  const std::string_view name = expression.substr(i);

  std::string text;
  if (token) {
    text = fmt::format("people with the access token \u201C{}\u201D", name);
  } else if (hash) {
    std::string_view shown = name;
    // Hashes are shortened to 8 bytes, unless byte 8 is a UTF-8 continuation byte: cutting there
    // would split a character, so the name is then shown whole.
    if (name.size() > 8 && (static_cast<unsigned char>(name[8]) & 0xC0) != 0x80) {
      shown = name.substr(0, 8);
    }
    text = fmt::format("certificate {}\u2026", shown);
  } else if (name == "in") {
    text = here ? "people in this channel" : "people in the channel";
  } else if (name == "out") {
    text = here ? "people outside this channel" : "people outside the channel";
  } else if (name == "sub") {
    text = here ? "people in this channel's subchannels" : "people in the channel's subchannels";
  } else if (name == "all") {
    text = "everyone";
  } else if (name == "auth") {
    text = "registered users";
  } else if (name == "none") {
    text = "nobody";
  } else if (name == "strong") {
    text = "people with a verified certificate";
  } else if (name.starts_with("sub,")) {
    text = fmt::format("people in subchannels ({}{})", here ? "~" : "", name);
  } else {
    text = fmt::format("members of @{}{}", name, here ? " as defined here" : "");
  }
  if (inverted) return fmt::format("everyone except {}", text);
  return text;
}

std::string join_names(std::span<const std::string> names, std::string_view conjunction) {
  if (names.empty()) return {};
  if (names.size() == 1) return names.front();
  std::string text;
  // The loop stops before the last name, which follows the conjunction instead of a comma: for a,
  // b, c it writes "a, b" and the lines below add the rest.
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    if (i > 0) text += ", ";
    text += names[i];
  }
  text += ' ';
  text += conjunction;
  text += ' ';
  text += names.back();
  return text;
}

std::string denial_text(bool has_type, std::uint32_t deny_type, bool has_permission,
                        std::uint32_t permission, std::optional<std::string_view> name) {
  // A type with a text of its own takes precedence over the permission. Types without one leave
  // the switch and get the general sentence below.
  if (has_type) {
    switch (deny_type) {
      case 2:
        return "Only the SuperUser may do that.";
      case 3:
        return "That channel name is not allowed.";
      case 4:
        return "That message is too long for this server.";
      case 6:
        return "Temporary channels cannot have children or be edited that way.";
      case 7:
        return "You need a certificate to do that.";
      case 8:
        return fmt::format("The name \"{}\" is not allowed.", name.value_or(std::string_view()));
      case 9:
        return "That channel is full.";
      case 10:
        return "Channels cannot be nested that deeply.";
      case 11:
        return "This server has reached its channel limit.";
      case 12:
      case 13:
        return "The listener limit was reached.";
      default:
        break;
    }
  }
  std::optional<std::string_view> what;
  if (has_permission) what = admin::permission_name(permission);
  // Falls back to "that action" both when no permission was reported and when its number has no
  // known name.
  return fmt::format("Permission denied: {}", what.value_or("that action"));
}

}  // namespace marvek::core::access
