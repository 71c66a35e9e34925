/*
 * Runs scripted editor sessions against an AclEditorModel and checks the ACL helpers beneath it.
 * run() applies a list of steps to one model and compares the visible state after each, so a
 * step's expectations depend on those before it. A save takes two requests: the reply to SaveCheck
 * releases the snapshot to send, and the reply to Verify must match it. The remaining tests cover
 * the limits on a server's ACL and the full and local comparisons, using changed copies of
 * server_acl().
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/admin.hpp"

namespace marvek::core::admin {
namespace {

constexpr std::uint32_t kChannel = 3;

AclGroup group(std::string name, std::vector<std::uint32_t> add = {}) {
  AclGroup g;
  g.name = std::move(name);
  g.add = std::move(add);
  return g;
}

// Tests address the parts by position: acls[0] is the inherited rule, groups[0] the local "staff"
// and groups[1] the inherited "admin". The members {4, 2} are unsorted, so a normalised copy, with
// {2, 4} and "admin" first, is visibly different.
AclSnapshot server_acl() {
  AclSnapshot s;
  s.channel_id = kChannel;
  AclRule parent = group_rule("all", 0x2, 0);
  parent.inherited = true;
  s.acls = {parent, group_rule("auth", 0x8, 0)};
  AclGroup admin = group("admin", {4, 2});
  admin.inherited = true;
  admin.inherited_members = {9};
  s.groups = {group("staff", {1}), admin};
  return s;
}

// One step of an editor session and what the model shows after it.
struct Step {
  enum class Op { Begin, Reply, Fail, Abandon, Edit } op;
  std::uint64_t id = 0;
  AclRequestMode mode = AclRequestMode::None;  // Begin
  std::optional<AclSnapshot> acl;              // Reply
  std::string text;                            // the status after the step (Fail: the reply's text)
  // Compared for Fail steps as well, which therefore need false. Abandon and Edit don't read it.
  bool accepted = true;                        // Begin: whether it started; Reply: a snapshot out
  bool is_error = false;
  bool expected = false;
  AclRequestMode pending = AclRequestMode::None;
};

// Checks status, error flag, expected snapshot and pending mode after refused steps too, which is
// how a script shows that a refused request or stale reply changed nothing visible. The ASSERTs
// for Edit return from this function alone, so the calling test carries on and has to check
// model.draft before using it.
void run(AclEditorModel& model, const std::vector<Step>& steps) {
  int n = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(n++);
    switch (s.op) {
      case Step::Op::Begin:
        EXPECT_EQ(begin_request(model, s.id, s.mode), s.accepted);
        break;
      case Step::Op::Reply:
      case Step::Op::Fail: {
        // Both branches name the variant type, since a snapshot and a string have no common type
        // for the conditional operator.
        AclReply reply{s.id, s.op == Step::Op::Reply
                                 ? std::variant<AclSnapshot, std::string>(*s.acl)
                                 : std::variant<AclSnapshot, std::string>(s.text)};
        const std::optional<AclSnapshot> out = accept_reply(model, std::move(reply));
        EXPECT_EQ(out.has_value(), s.accepted);
        if (out) {
          // The snapshot to send must be the one that the Verify reply is later measured against.
          EXPECT_EQ(*out, *model.expected);
        }
        break;
      }
      case Step::Op::Abandon:
        abandon_pending_load(model, s.id);
        break;
      case Step::Op::Edit:
        ASSERT_TRUE(model.draft);
        ASSERT_TRUE(add_group(*model.draft, "new"));
        break;
    }
    EXPECT_EQ(model.status, s.text);
    EXPECT_EQ(model.status_is_error, s.is_error);
    EXPECT_EQ(model.expected.has_value(), s.expected);
    EXPECT_EQ(model.pending_mode, s.pending);
  }
}

using Op = Step::Op;
using M = AclRequestMode;
const std::string kLoading = "Loading permissions\u2026";
const std::string kReloading = "Reloading permissions; waiting before discarding the draft\u2026";
const std::string kChecking = "Checking for conflicting server changes\u2026";
const std::string kVerifying = "Verifying the server's saved permissions\u2026";
const std::string kLoaded = "Edit a local rule or group. Inherited rules are read-only.";
const std::string kSending = "Sending permissions\u2026";
const std::string kConfirmed = "Permissions saved and confirmed by the server.";
const std::string kConflict =
    "Permissions changed on the server. Your draft is retained; reload before saving.";
const std::string kDiffers =
    "The server returned different permissions. Your draft is retained; review or reload before "
    "retrying.";
const std::string kGivenUp =
    "No ACL response arrived. Your draft is retained. Wait for the earlier reply or reconnect "
    "before reloading.";

// Follows a successful save, with requests out of turn mixed in. Without a draft, SaveCheck and
// Verify are refused; while request 1 is pending, another Begin is refused and a reply with id 9
// is ignored. Once the snapshot is out for sending, Reload and SaveCheck are refused and Verify is
// let through. The final Reply has accepted = false because a confirmation releases nothing to
// send.
TEST(AclEditorModel, SaveRoundTripConfirmsAndReloads) {
  AclEditorModel model;
  model.channel_id = kChannel;
  // What the server reads back after the save: member order changed, inherited parts changed.
  AclSnapshot read_back = server_acl();
  read_back.groups.push_back(group("new"));
  // Index 1 is the inherited "admin" group, which was loaded with member 9. The save is still
  // confirmed, as verification leaves inherited values out.
  read_back.groups[1].inherited_members = {10, 11};
  read_back.acls[0].grant = 0x6;
  run(model, {
                 {Op::Begin, 1, M::SaveCheck, {}, "", false},
                 {Op::Begin, 1, M::Verify, {}, "", false},
                 {Op::Begin, 1, M::Load, {}, kLoading, true, false, false, M::Load},
                 {Op::Begin, 2, M::Reload, {}, kLoading, false, false, false, M::Load},
                 {Op::Reply, 9, M::None, server_acl(), kLoading, false, false, false, M::Load},
                 {Op::Reply, 1, M::None, server_acl(), kLoaded, false},
                 {Op::Begin, 2, M::Load, {}, kLoaded, false},
                 {Op::Edit, 0, M::None, {}, kLoaded, false},
                 {Op::Begin, 2, M::SaveCheck, {}, kChecking, true, false, false, M::SaveCheck},
                 {Op::Reply, 2, M::None, server_acl(), kSending, true, false, true},
                 {Op::Begin, 3, M::Reload, {}, kSending, false, false, true},
                 {Op::Begin, 3, M::SaveCheck, {}, kSending, false, false, true},
                 {Op::Begin, 3, M::Verify, {}, kVerifying, true, false, true, M::Verify},
                 {Op::Reply, 3, M::None, read_back, kConfirmed, false},
             });
  ASSERT_TRUE(model.draft);
  EXPECT_FALSE(is_modified(*model.draft));
  // The draft is rebuilt from the read-back, new inherited values included, and not from the
  // snapshot that was sent.
  EXPECT_EQ(model.draft->base, read_back);
  // Loaded rows 1..4, the edit took 5, the reload after the confirmation continues at 6.
  EXPECT_EQ(model.draft->rules.front().row_id, 6u);
}

// Puts one edited draft through a conflict, a foreign channel, invalid data, a server error,
// abandoned requests and a differing read-back. An Abandon for id 5 while request 6 is pending has
// no effect, and a failed save check can be followed by another without a reload.
TEST(AclEditorModel, ConflictsAndFailuresKeepTheDraft) {
  AclEditorModel model;
  model.channel_id = kChannel;
  AclSnapshot changed = server_acl();
  // The save check compares inherited entries as well, unlike the verification after a save, so
  // this is a conflict.
  changed.acls[0].deny = 0x8;  // an inherited rule changed on the server
  AclSnapshot reordered = server_acl();
  std::swap(reordered.groups[0], reordered.groups[1]);
  // After the swap index 0 is "admin", whose loaded members are {4, 2}. {2, 4, 4} is the same set,
  // so the save check passes.
  reordered.groups[0].add = {2, 4, 4};
  AclSnapshot other_channel = server_acl();
  other_channel.channel_id = kChannel + 1;
  AclSnapshot duplicate = server_acl();
  duplicate.groups.push_back(group("staff"));
  AclSnapshot read_back_differs = server_acl();
  read_back_differs.acls.push_back(group_rule("x", 0x1, 0));

  run(model, {
                 {Op::Begin, 1, M::Load, {}, kLoading, true, false, false, M::Load},
                 {Op::Reply, 1, M::None, server_acl(), kLoaded, false},
                 {Op::Edit, 0, M::None, {}, kLoaded, false},
                 {Op::Begin, 2, M::SaveCheck, {}, kChecking, true, false, false, M::SaveCheck},
                 {Op::Reply, 2, M::None, changed, kConflict, false, true},
                 {Op::Begin, 3, M::SaveCheck, {}, kChecking, true, false, false, M::SaveCheck},
                 {Op::Reply, 3, M::None, other_channel,
                  "The response belongs to a different channel. Reopen the editor.", false, true},
                 {Op::Begin, 4, M::Reload, {}, kReloading, true, false, false, M::Reload},
                 {Op::Reply, 4, M::None, duplicate,
                  "The server returned duplicate group names. Reload a valid ACL before editing.",
                  false, true},
                 {Op::Begin, 5, M::Reload, {}, kReloading, true, false, false, M::Reload},
                 {Op::Fail, 5, M::None, {}, "Permission denied: Write ACL", false, true},
                 {Op::Begin, 6, M::SaveCheck, {}, kChecking, true, false, false, M::SaveCheck},
                 {Op::Abandon, 5, M::None, {}, kChecking, false, false, false, M::SaveCheck},
                 {Op::Abandon, 6, M::None, {}, kGivenUp, false, true},
                 {Op::Reply, 6, M::None, server_acl(), kGivenUp, false, true},  // too late
                 // Group and member order alone is no conflict.
                 {Op::Begin, 7, M::SaveCheck, {}, kChecking, true, false, false, M::SaveCheck},
                 {Op::Reply, 7, M::None, reordered, kSending, true, false, true},
                 {Op::Begin, 8, M::Verify, {}, kVerifying, true, false, true, M::Verify},
                 {Op::Reply, 8, M::None, read_back_differs, kDiffers, false, true},
                 {Op::Begin, 9, M::SaveCheck, {}, kChecking, true, false, false, M::SaveCheck},
                 {Op::Reply, 9, M::None, server_acl(), kSending, true, false, true},
                 {Op::Begin, 10, M::Verify, {}, kVerifying, true, false, true, M::Verify},
                 {Op::Abandon, 10, M::None, {}, kGivenUp, false, true},
             });
  EXPECT_EQ(model.status, kGivenUp);
  ASSERT_TRUE(model.draft);
  EXPECT_TRUE(is_modified(*model.draft));
  EXPECT_EQ(model.draft->groups.back().name, "new");
  EXPECT_EQ(model.draft->base, server_acl());
}

TEST(AclEditorModel, ServerAclLimits) {
  AclSnapshot edge;
  edge.acls.assign(kMaxRules, group_rule(std::string(256, 'r'), 0, 0));
  for (std::size_t i = 0; i < kMaxGroups; ++i)
    edge.groups.push_back(group("g" + std::to_string(i)));
  edge.groups[0].name = std::string(256, 'n');
  // The three lists hold 4000 + 4000 + 192 = 8192 members together, which is accepted. The case
  // below with one more, 8193, is refused.
  edge.groups[1].add.assign(4000, 1);
  edge.groups[1].remove.assign(4000, 2);
  edge.groups[1].inherited_members.assign(192, 3);
  // A server's names are compared exactly, whereas add_group folds ASCII case and would refuse
  // this pair.
  edge.groups.back().name = "G1";  // differs from "g1" in case only
  EXPECT_TRUE(check_server_acl(edge));

  const auto too_large = fail(AdminError::acl_too_large());
  // Each case below starts from a copy of edge and breaks one rule.
  AclSnapshot s = edge;
  s.acls.push_back(group_rule("all", 0, 0));
  EXPECT_EQ(check_server_acl(s), too_large);
  s = edge;
  s.groups.push_back(group("extra"));
  EXPECT_EQ(check_server_acl(s), too_large);
  s = edge;
  s.acls[5].group = std::string(257, 'r');
  EXPECT_EQ(check_server_acl(s), too_large);
  s = edge;
  s.groups[0].name.push_back('n');
  EXPECT_EQ(check_server_acl(s), too_large);
  s = edge;
  s.groups[1].inherited_members.push_back(3);
  EXPECT_EQ(check_server_acl(s), too_large);
  s = edge;
  // Index 3 already has this name. The sizes still fit, so the duplicate error is reported and not
  // the size error.
  s.groups[7].name = "g3";
  EXPECT_EQ(check_server_acl(s), fail(AdminError::duplicate_server_groups()));
  EXPECT_EQ(AdminError::acl_too_large().message(),
            "This ACL exceeds the safe editor limits; it cannot be edited without losing data.");

  // A refused reload keeps the loaded draft.
  AclEditorModel model;
  ASSERT_TRUE(begin_request(model, 1, M::Load));
  edge.acls.resize(1);
  accept_reply(model, {1, edge});
  ASSERT_TRUE(model.draft);
  ASSERT_TRUE(begin_request(model, 2, M::Reload));
  // s still has "g3" twice, so the reload is refused for its names and not its size.
  s.acls.resize(2);
  accept_reply(model, {2, s});
  EXPECT_TRUE(model.status_is_error);
  EXPECT_EQ(model.draft->base, edge);
}

// Normalising orders groups by name and turns member lists into sorted sets, but leaves the rules
// in their order.
TEST(AclComparisons, NormalisedAndLocal) {
  AclSnapshot a = server_acl();
  a.groups[0].add = {3, 1, 3};
  const AclSnapshot n = normalize_acl(a);
  EXPECT_EQ(n.groups[0].name, "admin");
  EXPECT_EQ(n.groups[0].add, (std::vector<std::uint32_t>{2, 4}));
  EXPECT_EQ(n.groups[1].add, (std::vector<std::uint32_t>{1, 3}));
  EXPECT_EQ(n.acls, a.acls);
  EXPECT_TRUE(same_server_acl(a, n));
  EXPECT_TRUE(same_server_acl(n, a));

  struct Case {
    const char* what;
    void (*change)(AclSnapshot&);
    bool same_server;
    bool same_local;
  };
  const Case cases[] = {
      {"nothing", [](AclSnapshot&) {}, true, true},
      {"inherited member", [](AclSnapshot& s) { s.groups[1].inherited_members = {1}; }, false,
       true},
      {"inherited rule", [](AclSnapshot& s) { s.acls[0].grant = 0; }, false, true},
      {"rule order",
       [](AclSnapshot& s) {
         s.acls.push_back(group_rule("x", 1, 0));
         std::swap(s.acls[1], s.acls[2]);
       },
       false, false},
      {"local rule", [](AclSnapshot& s) { s.acls[1].apply_subs = false; }, false, false},
      {"added member", [](AclSnapshot& s) { s.groups[0].add.push_back(2); }, false, false},
      {"inherit flag", [](AclSnapshot& s) { s.groups[0].inherit = false; }, false, false},
      {"channel inherit", [](AclSnapshot& s) { s.inherit_acls = false; }, false, false},
      {"untouched inherited group",
       [](AclSnapshot& s) {
         // An inherited group with no members added or removed here holds no local setting, so the
         // local comparison passes over it. In the next case "admin" loses its added members {4,
         // 2}, which are local although the group is inherited, so both comparisons differ.
         AclGroup g = group("parents");
         g.inherited = true;
         g.inherited_members = {5};
         s.groups.push_back(g);
       },
       false, true},
      {"inherited group cleared", [](AclSnapshot& s) { s.groups[1].add.clear(); }, false, false},
  };
  for (const Case& c : cases) {
    AclSnapshot b = server_acl();
    c.change(b);
    EXPECT_EQ(same_server_acl(server_acl(), b), c.same_server) << c.what;
    EXPECT_EQ(same_local_settings(server_acl(), b), c.same_local) << c.what;
  }

  // Long member lists (sorted another way inside) come out as sorted sets too, high bits included.
  AclSnapshot big = server_acl();
  std::vector<std::uint32_t> ids;
  std::uint32_t x = 12345;
  for (int i = 0; i < 5000; ++i) {
    // Unsigned arithmetic wraps, so the sequence is the same on every run. Every seventh id keeps
    // its full 32 bits; the rest are below 300 and repeat many times.
    x = x * 1103515245u + 12345u;
    ids.push_back(i % 7 == 0 ? x : x % 300);
  }
  big.groups[0].add = ids;
  big.groups[0].remove = {70000, 5};
  std::vector<std::uint32_t> want = ids;
  std::sort(want.begin(), want.end());
  want.erase(std::unique(want.begin(), want.end()), want.end());
  EXPECT_EQ(normalize_acl(big).groups[1].add, want);
  AclSnapshot big_sorted = big;
  big_sorted.groups[0].add = want;
  EXPECT_TRUE(same_server_acl(big, big_sorted));
  EXPECT_TRUE(same_local_settings(big, big_sorted));
  big_sorted.groups[0].add.pop_back();
  EXPECT_FALSE(same_server_acl(big, big_sorted));
  EXPECT_FALSE(same_local_settings(big, big_sorted));

  // Close-together ids (as registered user ids are) out of order and repeated; two lists with the
  // same size, smallest and largest id but one id replaced by another are different sets.
  std::vector<std::uint32_t> dense;
  // 7919 and 2000 share no factor, so the first 2000 steps hit each offset from 0 to 1999 once and
  // the last 1000 repeat some. The resulting set is 1000 to 2999.
  for (std::uint32_t i = 0; i < 3000; ++i) dense.push_back(1000 + (i * 7919) % 2000);
  big.groups[0].add = dense;
  want.clear();
  for (std::uint32_t i = 0; i < 2000; ++i) want.push_back(1000 + i);
  EXPECT_EQ(normalize_acl(big).groups[1].add, want);
  EXPECT_EQ(local_settings(big).groups[1].add, want);
  big_sorted = big;
  std::reverse(big_sorted.groups[0].add.begin(), big_sorted.groups[0].add.end());
  EXPECT_TRUE(same_server_acl(big, big_sorted));
  EXPECT_TRUE(same_local_settings(big, big_sorted));
  // 1235 is already present, so the list keeps its 3000 entries and its ends 1000 and 2999, but
  // the set loses 1234.
  std::replace(big_sorted.groups[0].add.begin(), big_sorted.groups[0].add.end(), 1234u, 1235u);
  EXPECT_FALSE(same_server_acl(big, big_sorted));
  EXPECT_FALSE(same_local_settings(big, big_sorted));

  const AclSnapshot local = local_settings(server_acl());
  EXPECT_EQ(local.acls.size(), 1u);
  ASSERT_EQ(local.groups.size(), 2u);
  // "admin" stays because of its own added members, while its inherited flag and inherited members
  // are cleared.
  EXPECT_EQ(local.groups[0].name, "admin");
  EXPECT_FALSE(local.groups[0].inherited);
  EXPECT_TRUE(local.groups[0].inherited_members.empty());
  EXPECT_EQ(local.groups[0].add, (std::vector<std::uint32_t>{2, 4}));
}

}  // namespace
}  // namespace marvek::core::admin
