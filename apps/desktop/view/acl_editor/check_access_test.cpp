/*
 * Checks the exact reasons of `check_access` and the exact sentences of `effect_summary` on small
 * hand-made lists. The early tests evaluate the draft alone, as happens before the ancestors'
 * lists arrive; the later ones pass parent and subchannel lists to show how rules travel down the
 * tree. Results are turned into maps keyed by permission bit, so one line can be checked without
 * depending on row order. A changed draft is made either by appending rule rows or by replacing
 * its `base`.
 */
#include "view/acl_editor/check_access.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>

#include "acl_handlers/cells.hpp"

namespace marvek::acl_editor {
namespace {

namespace access = core::access;
namespace admin = core::admin;

// Has a Lobby and one registered account but nobody online, so a test that needs a certificate
// hash has to add a session itself.
client::client::ServerEntry lobby_server() {
  client::client::ServerEntry server;
  client::client::ConversationRecord lobby;
  lobby.target = client::client::ConversationTarget::channel(5);
  lobby.title = "Lobby";
  server.conversations.push_back(lobby);
  server.registered_users = std::vector<session::proto::User>{{9, "nine", {}, {}}};
  return server;
}

// "Name: Allowed · reason" by bit.
std::map<std::uint32_t, std::string> lines(
    const std::vector<admin::AclRule>& rules, const access::AclSubject& subject,
    std::uint32_t channel = 5, const client::client::ServerEntry& server = lobby_server()) {
  // The list always defines the group "team" with account 9 in it. "crew", which some tests use in
  // rules, is not defined by it.
  admin::AclSnapshot acl;
  acl.channel_id = channel;
  acl.acls = rules;
  admin::AclGroup crew;
  crew.name = "team";
  crew.add = {9};
  acl.groups = {crew};
  std::map<std::uint32_t, std::string> out;
  // No parent lists are passed, so an inherited rule has no known channel.
  for (const CheckRow& row :
       check_access(admin::new_draft(acl), channel, server, AccountNames(server), subject)) {
    out[row.bit] =
        fmt::format("{}: {} · {}", row.name, row.allowed ? "Allowed" : "Not allowed", row.reason);
  }
  return out;
}

TEST(CheckAccess, DefaultsSuperUserAndTheServerWideRowsOnlyAtTheRoot) {
  auto everyone = lines({}, access::Everyone{});
  // Twelve rows in a normal channel; the root adds the five server-wide permissions, which makes
  // the 17 below.
  EXPECT_EQ(everyone.size(), 12u);
  EXPECT_EQ(everyone[0x4], "Enter: Allowed · Mumble's default");
  EXPECT_EQ(everyone[0x800], "Listen: Allowed · Mumble's default");
  EXPECT_EQ(everyone[0x1], "Write ACL: Not allowed · Not allowed by default");
  EXPECT_EQ(everyone[0x20], "Move: Not allowed · Not allowed by default");
  EXPECT_EQ(lines({}, access::Everyone{}, 0).size(), 17u);

  auto super = lines({}, access::Person{0});
  // The reason is the same for denied and allowed rows, since one sentence covers both. Only Speak
  // and Whisper are denied.
  EXPECT_EQ(super[0x8], "Speak: Not allowed · SuperUser may do everything except talk");
  EXPECT_EQ(super[0x100], "Whisper: Not allowed · SuperUser may do everything except talk");
  EXPECT_EQ(super[0x20], "Move: Allowed · SuperUser may do everything except talk");
}

TEST(CheckAccess, RulesDecideInOrderAndWriteAclBringsTheRest) {
  // The later rule wins; one rule that grants and denies denies.
  auto speak = lines({admin::group_rule("all", 0x8, 0), admin::group_rule("all", 0, 0x8)},
                     access::Everyone{});
  EXPECT_EQ(speak[0x8], "Speak: Not allowed · Everyone rule in Lobby");
  // Grant and denial of the same bit in one rule: the denial wins, whatever the default was.
  EXPECT_EQ(lines({admin::group_rule("all", 0x8, 0x8)}, access::Everyone{})[0x8],
            "Speak: Not allowed · Everyone rule in Lobby");

  // A group subject belongs to its group even where the draft does not define it.
  auto crew = lines({admin::group_rule("crew", 0x1, 0)}, access::Group{"crew"});
  // Three sources in one result: Write ACL comes from the rule, Move is implied by Write ACL, and
  // Speak still names the default because it was already allowed.
  EXPECT_EQ(crew[0x1], "Write ACL: Allowed · @crew rule in Lobby");
  EXPECT_EQ(crew[0x20], "Move: Allowed · Comes with Write ACL");
  EXPECT_EQ(crew[0x8], "Speak: Allowed · Mumble's default");
  // The same rule leaves Everyone alone, so the group probe matches only when the group itself is
  // asked about.
  EXPECT_EQ(lines({admin::group_rule("crew", 0x1, 0)}, access::Everyone{})[0x20],
            "Move: Not allowed · Not allowed by default");

  // A member of a draft group; an inherited rule names its subject by the registered name and no
  // channel.
  admin::AclRule inherited = admin::user_rule(9, 0x20, 0);
  // The flag alone makes this rule count as coming from a parent; it sits in the same list as the
  // others.
  inherited.inherited = true;
  // Account 9 gets 0x40 through its membership of "team", not through a rule that names it.
  EXPECT_EQ(lines({admin::group_rule("team", 0x40, 0), inherited}, access::Person{9})[0x40],
            "Make channel: Allowed · @team rule in Lobby");
  EXPECT_EQ(lines({inherited}, access::Person{9})[0x20], "Move: Allowed · nine (#9) rule in ");
}

TEST(CheckAccess, ABlockedChannelGrantsNothingAndTokensNeverMatch) {
  auto blocked = lines({admin::group_rule("all", 0, 0x2), admin::group_rule("all", 0x8, 0)},
                       access::Everyone{});
  // The second rule grants Speak after Traverse was denied, yet the channel stays shut: the later
  // grant does not reopen it. The reason names the blocked channel and not either rule.
  EXPECT_EQ(blocked[0x8], "Speak: Not allowed · Cannot pass Lobby");
  EXPECT_EQ(blocked[0x200], "Text message: Not allowed · Cannot pass Lobby");

  // A name starting with `#` is an access token, which an account cannot be known to hold, so the
  // grant has no effect and the default remains the reason.
  EXPECT_EQ(lines({admin::group_rule("#secret", 0x20, 0)}, access::Person{9})[0x20],
            "Move: Not allowed · Not allowed by default");

  // A certificate group matches the person while one of their sessions is online.
  client::client::ServerEntry online = lobby_server();
  // Session 4 ties account 9 to the hash "abc". The same rule is tried with and without this
  // session, so the difference comes from the session alone.
  online.users[4].registered_id = 9;
  online.users[4].hash = "abc";
  EXPECT_EQ(lines({admin::group_rule("$abc", 0x20, 0)}, access::Person{9}, 5, online)[0x20],
            "Move: Allowed · @$abc rule in Lobby");
  EXPECT_EQ(lines({admin::group_rule("$abc", 0x20, 0)}, access::Person{9})[0x20],
            "Move: Not allowed · Not allowed by default");
}

TEST(EffectSummary, LinesPerSubjectAndDirectionAgainstTheLoadedList) {
  // The groups have no members. They still appear in the summary, because a group is evaluated
  // through a probe and not through its members.
  admin::AclSnapshot acl;
  acl.channel_id = 5;
  for (const char* name : {"team", "crew"}) {
    admin::AclGroup group;
    group.name = name;
    acl.groups.push_back(group);
  }
  admin::AclDraft draft = admin::new_draft(acl);
  const client::client::ServerEntry server = lobby_server();
  EXPECT_TRUE(effect_summary(draft, 5, server).empty());  // unchanged

  // Appends a rule the way an edit would. The assignment fills only the rule part of the row, and
  // the id is taken from the draft so that it stays unique. The base is left alone, which is what
  // makes the draft count as modified.
  const auto add = [&](admin::AclRule rule) {
    admin::AclRuleRow row;
    static_cast<admin::AclRule&>(row) = std::move(rule);
    row.row_id = admin::take_row_id(draft);
    draft.rules.push_back(row);
  };
  add(admin::group_rule("crew", 0x30, 0));
  // 0x30 completes the moderate kind for @crew only. Everyone, registered users and @team evaluate
  // as before and get no line.
  EXPECT_EQ(effect_summary(draft, 5, server),
            (std::vector<std::string>{"@crew may now moderate here"}));

  // Denying Traverse shuts the channel: @crew's new moderation goes with it.
  add(admin::group_rule("all", 0, 0x806 | 0x108 | 0x200));
  // Four subjects each lose join, speak and write, which gives four phrases: three are written out
  // and @crew becomes "and 1 more". No line mentions moderation, because the comparison is with
  // the loaded list, where @crew could not moderate either.
  EXPECT_EQ(
      effect_summary(draft, 5, server),
      (std::vector<std::string>{"Everyone may no longer join, speak and write here",
                                "Registered users may no longer join, speak and write here",
                                "@team may no longer join, speak and write here", "and 1 more"}));
}

// Root (0) › Games (2) › Lobby (5): the ancestors' lists walked down to the draft.
TEST(CheckAccess, TheAncestorsListsAreWalkedFromTheRootAndNameTheirChannels) {
  // The channels are added for their titles only. The order of the walk comes from the parent
  // lists, not from these records.
  client::client::ServerEntry server = lobby_server();
  for (const auto& [id, title] : {std::pair{0u, "Root"}, std::pair{2u, "Games"}}) {
    client::client::ConversationRecord c;
    c.target = client::client::ConversationTarget::channel(id);
    c.title = title;
    server.conversations.push_back(c);
  }
  // Returns the id together with the list, the form in which parent lists are held.
  const auto list = [](std::uint32_t id, std::vector<admin::AclRule> rules,
                       std::vector<admin::AclGroup> groups = {}) {
    admin::AclSnapshot acl;
    acl.channel_id = id;
    acl.acls = std::move(rules);
    acl.groups = std::move(groups);
    return std::pair{id, std::move(acl)};
  };
  admin::AclGroup crew;
  crew.name = "crew";
  crew.add = {9};
  admin::AclSnapshot lobby;
  lobby.channel_id = 5;
  const admin::AclDraft draft = admin::new_draft(lobby);
  // Passes the parent lists by pointer, which switches the check from the draft's inherited rules
  // to the real ancestors. The draft is the empty Lobby list, so the reasons come from above or
  // from the defaults.
  const auto rows = [&](const ParentLists& parents, const access::AclSubject& subject) {
    std::map<std::uint32_t, std::string> out;
    for (const CheckRow& row :
         check_access(draft, 5, server, AccountNames(server), subject, &parents)) {
      out[row.bit] = fmt::format("{} · {}", row.allowed ? "Allowed" : "Not allowed", row.reason);
    }
    return out;
  };

  // A grant to subchannels in the root reaches the Lobby; one for the root alone does not, and
  // a person in the root's group is a member below it.
  const ParentLists granted = {
      list(0, {admin::group_rule("crew", 0x20, 0), admin::group_rule("all", 0x40, 0, false)},
           {crew}),
      list(2, {})};
  auto nine = rows(granted, access::Person{9});
  // Two steps have to work here: the rule has to reach the Lobby through Games, and account 9 has
  // to count as a member of a group that only Root defines.
  EXPECT_EQ(nine[0x20], "Allowed · @crew rule in Root");
  // The last argument of this rule is false, which keeps the grant in Root. The Lobby therefore
  // falls back to the default instead of naming a rule.
  EXPECT_EQ(nine[0x40], "Not allowed · Not allowed by default");
  EXPECT_EQ(rows(granted, access::Group{"crew"})[0x20], "Allowed · @crew rule in Root");
  EXPECT_EQ(rows(granted, access::Everyone{})[0x20], "Not allowed · Not allowed by default");

  // Traverse denied in Games for everyone, here and below: nothing is allowed in the Lobby.
  admin::AclRule closed = admin::group_rule("all", 0, 0x2);
  // Root is open and only Games is shut, so a reason naming Root or Lobby would mean that the
  // wrong channel was recorded.
  const ParentLists blocked = {list(0, {}), list(2, {closed})};
  for (const auto& [bit, text] : rows(blocked, access::Person{9})) {
    EXPECT_EQ(text, "Not allowed · Cannot pass Games") << bit;
  }
  // A channel that does not inherit starts over from the defaults.
  admin::AclSnapshot own = lobby;
  // Root grants everyone Move, but the Lobby stops inheriting, so the grant must not arrive.
  own.inherit_acls = false;
  const admin::AclDraft alone = admin::new_draft(own);
  const ParentLists moved = {list(0, {admin::group_rule("all", 0x20, 0)}), list(2, {})};
  // Without this flag the test would also pass if the Move row were missing, since the loop would
  // then check nothing.
  bool found = false;
  for (const CheckRow& row :
       check_access(alone, 5, server, AccountNames(server), access::Everyone{}, &moved)) {
    if (row.bit != 0x20) continue;
    found = true;
    EXPECT_FALSE(row.allowed);
  }
  EXPECT_TRUE(found);
}

TEST(EffectSummary, SubchannelsWhoseListsArrivedCountBelowTheEditedChannel) {
  client::client::ServerEntry server = lobby_server();
  admin::AclSnapshot loaded;
  loaded.channel_id = 5;
  admin::AclSnapshot edited = loaded;
  admin::AclRule below = admin::group_rule("all", 0, 0x200);
  // Limits the denial of 0x200 to the channels below, so "write" changes in the subchannels but
  // not in the edited channel.
  below.apply_here = false;
  edited.acls = {admin::group_rule("all", 0, 0x108), below};
  // Built from the edited list, then given the old list as its base. The two rules become the
  // difference, with no need to append rows.
  admin::AclDraft draft = admin::new_draft(edited);
  draft.base = loaded;
  const auto list = [](std::uint32_t id, std::vector<admin::AclRule> rules = {}) {
    admin::AclSnapshot acl;
    acl.channel_id = id;
    acl.acls = std::move(rules);
    return acl;
  };
  // Root's list is empty but has to be passed: without parent lists the subchannels are not looked
  // at.
  const ParentLists ancestors = {{0, list(0)}};
  // 6 and 8 are checked; 7 was refused, and 9 lies below it, so neither counts. 8 gives Speak
  // back itself.
  const SubchannelLists subs = {{6, 5, list(6)},
                                {7, 6, std::nullopt},
                                {8, 5, list(8, {admin::group_rule("all", 0x108, 0, false)})},
                                {9, 7, list(9)}};
  // Speak is lost here and in 6, while 8 grants it back to itself, so one subchannel counts. Write
  // is lost in 6 and 8 but not here, so two count. The different reach keeps the kinds on separate
  // lines, and two subjects with two lines each give four, the last of them folded into "and 1
  // more".
  EXPECT_EQ(effect_summary(draft, 5, server, &ancestors, &subs),
            (std::vector<std::string>{
                "Everyone may no longer speak here and in 1 subchannel",
                "Everyone may no longer write in 2 subchannels",
                "Registered users may no longer speak here and in 1 subchannel", "and 1 more"}));
  // Without the ancestors' lists only the edited channel is looked at.
  EXPECT_EQ(effect_summary(draft, 5, server),
            (std::vector<std::string>{"Everyone may no longer speak here",
                                      "Registered users may no longer speak here"}));
}

}  // namespace
}  // namespace marvek::acl_editor
