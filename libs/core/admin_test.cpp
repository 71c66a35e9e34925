/*
 * Exercises the AclDraft operations directly: adding, moving and removing rows, setting passwords,
 * resetting, and the separate admin membership check. Many tests start from sample_draft(), where
 * one counter numbers the four rules 1 to 4 and then the two groups 5 and 6, and the ids they
 * expect follow from that layout. Operations address rows by id, not by position. Where a test
 * goes on using one draft, its later steps depend on the earlier ones.
 */
#include "core/admin.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace marvek::core::admin {
namespace {

AclRule inherited(AclRule rule) {
  rule.inherited = true;
  return rule;
}

AclGroup group(std::string name, bool is_inherited = false) {
  AclGroup g;
  g.name = std::move(name);
  g.inherited = is_inherited;
  return g;
}

// Rules: inherited "all", then local a, b, c.
AclDraft sample_draft() {
  AclSnapshot s;
  s.channel_id = 7;
  s.acls = {inherited(group_rule("all", 0x2, 0)), group_rule("a", 1, 0), group_rule("b", 2, 0),
            group_rule("c", 4, 0)};
  s.groups = {group("admin", true), group("Staff")};
  return new_draft(std::move(s));
}

// Ids in row order, so one comparison shows both which rules remain and where they stand.
std::vector<std::uint64_t> rule_ids(const AclDraft& d) {
  std::vector<std::uint64_t> ids;
  for (const auto& r : d.rules) ids.push_back(r.row_id);
  return ids;
}

TEST(AclDraft, NewDraftNumbersRulesThenGroups) {
  const AclDraft d = sample_draft();
  EXPECT_EQ(rule_ids(d), (std::vector<std::uint64_t>{1, 2, 3, 4}));
  EXPECT_EQ(d.groups[0].row_id, 5u);
  EXPECT_EQ(d.groups[1].row_id, 6u);
  EXPECT_EQ(d.next_row_id, 7u);
  EXPECT_EQ(d.base.channel_id, 7u);
  EXPECT_FALSE(is_modified(d));
}

// The sample's 4 rows include the inherited one. The loop adds 4091 to reach 4095, and one more
// fills the last place.
TEST(AclDraft, RuleLimitCountsInheritedRows) {
  AclDraft d = sample_draft();
  while (d.rules.size() < kMaxRules - 1) ASSERT_TRUE(add_rule(d));
  const auto last = add_rule(d);
  ASSERT_TRUE(last);
  EXPECT_EQ(d.rules.back().row_id, *last);
  EXPECT_EQ(d.rules.back(), (AclRuleRow{group_rule("all", 0, 0), *last}));
  EXPECT_EQ(add_rule(d).error().message(), "The editor supports at most 4096 rules.");
  EXPECT_EQ(d.rules.size(), kMaxRules);
}

// A new password needs a deny rule for everyone and a grant rule for the password. With 4095 rows
// there is room for one, and neither may be added; at 4094 both fit.
TEST(AclDraft, PasswordNeedsRoomForTwoRules) {
  AclDraft d = sample_draft();
  while (d.rules.size() < kMaxRules - 1) ASSERT_TRUE(add_rule(d));
  EXPECT_EQ(set_password(d, "pw"), fail(AdminError::too_many_rules()));
  EXPECT_EQ(d.rules.size(), kMaxRules - 1);
  ASSERT_TRUE(remove_rule(d, d.rules.back().row_id));
  ASSERT_TRUE(set_password(d, "pw"));
  EXPECT_EQ(d.rules.size(), kMaxRules);
}

TEST(AclDraft, GroupNames) {
  struct Case {
    std::string name;
    std::optional<AdminError::Kind> error;
  };
  // The cases share one draft, so accepted names stay and count against later ones. C2 85 is a
  // control character in UTF-8, and FF can't occur in valid UTF-8. The literal before "b" is split
  // because the hex escape would otherwise take the b as another digit.
  const Case cases[] = {
      {"  Moderators\t", std::nullopt},
      {"staff", AdminError::Kind::DuplicateGroup},    // ASCII case folded
      {" ADMIN ", AdminError::Kind::DuplicateGroup},  // inherited groups count too
      {"\xC3\x84rzte", std::nullopt},
      {"\xC3\xA4rzte", std::nullopt},  // non-ASCII case is not folded
      {std::string(256, 'x'), std::nullopt},
      {std::string(257, 'y'), AdminError::Kind::GroupName},
      {"   ", AdminError::Kind::GroupName},
      {"", AdminError::Kind::GroupName},
      {"a\x01", AdminError::Kind::GroupName},
      {"a\xC2\x85"
       "b",
       AdminError::Kind::GroupName},
      {"a\xFF", AdminError::Kind::GroupName},
  };
  AclDraft d = sample_draft();
  for (const Case& c : cases) {
    const std::size_t before = d.groups.size();
    const auto got = add_group(d, c.name);
    if (c.error) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().kind(), *c.error) << c.name;
      EXPECT_EQ(d.groups.size(), before);
    } else {
      ASSERT_TRUE(got) << c.name;
      EXPECT_EQ(d.groups.back().row_id, *got);
      EXPECT_TRUE(d.groups.back().inherit && d.groups.back().inheritable);
    }
  }
  // The first name added after the two sample groups, stored without its surrounding blanks.
  EXPECT_EQ(d.groups[2].name, "Moderators");
  EXPECT_EQ(AdminError::group_name().message(),
            "Use a group name between 1 and 256 bytes without control characters.");
  EXPECT_EQ(AdminError::duplicate_group().message(),
            "That group already exists. Select it to edit its local overrides.");

  while (d.groups.size() < kMaxGroups)
    ASSERT_TRUE(add_group(d, "g" + std::to_string(d.groups.size())));
  EXPECT_EQ(add_group(d, "one more").error().message(), "The editor supports at most 1024 groups.");
}

