/*
 * Runs the editor's handlers and operations against an editor built by the fixture and checks the
 * draft, the selection, the status text and the scroll and focus requests they leave. Calls go
 * through `with`, which passes the Desktop and a context; `ed()` and `draft()` then read the open
 * editor, and `open` gives it another snapshot. Row ids come from `rule_row` and `group_row`, so a
 * wrong index, id or generation can be mixed in to act as a stale element. Nothing can be sent
 * here, so lookup answers are placed in the server entry by hand.
 */
#include "acl_handlers/handlers.hpp"

#include <gtest/gtest.h>

#include "acl/lookups.hpp"
#include "acl_handlers/editor_fixture.hpp"
#include "client/native/delivery_error.hpp"
#include "testing/origins.hpp"
#include "view/notices/test_view.hpp"

namespace marvek::acl_editor {
namespace {

using namespace fixture;

TEST(ListKeyNavigation, MapsTheSixKeysAndNothingElse) {
  struct Case {
    std::string_view key;
    std::size_t index, count;
    std::optional<std::size_t> want;
  };
  // A page is five rows, cut off at the ends: from 7 of 9 "pageup" gives 2, from 2 of 3 it gives
  // 0, and "pagedown" from 0 of 3 gives 2. An empty list has no index to give, and key names are
  // compared with their case.
  for (const Case& c : {Case{"up", 0, 3, 0}, Case{"up", 2, 3, 1}, Case{"down", 2, 3, 2},
                        Case{"down", 0, 3, 1}, Case{"home", 2, 3, 0}, Case{"end", 0, 3, 2},
                        Case{"pageup", 2, 3, 0}, Case{"pageup", 7, 9, 2}, Case{"pagedown", 0, 9, 5},
                        Case{"pagedown", 0, 3, 2}, Case{"down", 0, 0, std::nullopt},
                        Case{"left", 1, 3, std::nullopt}, Case{"Up", 1, 3, std::nullopt}}) {
    EXPECT_EQ(list_key_navigation(c.key, c.index, c.count), c.want) << c.key << " " << c.index;
  }
}

TEST_F(AclHandlers, RuleListKeysSelectByIndexAndAnEmptyListHandlesNone) {
  EXPECT_TRUE(rule_key("down"));  // nothing selected counts as index 0
  EXPECT_EQ(ed().selected_rule, rule_row(1));
  EXPECT_EQ(ed().ui.focus_request, "acl-rule-list");
  // The third rule is for account 9, so its input is written as an id and the target mode follows
  // the rule.
  with([&](auto& d, auto&) { select_rule(d, kGen, 2); });
  EXPECT_EQ(ed().ui.rule_target_input, "#9");
  EXPECT_EQ(ed().ui.target_mode, TargetMode::RegisteredUser);
  // Planted so that the key below has something to clear; that key moves up from index 2 by a page
  // and stops at 0.
  ed().ui.pending_scroll_targets["acl-rules"] = 2;
  EXPECT_TRUE(rule_key("pageup"));
  EXPECT_EQ(ed().selected_rule, rule_row(0));
  EXPECT_EQ(ed().ui.rule_target_input, "all");
  EXPECT_TRUE(ed().ui.pending_scroll_targets.empty());
  EXPECT_FALSE(rule_key("tab"));

  // An empty draft and no draft at all both count as zero rows, so neither takes the key.
  open(admin::AclSnapshot{});
  EXPECT_FALSE(rule_key("down"));
  open(std::nullopt);
  EXPECT_FALSE(rule_key("home"));
}

TEST_F(AclHandlers, StaleRowsAndDetachedOrReplacedEditorsChangeNothing) {
  // A row drawn for another rule at index 1: space stops but selects nothing.
  EXPECT_TRUE(
      with([&](auto& d, auto& cx) { return rule_row_key(d, kGen, 1, rule_row(0), "space", cx); }));
  EXPECT_FALSE(ed().selected_rule);
  EXPECT_FALSE(
      with([&](auto& d, auto& cx) { return rule_row_key(d, kGen, 1, rule_row(1), "tab", cx); }));
  with([&](auto& d, auto& cx) { rule_row_click(d, kGen, 1, rule_row(1), cx); });
  ASSERT_EQ(ed().selected_rule, rule_row(1));

  const admin::AclDraft before = draft();
  ed().detached = true;
  with([&](auto& d, auto&) { remove_selected_rule(d, kGen, rule_row(1)); });
  with([&](auto& d, auto&) { add_rule(d, kGen); });
  EXPECT_FALSE(rule_key("down"));
  ed().detached = false;
  // The right row with the next generation: the id alone must not be enough.
  with([&](auto& d, auto&) { remove_selected_rule(d, kGen + 1, rule_row(1)); });
  EXPECT_EQ(draft(), before);

  with([&](auto& d, auto&) { remove_selected_rule(d, kGen, rule_row(1)); });
  EXPECT_EQ(draft().rules.size(), 2u);
  EXPECT_FALSE(ed().selected_rule);
  EXPECT_TRUE(ed().changed);
}

TEST_F(AclHandlers, AnUnappliedTargetEditBlocksSelectingAddingAndSaving) {
  with([&](auto& d, auto&) { select_rule(d, kGen, 1); });
  // The second rule is for the group "team", so this text differs from its target and counts as
  // unapplied.
  ed().ui.rule_target_input = "admin";
  // The key is taken although the selection is refused; the status tells why.
  EXPECT_TRUE(rule_key("down"));
  EXPECT_EQ(ed().selected_rule, rule_row(1));
  EXPECT_EQ(ed().model.status, kUnappliedTarget);
  with([&](auto& d, auto& cx) { save(d, kGen, cx); });
  // No request was begun, so the save stopped before anything was sent.
  EXPECT_EQ(ed().model.pending_mode, admin::AclRequestMode::None);

  // A registered-user target needs an account for exactly the text in the input: a name only
  // through a lookup, a literal id at once, even before "Resolve account" says so.
  ed().ui.target_mode = TargetMode::RegisteredUser;
  with([&](auto& d, auto&) {
    apply_rule_target_from_input(d, kGen, rule_row(1), TargetMode::RegisteredUser);
  });
  // "admin" is a name nobody has looked up, so the rule keeps its group.
  EXPECT_EQ(ed().model.status, kResolveAccountFirst);
  EXPECT_EQ(draft().rules[1].group, "team");
  ed().ui.rule_target_input = " #+42";
  with([&](auto& d, auto&) {
    apply_rule_target_from_input(d, kGen, rule_row(1), TargetMode::RegisteredUser);
  });
  EXPECT_EQ(draft().rules[1].user_id, 42u);
  // Setting an account clears the group: the rule has one target or the other.
  EXPECT_FALSE(draft().rules[1].group);
  EXPECT_EQ(ed().ui.rule_target_input, " #+42");  // the input keeps what was typed
  EXPECT_FALSE(has_unapplied_target_edit(ed()));
  with(
      [&](auto& d, auto& cx) { resolve_account_input(d, kGen, rule_row(1), kRuleTargetSlot, cx); });
  EXPECT_EQ(ed().model.status, kLiteralAccount);
  // A literal id needs no query and leaves no resolution behind; the status is the whole effect.
  EXPECT_FALSE(ed().pending_lookup);
  EXPECT_FALSE(ed().ui.resolutions[kRuleTargetSlot]);
  // With the edit applied, adding works again: the new rule is the fourth and becomes the selected
  // one.
  with([&](auto& d, auto&) { add_rule(d, kGen); });
  EXPECT_EQ(draft().rules.size(), 4u);
  EXPECT_EQ(ed().selected_rule, rule_row(3));
}

TEST_F(AclHandlers, ALookupAnswerResolvesOnlyTheTextAndRuleItWasAskedFor) {
  namespace ev = session::connection::event;
  with([&](auto& d, auto&) { select_rule(d, kGen, 2); });
  ASSERT_EQ(ed().ui.target_mode, TargetMode::RegisteredUser);
  ed().ui.rule_target_input = "bob";
  // Nothing can be sent here: the failure is the status and nothing waits.
  with(
      [&](auto& d, auto& cx) { resolve_account_input(d, kGen, rule_row(2), kRuleTargetSlot, cx); });
  EXPECT_TRUE(ed().model.status_is_error);
  EXPECT_FALSE(ed().pending_lookup);

  // Puts the editor into the state of a lookup under way: its number, the text it was sent with,
  // the slot of the input and the rule it was asked for.
  const auto asked = [&](std::uint64_t number, std::string text) {
    ed().pending_lookup = number;
    ed().pending_lookup_text = std::move(text);
    ed().ui.lookup_slot = kRuleTargetSlot;
    lookup_rows(kGen).asked = rule_row(2);
  };
  // The answer is stored in the server entry at index 0, the index that `apply_lookup_answer` is
  // then given.
  const auto answer = [&](ev::AccountLookupResult result) {
    d().client.servers[0].acl_check = std::move(result);
    with([&](auto& d, auto& cx) { apply_lookup_answer(d, kGen, 0, cx); });
  };
  asked(40, "bob");
  answer({ev::AccountMatch{"Bob", 77}, 39});  // another lookup's answer
  EXPECT_EQ(ed().pending_lookup, 40u);
  answer({ev::AccountMatch{"Bob", 77}, 40});
  EXPECT_FALSE(ed().pending_lookup);
  EXPECT_EQ(ed().model.status,
            "Resolved Bob (#77). Apply explicitly to the selected rule or group.");
  EXPECT_FALSE(ed().model.status_is_error);
  // The found name is "Bob", the input still "bob": the resolution is matched with the text that
  // was asked.
  EXPECT_EQ(resolved_account_for_input(ed(), kRuleTargetSlot), 77u);
  with([&](auto& d, auto&) {
    apply_rule_target_from_input(d, kGen, rule_row(2), TargetMode::RegisteredUser);
  });
  EXPECT_EQ(draft().rules[2].user_id, 77u);

  // The input changed while the lookup ran: its answer is not kept.
  asked(41, "bob");
  // "bobby" is no longer the "bob" that lookup 41 was for, so its answer is turned down though the
  // number fits.
  ed().ui.rule_target_input = "bobby";
  answer({ev::AccountMatch{"Bobby", 78}, 41});
  EXPECT_EQ(ed().model.status, kLookupNoLongerFits);
  EXPECT_FALSE(resolved_account_for_input(ed(), kRuleTargetSlot));
  // A refusal is shown as it comes.
  ed().ui.rule_target_input = "eve";
  asked(42, "eve");
  answer({std::string("No such account."), 42});
  EXPECT_EQ(ed().model.status, "No such account.");
  EXPECT_TRUE(ed().model.status_is_error);
  // A name resolved for one rule names nobody in another.
  ed().ui.rule_target_input = "#77";
  // The input was just set to "#77", which is the target this rule now has; with "eve" left in it
  // the selection would be refused as an unapplied edit.
  with([&](auto& d, auto&) { select_rule(d, kGen, 0); });
  ASSERT_EQ(ed().selected_rule, rule_row(0));
  ed().ui.target_mode = TargetMode::RegisteredUser;
  ed().ui.rule_target_input = "bob";
  ed().ui.resolutions[kRuleTargetSlot] = Resolution{"bob", 77};
  // Text and input agree, so the row id alone must rule this out: resolved for the third rule,
  // selected is the first.
  lookup_rows(kGen).resolved[kRuleTargetSlot] = rule_row(2);
  EXPECT_FALSE(resolved_account_for_input(ed(), kRuleTargetSlot));
}

// The connection runs one lookup at a time and refuses another meanwhile. Pressed again before
// the answer, the newest lookup replaces the first and waits; the first's answer is not the
// editor's, and then the newest goes out (and fails here, without a connection).
TEST_F(AclHandlers, ALookupWaitsForTheRunningOneAndOnlyTheNewestGoesOut) {
  namespace ev = session::connection::event;
  const std::uint64_t team = group_row(1);
  with([&](auto& d, auto&) { select_group(d, kGen, 1, team); });
  // The queue is found by generation and not kept in the editor, so it is emptied here and at the
  // end; otherwise other tests with `kGen` could meet its state.
  lookup_queue(kGen) = LookupQueue();
  // Lookup 40 is marked as running without one being sent, which makes the calls below wait.
  lookup_queue(kGen).running = 40;
  ed().ui.member_input = "bob";
  const auto resolve = [&] {
    with([&](auto& d, auto& cx) { resolve_account_input(d, kGen, team, kMemberSlot, cx); });
  };
  resolve();
  const std::optional<std::uint64_t> first = ed().pending_lookup;
  resolve();
  ASSERT_TRUE(first);
  ASSERT_TRUE(ed().pending_lookup);
  EXPECT_NE(ed().pending_lookup, first);
  EXPECT_EQ(ed().model.status, kResolving) << "nothing was sent yet";
  ASSERT_TRUE(lookup_queue(kGen).waiting);
  // The waiting entry is the second lookup; the first is dropped, not lined up behind it.
  EXPECT_EQ(lookup_queue(kGen).waiting->query, *ed().pending_lookup);

  d().client.servers[0].acl_check = ev::AccountLookupResult{ev::AccountMatch{"Bob", 77}, 40};
  with([&](auto& d, auto& cx) { apply_lookup_answer(d, kGen, 0, cx); });
  // Answer 40 frees the queue, the waiting lookup is sent at once and fails, so both places are
  // empty. The "Bob" of that answer is not kept, since the editor was waiting for another number.
  EXPECT_FALSE(lookup_queue(kGen).running);
  EXPECT_FALSE(lookup_queue(kGen).waiting);
  EXPECT_EQ(ed().model.status, client::native::DeliveryError::not_connected().message());
  EXPECT_FALSE(ed().pending_lookup);
  EXPECT_FALSE(resolved_account_for_input(ed(), kMemberSlot));
  lookup_queue(kGen) = LookupQueue();
}

TEST_F(AclHandlers, GroupExpressionsAreAppliedAsTypedAndTheSelectedRuleStaysAsItIs) {
  with([&](auto& d, auto&) { select_rule(d, kGen, 1); });
  const auto apply = [&](std::string text) {
    ed().ui.rule_target_input = std::move(text);
    with([&](auto& d, auto&) {
      apply_rule_target_from_input(d, kGen, rule_row(1), TargetMode::GroupExpression);
    });
  };
  // 256 characters are the most that fits: 257 are refused, 256 are taken.
  apply(std::string(257, 'g'));
  EXPECT_EQ(ed().model.status, kGroupExpressionSize);
  apply(std::string(256, 'g'));
  EXPECT_EQ(draft().rules[1].group, std::string(256, 'g'));
  apply(" staff ");
  // Blanks around the expression are kept, unlike the one before the id in a registered-user
  // target.
  EXPECT_EQ(draft().rules[1].group, " staff ");
  EXPECT_FALSE(has_unapplied_target_edit(ed()));

  // Choosing the selected rule again, even with an edit in its input, changes nothing.
  ed().ui.rule_target_input = "admin";
  ed().model.status.clear();
  with([&](auto& d, auto& cx) { rule_row_click(d, kGen, 1, rule_row(1), cx); });
  EXPECT_EQ(ed().model.status, "");
  EXPECT_EQ(ed().ui.rule_target_input, "admin");
  // Removing the rule leaves the input as it was.
  with([&](auto& d, auto&) { remove_selected_rule(d, kGen, rule_row(1)); });
  EXPECT_EQ(draft().rules.size(), 2u);
  EXPECT_EQ(ed().ui.rule_target_input, "admin");
}

TEST_F(AclHandlers, ScopesNeverLeaveALocalRuleApplyingNowhere) {
  with([&](auto& d, auto&) { select_rule(d, kGen, 0); });
  with([&](auto& d, auto&) { toggle_rule_scope(d, kGen, rule_row(0), RuleScope::ThisChannel); });
  EXPECT_FALSE(draft().rules[0].apply_here);
  EXPECT_TRUE(draft().rules[0].apply_subs);
  // The rule applies to subchannels alone at this point; switching that off would leave it
  // nowhere, so this channel is switched on in the same step.
  with([&](auto& d, auto&) { toggle_rule_scope(d, kGen, rule_row(0), RuleScope::Subchannels); });
  EXPECT_TRUE(draft().rules[0].apply_here);
  EXPECT_FALSE(draft().rules[0].apply_subs);
  // With 0 as the last argument, bit 0x4 ends in the deny mask and the grant mask is left empty.
  with([&](auto& d, auto&) { set_rule_permission(d, kGen, rule_row(0), 0x4, 0); });
  EXPECT_EQ(draft().rules[0].grant, 0u);
  EXPECT_EQ(draft().rules[0].deny, 0x4u);
}

TEST_F(AclHandlers, MemberListsExcludeWithTheKeyboardAndIgnoreStaleCursors) {
  const std::uint64_t team = group_row(1);
  with([&](auto& d, auto& cx) { group_row_click(d, kGen, 1, team, cx); });
  const auto key = [&](MemberList kind, std::string_view k) {
    return with([&](auto& d, auto& cx) { return member_list_key(d, kGen, 1, team, kind, k, cx); });
  };
  // No cursor: pagedown goes to index 5 of seven, or to the last of two.
  EXPECT_TRUE(key(MemberList::Inherited, "pagedown"));
  // Index 5 holds account 15. Of the two members, {1, 2}, the page is cut off at index 1, account
  // 2.
  EXPECT_EQ(ed().ui.member_cursors[2], (MemberCursor{5, 15}));
  EXPECT_TRUE(key(MemberList::Members, "pagedown"));
  EXPECT_EQ(ed().ui.member_cursors[0], (MemberCursor{1, 2}));

  EXPECT_TRUE(key(MemberList::Inherited, "enter"));
  EXPECT_EQ(draft().groups[1].remove, (std::vector<std::uint32_t>{15}));

  draft().groups[1].inherit = false;
  // With inheritance off the cursor still moves, but excluding is refused: the key is taken, a
  // status is set and the exclusions stay at one.
  EXPECT_TRUE(key(MemberList::Inherited, "up"));
  EXPECT_TRUE(key(MemberList::Inherited, "enter"));
  EXPECT_EQ(ed().model.status, kEnableInheritance);
  EXPECT_EQ(draft().groups[1].remove.size(), 1u);

  // Another account now stands at the cursor's index.
  draft().groups[1].add = {7, 8};
  // The cursor is {1, 2}; index 1 now holds 8, so enter finds no valid cursor and removes nobody.
  EXPECT_FALSE(key(MemberList::Members, "enter"));
  EXPECT_EQ(draft().groups[1].add, (std::vector<std::uint32_t>{7, 8}));
  // A list drawn for another group does nothing.
  EXPECT_FALSE(with([&](auto& d, auto& cx) {
    return member_list_key(d, kGen, 0, team, MemberList::Members, "down", cx);
  }));
}

TEST_F(AclHandlers, MembersStayWithinTheLimitExclusionsNeedInheritanceAndResetsDeselect) {
  const std::uint64_t team = group_row(1);
  with([&](auto& d, auto& cx) { group_row_click(d, kGen, 1, team, cx); });
  const auto add = [&](std::string text, bool exclude) {
    ed().ui.member_input = std::move(text);
    with([&](auto& d, auto&) { add_group_member_from_input(d, kGen, team, exclude); });
  };
  // The reference stays valid to the end, since no group is added to or taken from the draft here;
  // the reset below keeps the row.
  admin::AclGroupRow& group = draft().groups[1];
  // 8189 inherited entries and the 2 members make 8191. "#5" brings it to 8192, which is allowed;
  // "#6" would make 8193 and is refused. Repeated accounts count one by one, so one id can fill
  // the list.
  group.inherited_members.assign(8191 - group.add.size(), 100);  // 8191 entries in all
  add("#5", false);
  EXPECT_EQ(group.add, (std::vector<std::uint32_t>{1, 2, 5}));
  add("#6", false);
  EXPECT_EQ(ed().model.status, kMembershipLimit);
  EXPECT_EQ(group.add.size(), 3u);

  group.inherited_members = {10};
  group.inherit = false;
  add("#6", true);
  EXPECT_EQ(ed().model.status, kEnableInheritance);
  EXPECT_TRUE(group.remove.empty());
  group.inherit = true;
  add("#6", true);
  add("#6", true);
  EXPECT_EQ(group.remove, (std::vector<std::uint32_t>{6}));

  // Acting on a member row leaves its list without a cursor.
  ed().ui.member_cursors[1] = MemberCursor{0, 6};
  with([&](auto& d, auto& cx) { member_row_click(d, kGen, team, MemberList::Exclusions, 6, cx); });
  EXPECT_TRUE(group.remove.empty());
  EXPECT_FALSE(ed().ui.member_cursors[1]);

  // Resetting an inherited group keeps its row and what it inherits, and deselects it.
  group.inherited = true;
  group.inherit = false;
  with([&](auto& d, auto&) { remove_selected_group(d, kGen, team); });
  ASSERT_EQ(draft().groups.size(), 2u);
  EXPECT_TRUE(draft().groups[1].add.empty());
  EXPECT_TRUE(draft().groups[1].inherit);
  EXPECT_EQ(draft().groups[1].inherited_members, (std::vector<std::uint32_t>{10}));
  EXPECT_FALSE(ed().selected_group);
}

TEST_F(AclHandlers, KeyboardGroupSelectionClearsTheCursorsAndAClickKeepsThem) {
  with([&](auto& d, auto& cx) { group_row_click(d, kGen, 1, group_row(1), cx); });
  // Set by hand to see what clears it: the two clicks must leave it, the key must not.
  ed().ui.member_cursors[0] = MemberCursor{0, 1};
  // A row drawn before the groups changed (another group at index 0) does nothing.
  with([&](auto& d, auto& cx) { group_row_click(d, kGen, 0, group_row(1), cx); });
  EXPECT_EQ(ed().selected_group, group_row(1));
  with([&](auto& d, auto& cx) { group_row_click(d, kGen, 0, group_row(0), cx); });
  EXPECT_EQ(ed().selected_group, group_row(0));
  EXPECT_TRUE(ed().ui.member_cursors[0]);
  EXPECT_TRUE(with([&](auto& d, auto& cx) { return group_list_key(d, kGen, "down", cx); }));
  EXPECT_EQ(ed().selected_group, group_row(1));
  EXPECT_FALSE(ed().ui.member_cursors[0]);
  EXPECT_EQ(ed().ui.scroll_requests.at("acl-groups"), 1u);
}

TEST_F(AclHandlers, CellsCycleAllowedDeniedNotSetAndPartialBecomesAllowed) {
  open(admin::AclSnapshot{});
  // The cell is in column 2, whose mask is 0x200.
  const AccessCell write{core::access::Group{"team"}, 2, std::nullopt, std::nullopt};
  // Reads the subject's allow and deny masks from the table built out of the draft; a subject
  // without an entry counts as not set. It dereferences the table, so it must not be called for
  // rules the table cannot show.
  const auto masks = [&]() -> std::pair<std::uint32_t, std::uint32_t> {
    const auto table = admin::collect_rules(draft());
    for (const auto& e : *table) {
      if (e.subject == write.subject) return {e.allow, e.deny};
    }
    return {0, 0};
  };
  const auto click = [&](const AccessCell& cell) {
    with([&](auto& d, auto& cx) { cell_activate(d, kGen, cell, false, cx); });
  };
  click(write);
  EXPECT_EQ(masks(), std::make_pair(0x200u, 0u));
  click(write);
  EXPECT_EQ(masks(), std::make_pair(0u, 0x200u));
  click(write);
  EXPECT_EQ(masks(), std::make_pair(0u, 0u));

  // "Partly allowed": one of the join bits.
  draft().rules.push_back({admin::group_rule("team", 0x4, 0), admin::take_row_id(draft())});
  // Column 0 has the mask 0x806, of which 0x4 is one bit; the click adds the missing ones rather
  // than going on to denied.
  const AccessCell join{core::access::Group{"team"}, 0, std::nullopt, std::nullopt};
  click(join);
  EXPECT_EQ(masks().first & 0x806u, 0x806u);

  // Nothing while a query is pending.
  const admin::AclDraft before = draft();
  ASSERT_TRUE(admin::begin_request(ed().model, 99, admin::AclRequestMode::Reload));
  click(join);
  EXPECT_EQ(draft(), before);

  // Allowed and denied bits in one column become allowed.
  open(admin::AclSnapshot{});
  // The fresh snapshot above also ended the pending query; otherwise the click below would do
  // nothing too.
  draft().rules.push_back({admin::group_rule("team", 0, 0x800), admin::take_row_id(draft())});
  draft().rules.push_back({admin::group_rule("team", 0x4, 0), admin::take_row_id(draft())});
  click(join);
  EXPECT_EQ(masks(), std::make_pair(0x806u, 0u));
  // Rules the table cannot show: the cell changes nothing and says nothing.
  draft().rules.push_back({admin::group_rule("in", 0, 0x8), admin::take_row_id(draft())});
  const admin::AclDraft advanced = draft();
  click(join);
  EXPECT_EQ(draft(), advanced);
  EXPECT_EQ(ed().model.status, "");
}

TEST_F(AclHandlers, AltOnACellSetElsewhereLeavesForThatChannelAfterThePrompt) {
  const AccessCell here{core::access::Everyone{}, 0, std::nullopt, std::nullopt};
  const AccessCell parent{core::access::Everyone{}, 0, 2u, std::nullopt};
  // The other channel's editor is asked to highlight the same subject and column.
  const state::AccessHighlight everyone_first_column{std::string("all"), 0};
  // This cell names no other channel, so Alt neither leaves nor edits.
  with([&](auto& d, auto& cx) { cell_activate(d, kGen, here, true, cx); });
  EXPECT_TRUE(d().dialog);
  EXPECT_FALSE(ed().changed);

  // A dirty draft puts the prompt in between; the navigation waits in the editor.
  ed().changed = true;
  with([&](auto& d, auto& cx) { cell_activate(d, kGen, parent, true, cx); });
  ASSERT_TRUE(d().dialog);
  EXPECT_TRUE(ed().ui.leave_prompt);
  EXPECT_EQ(ed().waiting_navigation, (state::WaitingNavigation{"alpha", 2, everyone_first_column}));

  // "Keep editing" keeps the draft dirty and forgets the navigation.
  with([&](auto& d, auto& cx) { leave_keep(d, kGen, cx); });
  EXPECT_FALSE(ed().ui.leave_prompt);
  EXPECT_TRUE(ed().changed);
  EXPECT_FALSE(ed().waiting_navigation);

  ed().changed = false;
  with([&](auto& d, auto& cx) { cell_activate(d, kGen, parent, true, cx); });
  // A clean draft needs no prompt: the editor closes at once and the navigation passes to the
  // Desktop.
  EXPECT_FALSE(d().dialog);
  EXPECT_EQ(d().waiting_navigation, (state::WaitingNavigation{"alpha", 2, everyone_first_column}));
}

TEST_F(AclHandlers, SaveFromTheLeavePromptDuringALookupKeepsTheEditorOpen) {
  ed().changed = true;
  // Closing with changes raises the prompt and stores channel 4 as the destination.
  with([&](auto& d, auto&) {
    request_close(d, state::WaitingNavigation{"alpha", 4, std::nullopt});
  });
  // A lookup under way makes the save refuse to start, which is the case tested here.
  ed().pending_lookup = 12;
  with([&](auto& d, auto& cx) { leave_save(d, kGen, cx); });
  ASSERT_TRUE(d().dialog);
  EXPECT_EQ(ed().model.status, kFinishLookup);
  EXPECT_TRUE(ed().model.status_is_error);
  EXPECT_FALSE(ed().ui.leave_prompt);
  EXPECT_TRUE(ed().leave_after_reload);
  // The refusal does not lose the destination, and the later discard still goes there.
  EXPECT_EQ(ed().waiting_navigation, (state::WaitingNavigation{"alpha", 4, std::nullopt}));
  EXPECT_EQ(reload_label(ed()), "Reload and discard draft");

  with([&](auto& d, auto& cx) { leave_discard(d, kGen, cx); });
  EXPECT_FALSE(d().dialog);
  EXPECT_EQ(d().waiting_navigation, (state::WaitingNavigation{"alpha", 4, std::nullopt}));
}

TEST_F(AclHandlers, TheInheritSwitchSetsTheValueItShowedAsNext) {
  // Both clicks come from a switch drawn as on, so both set off; a toggle would end at on.
  with([&](auto& d, auto& cx) { inherit_switch(d, kGen, true, cx); });
  with([&](auto& d, auto& cx) { inherit_switch(d, kGen, true, cx); });
  EXPECT_FALSE(draft().inherit_acls);
  EXPECT_TRUE(ed().changed);
  with([&](auto& d, auto& cx) { inherit_switch(d, kGen, false, cx); });
  EXPECT_TRUE(draft().inherit_acls);
  // Back at the value it was opened with, the draft is clean again.
  EXPECT_FALSE(ed().changed);
}

TEST_F(AclHandlers, TheInspectorWorksOnlyInADetachedEditor) {
  const auto key = [&](std::string_view k) {
    return with([&](auto& d, auto& cx) {
      return inspector_list_key(d, kGen, EditorList::Rules, MemberList::Members, k, cx);
    });
  };
  EXPECT_FALSE(key("down"));
  ed().detached = true;
  EXPECT_TRUE(key("end"));
  EXPECT_EQ(ed().ui.inspector.rule, 2u);
  EXPECT_EQ(ed().ui.scroll_requests.at("acl-inspect-rules"), 2u);
  with([&](auto& d, auto& cx) {
    inspector_row_click(d, kGen, EditorList::Groups, MemberList::Members, 1, group_row(1), cx);
  });
  ASSERT_EQ(ed().ui.inspector.group, 1u);
  // The member lists are read from the group selected in the inspector, not from the editor's own
  // selection.
  EXPECT_EQ(lookup_slot_text(ed(), EditorList::Members, MemberList::Inherited, 0)->text, "#10");
  // Stale identity: nothing.
  with([&](auto& d, auto& cx) {
    inspector_row_click(d, kGen, EditorList::Groups, MemberList::Members, 0, group_row(1), cx);
  });
  EXPECT_EQ(ed().ui.inspector.group, 1u);
  // Editing does nothing while detached.
  const admin::AclDraft before = draft();
  with([&](auto& d, auto& cx) { inherit_switch(d, kGen, true, cx); });
  EXPECT_EQ(draft(), before);
}

TEST_F(AclHandlers, GroupsAreCreatedWithTheirRefusalsAsStatus) {
  ed().ui.group_name_input = "  Team ";
  with([&](auto& d, auto&) { add_group_from_input(d, kGen); });
  // Blanks and case are ignored, so "  Team " is the existing "team".
  EXPECT_EQ(ed().model.status, "That group already exists. Select it to edit its local overrides.");
  ed().ui.group_name_input = "ops";
  with([&](auto& d, auto&) { add_group_from_input(d, kGen); });
  ASSERT_EQ(draft().groups.size(), 3u);
  EXPECT_EQ(ed().selected_group, draft().groups.back().row_id);
  // A bare word is a name and has to be resolved first, while "#5" below is an id and is added at
  // once.
  ed().ui.member_input = "five";
  with([&](auto& d, auto&) { add_group_member_from_input(d, kGen, *ed().selected_group, false); });
  EXPECT_EQ(ed().model.status, kResolveMemberFirst);
  ed().ui.member_input = "#5";
  with([&](auto& d, auto&) { add_group_member_from_input(d, kGen, *ed().selected_group, false); });
  EXPECT_EQ(draft().groups.back().add, (std::vector<std::uint32_t>{5}));
  // Names with "#" are shown as password groups, even with nothing after the sign; an empty name
  // shows as "@".
  EXPECT_EQ(group_display_name("#pw"), "Password holders (#pw)");
  EXPECT_EQ(group_display_name("#"), "Password holders (#)");
  EXPECT_EQ(group_display_name(""), "@");
  EXPECT_EQ(group_display_name("all"), "Everyone");
}

// An editor button through the shared three-way wiring: a click acts, the assistive
// technology's activation does not while a prompt lies above the editor.
TEST(AclEditorButtons, APromptAboveTheEditorBlocksTheActivationButNotTheClick) {
  desktop::view::testing::ViewHarness view([](const state::Desktop&, ui::Window& window, ui::App&,
                                              const ui::WeakEntity<state::Desktop>& weak) {
    return desktop::view::text_button(
        "acl-add-rule-3", "Add rule", window, weak,
        [](state::Desktop& d, ui::Window&, Cx&) { add_rule(d, kGen); });
  });
  const auto rules = [&] {
    const auto& dialog = *view.read().dialog;
    return std::get<state::dialog::ChannelPermissions>(dialog.kind)
        .editor->model.draft->rules.size();
  };
  view.update([](state::Desktop& d, Cx&) {
    client::client::ServerEntry entry;
    entry.id = "alpha";
    entry.generation = 7;
    entry.connection = client::client::ServerEntry::Connection::Connected;
    entry.own_session = 1;
    entry.users[1].session = 1;
    entry.users[1].stamp = 101;
    d.client.servers.push_back(std::move(entry));
    auto editor = std::make_unique<state::AclEditor>();
    editor->generation = kGen;
    editor->model.draft = admin::new_draft(three_rules());
    d.dialog = state::Dialog{desktop::testing::origin_for(d, "alpha"),
                             state::dialog::ChannelPermissions{5, std::move(editor)}};
    // The prompt is set in the state alone; the number of rules tells which of the two ways in
    // still runs `add_rule`.
    d.root_view.layers.prompt = "Save your changes?";
  });
  ASSERT_TRUE(view.focus("acl-add-rule-3"));
  view.activate_focused();
  EXPECT_EQ(rules(), 3u);
  ASSERT_TRUE(view.w().click("acl-add-rule-3"));
  view.settle();
  EXPECT_EQ(rules(), 4u);
}

}  // namespace
}  // namespace marvek::acl_editor
