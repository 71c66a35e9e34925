#include "acl/membership.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace marvek::acl_editor {
namespace {

// root 0 ─ 1 ─ 2 ─ 3 (deepest); 4 is a sibling of 1.
ChannelTable tree() {
  ChannelTable t;
  t[0] = {};
  t[1].parent = 0;
  t[2].parent = 1;
  t[3].parent = 2;
  t[4].parent = 0;
  return t;
}

MembershipSubject registered(std::uint32_t channel, std::uint32_t id = 7) {
  MembershipSubject s;
  s.account_id = id;
  s.channel = channel;
  return s;
}

TEST(ChannelChain, RootFirstMissingAndLoops) {
  const ChannelTable t = tree();
  EXPECT_EQ(channel_chain(t, 3), (std::vector<std::uint32_t>{0, 1, 2, 3}));
  EXPECT_TRUE(channel_chain(t, 99).empty());
  ChannelTable loop;
  loop[5].parent = 6;
  loop[6].parent = 5;
  EXPECT_EQ(channel_chain(loop, 5), (std::vector<std::uint32_t>{6, 5}));
}

TEST(ChannelChain, DeepTreesAreCut) {
  ChannelTable t;
  t[0] = {};
  for (std::uint32_t i = 1; i <= 6000; ++i) t[i].parent = i - 1;
  const auto chain = channel_chain(t, 6000);
  ASSERT_EQ(chain.size(), 4097u);
  EXPECT_EQ(chain.back(), 6000u);
  EXPECT_EQ(chain.front(), 6000u - 4096u);
}

struct MembershipCase {
  const char* group;
  std::uint32_t current;
  std::uint32_t acl;
  std::uint32_t subject_channel;
  bool registered;
  bool expected;
  // Names the case in test listings by its contents, not by the bytes of its pointer.
  friend void PrintTo(const MembershipCase& c, std::ostream* os) {
    *os << '"' << c.group << "\" " << c.current << ' ' << c.acl << ' ' << c.subject_channel
        << (c.registered ? " registered" : " guest");
  }
};

class SpecialGroups : public ::testing::TestWithParam<MembershipCase> {};

TEST_P(SpecialGroups, Evaluate) {
  const MembershipCase& c = GetParam();
  MembershipSubject s = registered(c.subject_channel);
  if (!c.registered) s.account_id.reset();
  EXPECT_EQ(is_group_member(tree(), c.current, c.acl, c.group, s), c.expected) << c.group;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SpecialGroups,
    ::testing::Values(
        // prefixes alone and inversion
        MembershipCase{"", 1, 1, 1, true, false}, MembershipCase{"!", 1, 1, 1, true, false},
        MembershipCase{"~", 1, 1, 1, true, false}, MembershipCase{"!#", 1, 1, 1, true, false},
        MembershipCase{"!all", 1, 1, 1, true, false}, MembershipCase{"!!none", 1, 1, 1, true, true},
        MembershipCase{"all", 1, 1, 1, false, true},
        // in / out, with ~ moving the evaluation channel to the ACL channel
        MembershipCase{"in", 1, 0, 1, true, true}, MembershipCase{"~in", 1, 0, 1, true, false},
        MembershipCase{"!~in", 1, 0, 1, true, true}, MembershipCase{"~in", 1, 1, 1, true, true},
        MembershipCase{"out", 1, 0, 2, true, true}, MembershipCase{"~!out", 1, 0, 0, true, true},
        // auth and named groups need an account
        MembershipCase{"auth", 1, 1, 1, true, true}, MembershipCase{"auth", 1, 1, 1, false, false},
        MembershipCase{"admin", 1, 1, 1, false, false},
        MembershipCase{"!admin", 1, 1, 1, false, true},
        MembershipCase{"strong", 1, 1, 1, true, false}, MembershipCase{"Sub", 1, 1, 2, true, false},
        // sub-channel rule
        MembershipCase{"sub", 1, 1, 2, true, true}, MembershipCase{"sub", 1, 1, 1, true, false},
        MembershipCase{"sub,0,0", 1, 1, 1, true, true},
        MembershipCase{"sub,0,0", 1, 1, 2, true, true},
        MembershipCase{"sub,1", 3, 3, 3, true, false},
        MembershipCase{"!sub,1", 3, 3, 3, true, true},
        MembershipCase{"sub,-5", 2, 2, 4, true, true}, MembershipCase{"sub,x", 1, 1, 2, true, true},
        MembershipCase{"sub,x,x", 1, 1, 2, true, true},
        MembershipCase{"sub,0,0,0", 1, 1, 2, true, false},
        MembershipCase{"sub,0,,3", 0, 0, 3, true, true},
        MembershipCase{"sub,0,,2", 0, 0, 3, true, false},
        MembershipCase{"sub,0,1,1000,junk", 0, 0, 3, true, true},
        MembershipCase{"sub, 1 ", 0, 0, 2, true, false},
        MembershipCase{"sub, 0 , 2 ", 0, 0, 2, true, true},
        MembershipCase{"sub,99999999999,3", 0, 0, 2, true, false},
        MembershipCase{"sub", 9, 9, 2, true, false}, MembershipCase{"subx", 1, 1, 2, true, false}));

TEST(Membership, TokensAndHashes) {
  MembershipSubject s = registered(1);
  s.token_digests.push_back(token_digest("Straße"));
  s.certificate_hash = "abcdef";
  const ChannelTable t = tree();
  EXPECT_TRUE(is_group_member(t, 1, 1, "#STRASSE", s) == false);  // lower-casing, not folding
  EXPECT_TRUE(is_group_member(t, 1, 1, "#STRAßE", s));
  EXPECT_TRUE(is_group_member(t, 1, 1, "#straße", s));
  EXPECT_FALSE(is_group_member(t, 1, 1, "!#straße", s));
  EXPECT_TRUE(is_group_member(t, 1, 1, "$abcdef", s));
  EXPECT_FALSE(is_group_member(t, 1, 1, "$ABCDEF", s));
  EXPECT_TRUE(is_group_member(t, 1, 1, "$#STRAßE", s));  // token mode wins over hash mode
  s.certificate_hash.reset();
  EXPECT_FALSE(is_group_member(t, 1, 1, "$abcdef", s));
  // Bytes that are not UTF-8 are a name like any other, never a crash.
  EXPECT_FALSE(is_group_member(t, 1, 1, std::string("#\xff\xfe", 3), s));
}

TEST(Membership, NamedGroupsNearerOverrides) {
  ChannelTable t = tree();
  auto& parent = t[1].groups["admin"];
  auto& child = t[2].groups["admin"];
  parent.inheritable = true;
  child.inherit = true;
  const MembershipSubject s = registered(2);

  parent.add = {7};
  child.remove = {7};
  EXPECT_FALSE(is_group_member(t, 2, 2, "admin", s));
  parent.add.clear();
  child.remove.clear();
  parent.remove = {7};
  child.add = {7};
  EXPECT_TRUE(is_group_member(t, 2, 2, "admin", s));

  // Inherited from above, and evaluated from deeper channels that have no such group.
  child.add.clear();
  parent.remove.clear();
  parent.add = {7};
  EXPECT_TRUE(is_group_member(t, 3, 3, "admin", s));
  EXPECT_TRUE(is_group_member(t, 0, 3, "~admin", s));
  EXPECT_FALSE(is_group_member(t, 3, 3, "Admin", s));  // names compare exactly

  // A child group that does not inherit cuts the walk.
  child.inherit = false;
  EXPECT_FALSE(is_group_member(t, 2, 2, "admin", s));
  child.inherit = true;

  // A parent that is not inheritable stops the walk: neither it nor those above count.
  t[0].groups["admin"].add = {7};
  parent.add.clear();
  parent.inheritable = false;
  EXPECT_FALSE(is_group_member(t, 2, 2, "admin", s));
  parent.inheritable = true;
  EXPECT_TRUE(is_group_member(t, 2, 2, "admin", s));
  // ...though it counts in its own channel.
  parent.inheritable = false;
  parent.add = {7};
  EXPECT_TRUE(is_group_member(t, 1, 1, "admin", s));
}

TEST(Membership, DeepAndLoopingTreesStayBounded) {
  ChannelTable t;
  t[0].groups["g"].add = {7};
  for (std::uint32_t i = 1; i <= 5000; ++i) t[i].parent = i - 1;
  // The root lies past the 4,096-channel walk from the deepest channel.
  EXPECT_FALSE(is_group_member(t, 5000, 5000, "g", registered(5000)));
  EXPECT_TRUE(is_group_member(t, 4095, 4095, "g", registered(5000)));
  ChannelTable loop;
  loop[5].parent = 6;
  loop[6].parent = 5;
  EXPECT_FALSE(is_group_member(loop, 5, 5, "g", registered(5)));
  EXPECT_TRUE(is_group_member(loop, 5, 5, "sub,0,0", registered(5)));
}

}  // namespace
}  // namespace marvek::acl_editor