// Inherited rules stay in front of the local ones, so a local rule can't move past them. An
// unknown id is refused like a blocked move.
TEST(AclDraft, MovesStopAtEndsAndInheritedRules) {
  struct Case {
    std::uint64_t row;
    bool toward_end;
    bool moved;
    std::vector<std::uint64_t> order;
  };
  const Case cases[] = {
      {2, false, false, {1, 2, 3, 4}},  // next to the inherited rule
      {1, true, false, {1, 2, 3, 4}},   // inherited rules never move
      {4, true, false, {1, 2, 3, 4}},   // already last
      {99, true, false, {1, 2, 3, 4}}, {2, true, true, {1, 3, 2, 4}},
      {4, false, true, {1, 2, 4, 3}},
  };
  for (const Case& c : cases) {
    AclDraft d = sample_draft();
    EXPECT_EQ(move_rule(d, c.row, c.toward_end), c.moved) << c.row;
    EXPECT_EQ(rule_ids(d), c.order) << c.row;
  }
  AclDraft d = sample_draft();
  ASSERT_TRUE(move_rule(d, 2, true));
  EXPECT_EQ(d.rules[2].group, "a");  // the id travels with its rule
}

TEST(AclDraft, RemovingRulesAndGroups) {
  AclDraft d = sample_draft();
  EXPECT_FALSE(remove_rule(d, 1));  // inherited
  EXPECT_TRUE(remove_rule(d, 3));
  EXPECT_FALSE(remove_rule(d, 3));
  EXPECT_EQ(rule_ids(d), (std::vector<std::uint64_t>{1, 2, 4}));

  // Gives the inherited "admin" group, row 5, local overrides. Removing such a group clears them
  // and resets the flags but keeps the row and its inherited members. The second pass shows that
  // this succeeds with nothing left to clear.
  d.groups[0].inherit = false;
  d.groups[0].add = {3};
  d.groups[0].remove = {4};
  d.groups[0].inherited_members = {5};
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(remove_group(d, 5));
    ASSERT_EQ(d.groups.size(), 2u);
    EXPECT_TRUE(d.groups[0].inherit && d.groups[0].inheritable);
    EXPECT_TRUE(d.groups[0].add.empty() && d.groups[0].remove.empty());
    EXPECT_EQ(d.groups[0].inherited_members, (std::vector<std::uint32_t>{5}));
  }
  EXPECT_TRUE(remove_group(d, 6));
  EXPECT_EQ(d.groups.size(), 1u);
  EXPECT_FALSE(remove_group(d, 6));
  // Rules and groups draw on the same counter, so a rule's id can't match a group by accident.
  EXPECT_FALSE(remove_group(d, 2));  // a rule's id
}

