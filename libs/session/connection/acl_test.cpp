/*
 * Checks the conversions between the Mumble ACL message and the editor's snapshot, and the
 * permission bits held per server version. One test reads a message with fields left out, one runs
 * versions around 1.4 through held_permissions, and one saves a mixed snapshot and reads the
 * message back. Inputs are built by hand, without a connection.
 */
#include "session/connection/acl.hpp"

#include <gtest/gtest.h>

#include "core/admin.hpp"
#include "session/connection/versions.hpp"
#include "session/proto/wire.hpp"

namespace marvek::session::connection {
namespace {

using core::admin::AclGroup;
using core::admin::AclRule;
using core::admin::AclSnapshot;

TEST(ConnectionAcl, ReceivedFieldsTakeTheProtocolDefaults) {
  proto::Acl message;
  message.channel_id = 4;
  message.groups.push_back(proto::ChanGroup{.name = "g",
                                            .inherited = std::nullopt,
                                            .inherit = std::nullopt,
                                            .inheritable = false,
                                            .add = {2},
                                            .remove = {},
                                            .inherited_members = {7}});
  // Leaves each field unset, so the rule read from it consists of defaults alone.
  proto::ChanAcl bare;
  proto::ChanAcl user;
  user.user_id = 9;
  user.grant = 0x8;
  user.inherited = true;
  user.apply_subs = false;
  message.acls = {bare, user};

  AclGroup group;
  group.name = "g";
  group.add = {2};
  group.inherited_members = {7};
  group.inheritable = false;
  AclRule plain;
  plain.grant = 0;
  AclRule inherited_user = core::admin::user_rule(9, 0x8, 0, false);
  inherited_user.inherited = true;
  EXPECT_EQ(acl_snapshot(message), (AclSnapshot{{group}, {plain, inherited_user}, 4, true}));
  message.inherit_acls = false;
  EXPECT_FALSE(acl_snapshot(message).inherit_acls);
}

// Listen came with 1.4; a server whose version is not known yet is taken to keep every bit.
TEST(ConnectionAcl, ServersBeforeOneFourKeepNoListenBit) {
  // The Listen bit is 0x800: 0xFFFFFFFF without it is 0xFFFFF7FF. In the 64-bit form each version
  // part takes 16 bits, so 0x0001'0003'FFFF'0000 has the highest patch number of 1.3 and still
  // lies below 1.4.
  const struct {
    std::uint64_t version;
    std::uint32_t held;
  } cases[] = {
      {0, 0xFFFF'FFFF},
      {version_from_v1(0x010304), 0xFFFF'F7FF},
      {0x0001'0003'FFFF'0000, 0xFFFF'F7FF},
      {0x0001'0004'0000'0000, 0xFFFF'FFFF},
      {0x0001'0005'0007'0000, 0xFFFF'FFFF},
  };
  for (const auto& c : cases) EXPECT_EQ(held_permissions(c.version), c.held) << c.version;
  EXPECT_EQ(acl_snapshot(proto::Acl{}, 0xFFFF'F7FF).held_permissions, 0xFFFF'F7FFu);
}

TEST(ConnectionAcl, OnlyWhatTheChannelSetsItselfIsSent) {
  AclSnapshot snapshot;
  snapshot.channel_id = 3;
  snapshot.inherit_acls = false;
  AclRule from_parent = core::admin::group_rule("all", 0x2, 0);
  from_parent.inherited = true;
  // Carries a user and a group at once; the user id wins and the group is not sent.
  AclRule both = core::admin::user_rule(5, 0x1, 0);
  both.group = "ignored";
  snapshot.acls = {from_parent, core::admin::group_rule("auth", 0x8, 0, false), both};
  AclGroup untouched;
  untouched.name = "admin";
  untouched.inherited = true;
  untouched.inherited_members = {1};
  // Still inherited, but the removal makes it a change of this channel, so it has to be sent,
  // without its inherited members.
  AclGroup changed = untouched;
  changed.name = "mods";
  changed.remove = {1};
  AclGroup own;
  own.name = "own";
  own.add = {3};
  snapshot.groups = {untouched, changed, own};

  const proto::Acl message = acl_message(snapshot);
  EXPECT_EQ(message.channel_id, 3u);
  EXPECT_EQ(message.inherit_acls, false);
  EXPECT_FALSE(message.query);
  ASSERT_EQ(message.groups.size(), 2u);
  EXPECT_EQ(message.groups[0].name, "mods");
  EXPECT_EQ(message.groups[0].remove, (std::vector<std::uint32_t>{1}));
  EXPECT_TRUE(message.groups[0].inherited_members.empty());
  EXPECT_EQ(message.groups[1].name, "own");
  ASSERT_EQ(message.acls.size(), 2u);
  EXPECT_EQ(message.acls[0].group, "auth");
  EXPECT_EQ(message.acls[0].apply_subs, false);
  EXPECT_EQ(message.acls[1].user_id, 5u);
  EXPECT_FALSE(message.acls[1].group);

  // What is sent reads back as the channel's own settings.
  snapshot.acls[2].group.reset();
  // Sending dropped the group of the rule that also named a user, so it had to be cleared from the
  // snapshot before this comparison.
  EXPECT_TRUE(core::admin::same_local_settings(acl_snapshot(message), snapshot));
  const proto::Acl query = acl_query(8);
  // Four bytes hold the two fields acl_query sets; fields left unset add nothing.
  EXPECT_EQ(proto::wire::encode(query), (Bytes{0x08, 0x08, 0x28, 0x01}));
}

}  // namespace
}  // namespace marvek::session::connection
