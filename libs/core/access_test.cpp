/*
 * Checks how a channel's ACL rules reduce to a table of one allow and one deny mask per subject,
 * how that table turns back into rules, and how the simple access modes are recognised in it and
 * set. The mode tests rest on the table tests, because rules whose order a table cannot hold are
 * expected to show as Custom. They build a draft with draft_of, change it through the admin
 * functions and compare plain rules through rules_of. The remaining tests cover the texts for
 * groups and denials, and the evaluation nodes built from one shared snapshot.
 */
#include "core/access.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/admin.hpp"

namespace marvek::core::access {
namespace {

using admin::AccessMode;
using admin::AclRule;
using admin::group_rule;
using admin::user_rule;

// Takes the rule by value, so the caller's copy stays local. The rule builders make local rules,
// and this is how the tests turn one into a rule from an ancestor.
AclRule inherited(AclRule rule) {
  rule.inherited = true;
  return rule;
}
AclRule here_only(AclRule rule) {
  rule.apply_subs = false;
  return rule;
}

// A rule has a subject only if it names a person, everyone or an ordinary group. "subway" must
// stay an ordinary group: it starts with "sub" but is neither that word nor "sub," with arguments.
TEST(AccessTable, RuleSubjects) {
  EXPECT_EQ(rule_subject(user_rule(4, 0, 0)), AclSubject(Person{4}));
  EXPECT_EQ(rule_subject(group_rule("all", 0, 0)), AclSubject(Everyone{}));
  EXPECT_EQ(rule_subject(group_rule("auth", 0, 0)), AclSubject(Group{"auth"}));
  EXPECT_EQ(rule_subject(group_rule("subway", 0, 0)), AclSubject(Group{"subway"}));
  // Expressions with a leading operator and words that depend on context have no subject, since a
  // table row could not stand for them. The streamed name tells which one failed.
  for (const char* g :
       {"", "!x", "#t", "$h", "~in", "in", "out", "sub", "none", "strong", "sub,1,2"}) {
    EXPECT_FALSE(rule_subject(group_rule(g, 0, 0))) << g;
  }
  // A default rule carries neither a group nor a user id.
  EXPECT_FALSE(rule_subject(AclRule{}));
  // Everyone first, groups by bytes, persons by id.
  EXPECT_LT(AclSubject(Everyone{}), AclSubject(Group{"A"}));
  // Byte order, not alphabetical order: 'Z' is 0x5A and 'a' is 0x61.
  EXPECT_LT(AclSubject(Group{"Z"}), AclSubject(Group{"a"}));
  // Holds only if bytes compare as unsigned: 0xC3 is above 'z' (0x7A), but would be negative as a
  // signed char.
  EXPECT_LT(AclSubject(Group{"z"}), AclSubject(Group{"\xC3\xA4"}));
  EXPECT_LT(AclSubject(Group{"\xC3\xA4"}), AclSubject(Person{0}));
  // An id with the top bit set must not sort as a negative number.
  EXPECT_LT(AclSubject(Person{2}), AclSubject(Person{0x80000000}));
}

// Brings two tables to a common form before comparing. Writing a table as rules drops entries with
// two zero masks and puts the others in subject order, so a round trip may change both without
// changing the meaning.
AccessTable sorted_nonempty(AccessTable t) {
  std::erase_if(t, [](const AccessEntry& e) { return e.allow == 0 && e.deny == 0; });
  std::sort(t.begin(), t.end(),
            [](const AccessEntry& a, const AccessEntry& b) { return a.subject < b.subject; });
  return t;
}

// A table forgets the order of its rules, while evaluation lets a later rule override an earlier
// one. Rules may therefore collect only if writing them back in the table's fixed order gives the
// same outcome.
TEST(AccessTable, CollectsOnlyWhatWritesBackUnchanged) {
  struct Case {
    const char* what;
    std::vector<AclRule> rules;
    bool collects;
  };
  // Order matters where one rule grants a bit that another denies and both can match the same
  // user. With auth granting 0xB0E and then everyone denied 0xB0C, the denial wins; written back,
  // everyone comes first and the grant would win, so this must not collect. Two different persons
  // never match one user, and 0x4 against 0x8 shares no bit, so those orders are free. A rule
  // limited to this channel passes only with the bits from 0x10000 up.
  const Case cases[] = {
      {"members only", {group_rule("all", 0, 0xB0C), group_rule("auth", 0xB0E, 0)}, true},
      {"group grant before everyone denial",
       {group_rule("auth", 0xB0E, 0), group_rule("all", 0, 0xB0C)},
       false},
      {"group denial then another group's grant",
       {group_rule("a", 0, 0x8), group_rule("b", 0x8, 0)},
       true},
      {"group grant then another group's denial",
       {group_rule("b", 0x8, 0), group_rule("a", 0, 0x8)},
       false},
      {"two groups denying", {group_rule("a", 0, 0x8), group_rule("b", 0, 0x8)}, true},
      {"persons either way", {user_rule(1, 0x8, 0), user_rule(2, 0, 0x8)}, true},
      {"persons other way", {user_rule(2, 0, 0x8), user_rule(1, 0x8, 0)}, true},
      {"person before group", {user_rule(1, 0x8, 0), group_rule("a", 0, 0x8)}, false},
      {"person denial before a group grant",
       {user_rule(1, 0, 0x8), group_rule("a", 0x8, 0)},
       false},
      {"group denial before everyone's grant",
       {group_rule("a", 0, 0x8), group_rule("all", 0x8, 0)},
       false},
      {"one person granted and denied", {user_rule(1, 0x8, 0), user_rule(1, 0, 0x8)}, false},
      {"grant and deny in one rule", {group_rule("a", 0x8, 0x8)}, false},
      {"server-wide bits here only",
       {here_only(group_rule("a", 0x10000, 0x1F0000 - 0x10000))},
       true},
      {"channel bits here only", {here_only(group_rule("a", 0x8, 0))}, false},
      {"not here",
       {[] {
         // The builders have a parameter for apply_subs but none for apply_here, so the flag is
         // cleared by hand.
         AclRule r = group_rule("a", 0x8, 0);
         r.apply_here = false;
         return r;
       }()},
       false},
      {"inherited", {inherited(group_rule("a", 0x8, 0))}, false},
      {"token group", {group_rule("all", 0, 0x8), group_rule("#t", 0x8, 0)}, false},
      {"context group", {group_rule("sub,0,1", 0x8, 0)}, false},
      {"empty masks", {group_rule("a", 0, 0), group_rule("all", 0, 0)}, true},
      {"different bits in any order", {group_rule("a", 0x4, 0), group_rule("all", 0, 0x8)}, true},
  };
  for (const Case& c : cases) {
    const auto table = collect_table(std::span<const AclRule>(c.rules));
    EXPECT_EQ(table.has_value(), c.collects) << c.what;
    // What collects must read back as the same table once written as rules.
    if (table) {
      // The vector from table_rules is a temporary that lives until the end of this statement,
      // long enough for the span passed to the call.
      const auto again = collect_table(std::span<const AclRule>(table_rules(*table)));
      // Must stop the test on failure, because the next check dereferences the result.
      ASSERT_TRUE(again) << c.what;
      EXPECT_EQ(sorted_nonempty(*again), sorted_nonempty(*table)) << c.what;
    }
  }

  // The two auth rules fold into one entry with 0x8 allowed and 0x4 denied. Entries keep the order
  // in which their subjects first appear, so the person stays first here; sorting happens only on
  // writing.
  const std::vector<AclRule> rules = {user_rule(9, 0x20, 0), group_rule("auth", 0x8, 0),
                                      group_rule("all", 0, 0x4), group_rule("auth", 0, 0x4)};
  EXPECT_EQ(collect_table(std::span<const AclRule>(rules)),
            (AccessTable{{Person{9}, 0x20, 0}, {Group{"auth"}, 0x8, 0x4}, {Everyone{}, 0, 0x4}}));
}

TEST(AccessTable, WritesRulesInSubjectOrder) {
  // Covers the three shapes of output: a group with both masks becomes a denial followed by a
  // grant, a person keeps both masks in one rule, and the empty Everyone entry yields no rule.
  const AccessTable table = {
      {Person{2}, 0x1, 0x2}, {Group{"b"}, 0x8, 0x4}, {Everyone{}, 0, 0}, {Group{"a"}, 0, 0x10}};
  EXPECT_EQ(table_rules(table),
            (std::vector<AclRule>{group_rule("a", 0, 0x10), group_rule("b", 0, 0x4),
                                  group_rule("b", 0x8, 0), user_rule(2, 0x1, 0x2)}));
  EXPECT_EQ(table_rules({{Everyone{}, 0, 0}, {Group{"g"}, 0x8, 0x4}}),
            (std::vector<AclRule>{group_rule("g", 0, 0x4), group_rule("g", 0x8, 0)}));

  AccessTable t;
  // A missing subject is appended with zero masks, and the second lookup must reach the same
  // entry, so both masks end up in one row. Looking up Everyone adds a row even though nothing is
  // assigned to it.
  find_entry(t, Group{"x"}).allow = 1;
  find_entry(t, Group{"x"}).deny = 2;
  find_entry(t, Everyone{});
  EXPECT_EQ(t, (AccessTable{{Group{"x"}, 1, 2}, {Everyone{}, 0, 0}}));
}

// Unlike collecting, this folding accepts any order and lets the later rule win. Everyone starts
// with 0x6 granted; the next inherited rule grants 0x8 and denies 0x4, which leaves 0xA allowed
// and 0x4 denied. The token rule has no subject and is passed over.
TEST(AccessTable, InheritedRulesFoldInOrder) {
  AclRule scoped = inherited(group_rule("a", 0x2, 0));
  scoped.apply_here = false;  // scope is not looked at
  const std::vector<AclRule> rules = {inherited(group_rule("all", 0x6, 0)),
                                      inherited(group_rule("#tok", 0x8, 0)),
                                      group_rule("all", 0, 0x6),  // local: skipped
                                      inherited(group_rule("all", 0x8, 0x4)),
                                      scoped,
                                      inherited(user_rule(3, 0, 0x1))};
  EXPECT_EQ(inherited_table(rules),
            (AccessTable{{Everyone{}, 0xA, 0x4}, {Group{"a"}, 0x2, 0}, {Person{3}, 0, 0x1}}));
}

// The snapshot keeps its defaults otherwise: no groups, rules inherited, and every permission bit
// held by the server.
admin::AclDraft draft_of(std::vector<AclRule> rules) {
  admin::AclSnapshot s;
  s.acls = std::move(rules);
  return admin::new_draft(std::move(s));
}

// Draft rows also carry a row id. Converting them to plain rules leaves it out, so that
// comparisons look at the rule fields alone.
std::vector<AclRule> rules_of(const admin::AclDraft& d) { return {d.rules.begin(), d.rules.end()}; }

TEST(AccessModes, Recognised) {
  struct Case {
    AccessTable table;
    bool password;
    AccessMode want;
  };
  // Only the bits the modes use are compared, so an extra 0x20 does not disturb Open or
  // MembersOnly. A password beside another mode's masks matches neither and gives Custom, and so
  // does "Admin", because group names are case-sensitive.
  const Case cases[] = {
      {{}, false, AccessMode::Open},
      {{}, true, AccessMode::Password},
      {{{Group{"admin"}, 0x20, 0}}, false, AccessMode::Open},  // no simple bits
      {{{Group{"auth"}, 0xB0E | 0x20, 0}, {Everyone{}, 0, 0xB0C}}, false, AccessMode::MembersOnly},
      {{{Group{"auth"}, 0xB0E, 0}, {Everyone{}, 0, 0xB0C}}, true, AccessMode::Custom},
      {{{Everyone{}, 0, 0x108}, {Group{"admin"}, 0x108, 0}}, false, AccessMode::Announcements},
      {{{Everyone{}, 0, 0xB0E}, {Group{"admin"}, 0xB0E, 0}}, false, AccessMode::Private},
      {{{Everyone{}, 0, 0xB0E}, {Group{"Admin"}, 0xB0E, 0}}, false, AccessMode::Custom},
      {{{Everyone{}, 0, 0x8}}, false, AccessMode::Custom},
  };
  for (const Case& c : cases) EXPECT_EQ(admin::match_access_mode(c.table, c.password), c.want);

  EXPECT_EQ(admin::current_access_mode(
                draft_of({group_rule("all", 0, 0xB0C), group_rule("auth", 0xB0E, 0)})),
            AccessMode::MembersOnly);
  // The same two rules as above in reverse order: the denial now comes last and wins, so they do
  // not collect and no simple mode fits.
  EXPECT_EQ(admin::current_access_mode(
                draft_of({group_rule("auth", 0xB0E, 0), group_rule("all", 0, 0xB0C)})),
            AccessMode::Custom);
  // The password rules are not part of the table, so they do not make it advanced.
  EXPECT_EQ(admin::current_access_mode(
                draft_of({inherited(group_rule("~x", 0x1, 0)), group_rule("all", 0, 0x38E, false),
                          group_rule("#pw", 0x38E, 0, false)})),
            AccessMode::Password);
}

// A server that keeps no Listen bit stores the modes without it; they are its modes all the same.
TEST(AccessModes, ServersWithoutListenGetAndShowTheModesWithoutIt) {
  admin::AclDraft d = draft_of({});
  // Changed after the draft was made, so both setting and recognising must read the held bits from
  // the draft's base when called. Without 0x800, 0xB0C becomes 0x30C and 0xB0E becomes 0x30E.
  d.base.held_permissions = admin::kEveryPermission & ~admin::kListenPermission;
  ASSERT_TRUE(admin::set_access_mode(d, AccessMode::MembersOnly, ""));
  const std::vector<AclRule> stored = {group_rule("all", 0, 0x30C), group_rule("auth", 0x30E, 0)};
  EXPECT_EQ(rules_of(d), stored);
  EXPECT_EQ(admin::current_access_mode(d), AccessMode::MembersOnly);
  // The same rules where the server does hold Listen: the bit is then really missing, so this is
  // not MembersOnly.
  EXPECT_EQ(admin::current_access_mode(draft_of(stored)), AccessMode::Custom);
}

TEST(AccessModes, SetKeepsInheritedAndNonSimpleRules) {
  const AclRule parent = inherited(group_rule("all", 0x2, 0));
  admin::AclDraft d = draft_of({parent, group_rule("admin", 0x20, 0)});
  // Puts password rules in place first, to show that changing to Private removes them.
  ASSERT_TRUE(admin::set_password(d, "pw"));
  ASSERT_TRUE(admin::set_access_mode(d, AccessMode::Private, ""));
  // The admin group gets one rule that joins its own 0x20 with the mode's 0xB0E, and the inherited
  // rule stays in front.
  EXPECT_EQ(rules_of(d), (std::vector<AclRule>{parent, group_rule("all", 0, 0xB0E),
                                               group_rule("admin", 0xB0E | 0x20, 0)}));
  // The inherited row keeps its identity although the local rows are rewritten.
  EXPECT_EQ(d.rules[0].row_id, 1u);
  EXPECT_EQ(admin::current_access_mode(d), AccessMode::Private);

  // Open takes the mode bits out again: 0xB2E without 0xB0E leaves 0x20. Everyone is left with
  // empty masks, so its rule disappears. The password argument has no effect for this mode.
  ASSERT_TRUE(admin::set_access_mode(d, AccessMode::Open, "ignored"));
  EXPECT_EQ(rules_of(d), (std::vector<AclRule>{parent, group_rule("admin", 0x20, 0)}));

  EXPECT_EQ(admin::set_access_mode(d, AccessMode::Password, ""),
            fail(admin::AdminError::password_missing()));
  EXPECT_EQ(admin::AdminError::password_missing().message(), "Type a password first.");
  EXPECT_EQ(admin::set_access_mode(d, AccessMode::Password, "bad\n"),
            fail(admin::AdminError::password()));
  // Gives the draft mode bits to lose, since the step to Password has to clear them before adding
  // its own pair of rules at the end.
  ASSERT_TRUE(admin::set_access_mode(d, AccessMode::MembersOnly, ""));
  ASSERT_TRUE(admin::set_access_mode(d, AccessMode::Password, "pw"));
  EXPECT_EQ(rules_of(d), (std::vector<AclRule>{parent, group_rule("admin", 0x20, 0),
                                               group_rule("all", 0, 0x38E, false),
                                               group_rule("#pw", 0x38E, 0, false)}));
  // An existing password is kept when none is typed; the simple bits are cleared.
  ASSERT_TRUE(admin::set_access_mode(d, AccessMode::Password, ""));
  EXPECT_EQ(admin::current_access_mode(d), AccessMode::Password);

  const admin::AclDraft before = d;
  // Custom names no rules of its own, so choosing it succeeds and changes nothing, row ids
  // included.
  ASSERT_TRUE(admin::set_access_mode(d, AccessMode::Custom, ""));
  EXPECT_EQ(d, before);

  // A local "~sub" rule has no place in a table. The change is refused instead of dropping the
  // rule silently.
  admin::AclDraft advanced = draft_of({group_rule("~sub", 0x8, 0)});
  EXPECT_EQ(admin::set_access_mode(advanced, AccessMode::Open, ""),
            fail(admin::AdminError::advanced_rules()));
  EXPECT_EQ(admin::AdminError::advanced_rules().message(),
            "This channel uses advanced rules. Edit them below.");
}

// Whatever table the local rules collect into, a mode that was set is the mode recognised
// afterwards, also when the server's ACL repeats the password rules.
TEST(AccessModes, SetModeIsRecognised) {
  // 910 is 0x38E, the mask of the password rules in the tests above.
  const AclRule everyone_deny = group_rule("all", 0, 910, false);
  const AclRule password = group_rule("#pw", 910, 0, false);
  const AclRule foreign = inherited(group_rule("~sub,0,1", 0x8, 0));
  // The drafts include repeated password pairs, a password rule ahead of the denial, and a denial
  // without its password partner. The foreign rule cannot be collected, but it is inherited and
  // must not stand in the way.
  const std::vector<AclRule> drafts[] = {
      {},
      {everyone_deny, password},
      {everyone_deny, password, everyone_deny, password, user_rule(7, 0x1, 0), foreign,
       user_rule(7, 0x1, 0), foreign},
      {password, group_rule("x", 0x8, 0x4), password, everyone_deny},
      {everyone_deny, group_rule("admin", 0x20, 0), everyone_deny},
  };
  for (const auto& rules : drafts) {
    // Custom is left out because setting it does nothing, so the draft would keep whatever mode it
    // had.
    for (AccessMode mode : {AccessMode::Open, AccessMode::MembersOnly, AccessMode::Announcements,
                            AccessMode::Private, AccessMode::Password}) {
      admin::AclDraft d = draft_of(rules);
      ASSERT_TRUE(admin::set_access_mode(d, mode, mode == AccessMode::Password ? "new" : ""));
      EXPECT_EQ(admin::current_access_mode(d), mode)
          << static_cast<int>(mode) << " on " << rules.size() << " rules";
      EXPECT_EQ(admin::has_password_rule(d), mode == AccessMode::Password);
      // Old "#pw" rules must not survive next to the new one, or the former password would still
      // open the channel.
      for (const auto& r : d.rules) {
        if (admin::is_password_rule(r)) {
          EXPECT_EQ(r.group, "#new");
        }
      }
    }
  }
}

// Announcements adds two rules, one for everyone and one for admin. From 4095 rows that makes
// 4097, over the limit of 4096, and the failed call must leave the draft as it was. After one row
// is removed, 4094 plus two is exactly the limit and is allowed.
TEST(AccessModes, ReplacementRespectsTheRuleLimit) {
  std::vector<AclRule> rules(admin::kMaxRules - 1, inherited(group_rule("all", 0x2, 0)));
  admin::AclDraft d = draft_of(rules);
  EXPECT_EQ(admin::set_access_mode(d, AccessMode::Announcements, ""),
            fail(admin::AdminError::too_many_rules()));
  EXPECT_EQ(d.rules.size(), admin::kMaxRules - 1);
  d.rules.pop_back();
  ASSERT_TRUE(admin::set_access_mode(d, AccessMode::Announcements, ""));
  EXPECT_EQ(d.rules.size(), admin::kMaxRules);
}

TEST(AccessModes, NewChannelAcl) {
  struct Case {
    AccessMode mode;
    std::string password;
    std::vector<AclRule> rules;
  };
  const Case cases[] = {
      {AccessMode::Open, "", {}},
      {AccessMode::MembersOnly, "", {group_rule("all", 0, 0xB0C), group_rule("auth", 0xB0E, 0)}},
      {AccessMode::Password,
       "pw",
       {group_rule("all", 0, 910, false), group_rule("#pw", 910, 0, false)}},
      {AccessMode::Announcements, "", {group_rule("all", 0, 0x108), group_rule("admin", 0x108, 0)}},
      {AccessMode::Private, "", {group_rule("all", 0, 0xB0E), group_rule("admin", 0xB0E, 0)}},
  };
  for (const Case& c : cases) {
    // Starts from no draft, so the result holds just the rules of the mode, in the order that is
    // recognised again, with inheritance on and no groups.
    const auto acl = admin::new_channel_acl(c.mode, c.password);
    ASSERT_TRUE(acl);
    EXPECT_EQ(acl->acls, c.rules) << static_cast<int>(c.mode);
    EXPECT_TRUE(acl->groups.empty());
    EXPECT_TRUE(acl->inherit_acls);
    EXPECT_EQ(acl->channel_id, 0u);
  }
  EXPECT_EQ(admin::new_channel_acl(AccessMode::Password, ""),
            fail(admin::AdminError::password_missing()));
}

TEST(PermissionTexts, DescribeGroup) {
  // "!" negates the text, and "~" turns "the channel" into "this channel"; operators with nothing
  // after them describe nobody. A certificate is cut to eight bytes, except in the last case: byte
  // eight is the first half of a two-byte character, so the whole value is shown.
  const std::pair<std::string, std::string> cases[] = {
      {"", "nobody"},
      {"#", "nobody"},
      {"!~", "nobody"},
      {"!~in", "everyone except people in this channel"},
      {"in", "people in the channel"},
      {"~out", "people outside this channel"},
      {"out", "people outside the channel"},
      {"~sub", "people in this channel's subchannels"},
      {"sub", "people in the channel's subchannels"},
      {"all", "everyone"},
      {"auth", "registered users"},
      {"none", "nobody"},
      {"strong", "people with a verified certificate"},
      {"~sub,1,2", "people in subchannels (~sub,1,2)"},
      {"sub,1", "people in subchannels (sub,1)"},
      {"staff", "members of @staff"},
      {"~staff", "members of @staff as defined here"},
      {"#pw", "people with the access token \u201Cpw\u201D"},
      {"!#pw", "everyone except people with the access token \u201Cpw\u201D"},
      {"$0123456789abcdef0123456789abcdef01234567", "certificate 01234567\u2026"},
      {"$abc", "certificate abc\u2026"},
      {"$1234567\xC3\xA4x", "certificate 1234567\xC3\xA4x\u2026"},  // byte 8 inside a character
  };
  for (const auto& [expression, text] : cases) EXPECT_EQ(describe_group(expression), text);

  const std::vector<std::string> names = {"a", "b", "c"};
  // An empty list gives an empty text, and the joining word appears only from two names on.
  EXPECT_EQ(join_names({}, "and"), "");
  EXPECT_EQ(join_names(std::span(names).first(1), "and"), "a");
  EXPECT_EQ(join_names(std::span(names).first(2), "or"), "a or b");
  EXPECT_EQ(join_names(names, "and"), "a, b and c");
}

TEST(PermissionTexts, DenialText) {
  struct Case {
    std::optional<std::uint32_t> type;
    std::optional<std::uint32_t> permission;
    std::optional<std::string_view> name;
    const char* text;
  };
  // Types with a text of their own ignore the permission, and only type 8 uses the name. The
  // others fall back to the permission's name, which needs exactly one named bit: 0xC is two bits
  // and 0x1000 has no name, so both read "that action".
  const Case cases[] = {
      {2, {}, {}, "Only the SuperUser may do that."},
      {3, {}, {}, "That channel name is not allowed."},
      {4, {}, {}, "That message is too long for this server."},
      {6, {}, {}, "Temporary channels cannot have children or be edited that way."},
      {7, {}, {}, "You need a certificate to do that."},
      {8, {}, "bob", "The name \"bob\" is not allowed."},
      {8, {}, {}, "The name \"\" is not allowed."},
      {9, {}, {}, "That channel is full."},
      {10, {}, {}, "Channels cannot be nested that deeply."},
      {11, {}, {}, "This server has reached its channel limit."},
      {12, {}, {}, "The listener limit was reached."},
      {13, {}, {}, "The listener limit was reached."},
      {1, 0x8, {}, "Permission denied: Speak"},
      {{}, 0x100000, {}, "Permission denied: Reset user content"},
      {0, 0xC, {}, "Permission denied: that action"},
      {5, 0x1000, {}, "Permission denied: that action"},
      {99, 0x1, {}, "Permission denied: Write ACL"},
      {{}, {}, {}, "Permission denied: that action"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(denial_text(c.type.has_value(), c.type.value_or(0), c.permission.has_value(),
                          c.permission.value_or(0), c.name),
              c.text);
  }
  // A permission that is not present is not read.
  EXPECT_EQ(denial_text(false, 2, false, 0x8, {}), "Permission denied: that action");
}

// One snapshot for both kinds of node: an inherited and a local rule, an inherited group left
// alone, one whose inheritance is cut, and a local group with a repeated id and an id that is both
// added and removed.
admin::AclSnapshot chain_acl() {
  admin::AclSnapshot s;
  s.inherit_acls = false;
  AclRule parent = inherited(group_rule("all", 0x2, 0x4));
  s.acls = {parent, user_rule(3, 0x8, 0, false)};
  admin::AclGroup untouched;
  untouched.name = "admin";
  untouched.inherited = true;
  untouched.inherited_members = {1, 2};
  admin::AclGroup switched_off = untouched;
  switched_off.name = "mods";
  switched_off.inherit = false;
  admin::AclGroup local;
  local.name = "local";
  local.add = {5, 4, 5};
  local.remove = {4, 6};
  s.groups = {untouched, switched_off, local};
  return s;
}

TEST(EvaluationNodes, ChannelNode) {
  const ChannelAclNode node = channel_node(chain_acl(), true, 0);
  // Only the local rule goes into the node; the inherited one belongs to an ancestor. A user rule
  // has an empty group name.
  EXPECT_EQ(node.rules, (std::vector<NodeRule>{{"", 3, 0x8, 0, true, false}}));
  EXPECT_EQ(node.parent, 0u);
  EXPECT_FALSE(node.inherit_acls);
  // "admin" is missing because the channel changes nothing about it. "mods" stays, since cutting
  // inheritance is a local change even without members. Member lists come out sorted and without
  // duplicates, and 4 remains on both.
  EXPECT_EQ(node.groups, (std::map<std::string, NodeGroup>{
                             {"mods", {{}, {}, false, true}},
                             {"local", {{4, 5}, {4, 6}, true, true}},
                         }));
  // The flag decides whether there is a parent, not the id: 0 above is a real parent, while 9 is
  // ignored here.
  EXPECT_FALSE(channel_node(chain_acl(), false, 9).parent);
}

TEST(EvaluationNodes, AccessModel) {
  const ChannelAclNode node = access_model(chain_acl());
  EXPECT_FALSE(node.parent);
  EXPECT_TRUE(node.inherit_acls);
  // The channel does not inherit: the inherited rule stays but applies nowhere.
  EXPECT_EQ(node.rules, (std::vector<NodeRule>{{"all", {}, 0x2, 0x4, false, false},
                                               {"", 3, 0x8, 0, true, false}}));
  // Without a parent to ask, groups are resolved to final members: "admin" takes over the
  // inherited 1 and 2, "mods" inherits nobody, and "local" is {4, 5} less {4, 6}, which leaves 5.
  EXPECT_EQ(node.groups, (std::map<std::string, NodeGroup>{
                             {"admin", {{1, 2}, {}, false, true}},
                             {"mods", {{}, {}, false, true}},
                             {"local", {{5}, {}, false, true}},
                         }));

  admin::AclSnapshot inheriting = chain_acl();
  inheriting.inherit_acls = true;
  // The channel's own inheritance switch decides whether an inherited rule applies, so clearing
  // this flag must make no difference.
  inheriting.acls[0].apply_here = false;
  EXPECT_EQ(access_model(inheriting).rules.front(), (NodeRule{"all", {}, 0x2, 0x4, true, true}));
}

}  // namespace
}  // namespace marvek::core::access