TEST(AclDraft, PasswordRules) {
  AclDraft d = sample_draft();
  EXPECT_TRUE(set_password(d, ""));
  EXPECT_FALSE(is_modified(d));

  ASSERT_TRUE(set_password(d, "secret"));
  ASSERT_EQ(d.rules.size(), 6u);
  // The sample used ids 1 to 6, so the pair gets 7 and 8. What is denied to "all" is granted to
  // the "#" group, bit for bit.
  EXPECT_EQ(d.rules[4], (AclRuleRow{group_rule("all", 0, 0x38E, false), 7}));
  EXPECT_EQ(d.rules[5], (AclRuleRow{group_rule("#secret", 0x38E, 0, false), 8}));
  EXPECT_TRUE(has_password_rule(d));

  // Changes the text in the existing rule, so the row count and id 8 stay. The blanks are kept,
  // unlike those around a group name.
  ASSERT_TRUE(set_password(d, " other "));  // used as given
  ASSERT_EQ(d.rules.size(), 6u);
  EXPECT_EQ(d.rules[5].group, "# other ");
  EXPECT_EQ(d.rules[5].row_id, 8u);

  ASSERT_TRUE(set_password(d, ""));
  EXPECT_EQ(rule_ids(d), (std::vector<std::uint64_t>{1, 2, 3, 4}));
  EXPECT_FALSE(is_modified(d));

  // With "#" in front this makes a 256-byte rule group, the longest that check_server_acl accepts.
  EXPECT_TRUE(set_password(d, std::string(255, 'p')));
  // One byte too long, a tab, a control character outside ASCII, and an overlong sequence that
  // isn't valid UTF-8. The draft already has a password, which must survive each refusal.
  for (const std::string& bad : {std::string(256, 'p'), std::string("a\tb"),
                                 std::string("a\xC2\x85"), std::string("\xC0\xAF")}) {
    AclDraft before = d;
    EXPECT_EQ(set_password(d, bad), fail(AdminError::password()));
    EXPECT_EQ(d, before);
  }
  EXPECT_EQ(AdminError::password().message(),
            "Use a password of at most 255 bytes without control characters.");
}

TEST(AclDraft, RecognisesExistingPasswordRules) {
  AclRule token = group_rule("#tok", 0x38C, 0, true);  // 908, and reaching sub-channels
  AclRule everyone = group_rule("all", 0, 0x38C, true);
  EXPECT_TRUE(is_password_rule(token));
  EXPECT_TRUE(is_everyone_deny_rule(everyone));
  // A denied bit, a missing "#", an inherited row, a bit beyond 0x38E or a rule that doesn't apply
  // here each prevents a match.
  EXPECT_FALSE(is_password_rule(group_rule("#tok", 0x38E, 0x1)));
  EXPECT_FALSE(is_password_rule(group_rule("tok", 0x38E, 0)));
  EXPECT_FALSE(is_password_rule(inherited(token)));
  EXPECT_FALSE(is_everyone_deny_rule(group_rule("all", 0, 0x38F)));
  AclRule here_not = token;
  here_not.apply_here = false;
  EXPECT_FALSE(is_password_rule(here_not));

  // Clearing takes the password rule and the last everyone-deny rule, wherever they are.
  AclSnapshot s;
  s.acls = {everyone, group_rule("x", 1, 0), everyone, token};
  // The rows are 1 to 4. The token, 4, goes together with the last everyone-deny rule, 3, while
  // the first one, 1, stays.
  AclDraft d = new_draft(s);
  ASSERT_TRUE(set_password(d, ""));
  EXPECT_EQ(rule_ids(d), (std::vector<std::uint64_t>{1, 2}));

  // A server ACL with several password rules: changing the password changes every one of them
  // and adds nothing; clearing removes every one, each with the last everyone-deny rule left.
  s.acls = {everyone, group_rule("x", 1, 0), token, everyone, token, everyone};
  // The tokens are rows 3 and 5, the everyone-deny rules 1, 4 and 6. Clearing takes both tokens
  // with 6 and 4, which leaves 1 and 2.
  d = new_draft(s);
  ASSERT_TRUE(set_password(d, "new"));
  ASSERT_EQ(d.rules.size(), 6u);
  EXPECT_EQ(d.rules[2].group, "#new");
  EXPECT_EQ(d.rules[4].group, "#new");
  ASSERT_TRUE(set_password(d, ""));
  EXPECT_EQ(rule_ids(d), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_FALSE(has_password_rule(d));
}

// Whether a draft is modified depends on its contents compared with the base, so putting the old
// value back ends it.
TEST(AclDraft, ModifiedUntilUndoneAndIdsContinueAfterReset) {
  AclDraft d = sample_draft();
  d.inherit_acls = false;
  EXPECT_TRUE(is_modified(d));
  d.inherit_acls = true;
  EXPECT_FALSE(is_modified(d));

  d.rules[2].grant = 0xFF;
  EXPECT_TRUE(is_modified(d));
  d.rules[2].grant = 2;
  EXPECT_FALSE(is_modified(d));

  d.groups[1].add = {2, 1};
  EXPECT_TRUE(is_modified(d));
  const AclSnapshot snapshot = snapshot_rules(d);
  EXPECT_EQ(snapshot.acls.size(), 4u);  // inherited rules included
  EXPECT_EQ(snapshot.groups[1].add, (std::vector<std::uint32_t>{2, 1}));
  EXPECT_EQ(snapshot.channel_id, 7u);

  reset_from_snapshot(d, snapshot);
  EXPECT_FALSE(is_modified(d));
  // The counter stood at 7, so the rules get 7 to 10 and the groups 11 and 12. An id from before
  // the reset can't point at a new row.
  EXPECT_EQ(rule_ids(d), (std::vector<std::uint64_t>{7, 8, 9, 10}));
  EXPECT_EQ(d.groups[1].row_id, 12u);
  EXPECT_EQ(d.base, snapshot);
}

TEST(AclDraft, RowIdExhaustionStopsTheProgram) {
  AclDraft d = sample_draft();
  d.next_row_id = std::numeric_limits<std::uint64_t>::max();
  // The statement runs in a child process, so its abort doesn't end the test run.
  EXPECT_DEATH((void)add_rule(d), "ACL row ID exhausted");
}

TEST(AclDraft, AdminMembership) {
  AclSnapshot s;
  AclGroup admin = group("admin");
  admin.add = {5};
  AclGroup admins = group("Admin");
  admins.add = {6};
  s.groups = {admins, admin};
  AclRule by_hash = group_rule("$abcd", 0x1, 0);
  // Users 8, 9 and 10 have a local grant, an inherited one and a grant of another bit; of these,
  // just the first makes an admin.
  s.acls = {user_rule(8, 0x1, 0), inherited(user_rule(9, 0x1, 0)), user_rule(10, 0x2, 0), by_hash};

  struct Case {
    bool registered;
    std::uint32_t user_id;
    std::string hash;
    bool want;
  };
  // A hash has to match in full, so "abc" isn't enough, but it works without registration.
  const Case cases[] = {
      {true, 5, "", true},      {false, 5, "", false},  // only registered users are members
      {true, 6, "", false},                             // "Admin" is another group
      {true, 8, "", true},      {false, 8, "", false},    {true, 9, "", false},  // inherited
      {true, 10, "", false},                                                     // no Write ACL
      {false, 0, "abcd", true}, {false, 0, "abc", false}, {false, 0, "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_admin_member(s, c.registered, c.user_id, c.hash), c.want)
        << c.registered << " " << c.user_id << " " << c.hash;
  }
}

}  // namespace
}  // namespace marvek::core::admin
