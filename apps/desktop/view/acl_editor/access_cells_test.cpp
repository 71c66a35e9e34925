/*
 * Pins the state, wording and jump targets of access table cells against hand-built channel lists,
 * without a server connection. Builders make the server and the list snapshots; a test turns a
 * snapshot into a draft, evaluates a subject in channel 5 and gives the result to `cell_state`
 * along with the row's own entry. One test instead compares the shared tree of `TableEvaluator`
 * with a tree built for one subject alone. Parent lists are optional throughout: without them the
 * draft alone is evaluated, with them the ancestors' rules count too.
 */
#include "view/acl_editor/access_cells.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "acl_handlers/cells.hpp"

namespace marvek::acl_editor {
namespace {

namespace access = core::access;
namespace admin = core::admin;

// The titles matter as much as the ids: explanations ("in Root") and link labels ("Show in Root")
// are compared literally, so renaming a channel here breaks the expected texts.
client::client::ServerEntry named_server() {
  client::client::ServerEntry server;
  for (const auto& [id, title] : {std::pair<std::uint32_t, const char*>{0, "Root"}, {5, "Lobby"}}) {
    client::client::ConversationRecord channel;
    channel.target = client::client::ConversationTarget::channel(id);
    channel.title = title;
    server.conversations.push_back(channel);
  }
  server.registered_users = std::vector<session::proto::User>{{9, "nine", {}, {}}};
  return server;
}

// Builds one channel's list. `inherit` decides whether rules marked inherited in that list count:
// the last two cases of the table differ in this flag alone, and the same 0x30 grant gives "Yes"
// with it and "No" without it.
admin::AclSnapshot list(std::uint32_t channel, std::vector<admin::AclRule> rules,
                        std::vector<admin::AclGroup> groups = {}, bool inherit = true) {
  admin::AclSnapshot acl;
  acl.channel_id = channel;
  acl.acls = std::move(rules);
  acl.groups = std::move(groups);
  acl.inherit_acls = inherit;
  return acl;
}

// Used in failure messages only, to tell which row differed. A subject that is neither a group nor
// a person prints as "all".
std::string key_of_row(const access::AclSubject& subject) {
  if (const auto* group = std::get_if<access::Group>(&subject)) return "@" + group->name;
  if (const auto* person = std::get_if<access::Person>(&subject)) {
    return "#" + std::to_string(person->user_id);
  }
  return "all";
}

// Works on a copy and returns it, so a rule can be marked in the middle of an initializer list.
// Evaluated without parent lists, such a rule stands for one set higher up, and the explanation
// then says "in a parent channel" because no channel is known.
admin::AclRule inherited(admin::AclRule rule) {
  rule.inherited = true;
  return rule;
}

// The cases fill this by position, so a new or moved field shifts the values of the whole table.
// An empty `parents` means the draft is evaluated alone.
struct AccessCase {
  const char* name;
  admin::AclSnapshot draft;
  std::optional<parents::ParentLists> parents;
  access::AclSubject row;
  // Passed to `cell_state` as given, not derived from the draft. The case "the row's own rule" has
  // a 0x200 grant in the list but 0/0 here, so its text names "this row" as the source and still
  // offers "Click to set it here".
  std::uint32_t allow = 0, deny = 0;  // the row's own entry
  std::size_t column = 0;
  std::string text;         // the short state
  std::string explanation;  // the cell's help
  std::vector<NavigationTarget> targets;
};

// The channel Lobby (5) under Root (0); each case is one cell of one row.
TEST(AccessCells, EachCellShowsTheEvaluatedStateAndWhatDecidedIt) {
  // Denying 0x2 (Traverse) in Root shuts the channels below. Even the admin row that is granted
  // 0x4C1 in the Lobby itself ends with "No", though its cell still counts as set here.
  const parents::ParentLists no_traverse = {{0, list(0, {admin::group_rule("all", 0, 0x2)})}};
  const parents::ParentLists crew_moderates = {
      {0, list(0, {admin::group_rule("crew", 0x30, 0)}, {admin::AclGroup{"crew", {}, {}, {}}})}};
  const admin::AclSnapshot empty = list(5, {});
  // The Speak/Whisper column needs both 0x8 and 0x100. One is allowed and the other denied, so the
  // column has one bit of two and reads "Partly".
  const admin::AclSnapshot speak_not_whisper = list(5, {admin::group_rule("all", 0x8, 0x100)});
  // The rule order matters: everyone loses 0x108 first, then registered users get it back. An
  // undefined group such as "ghost" is evaluated as a registered user, so it speaks, while plain
  // Everyone does not. The 0x30 grant to "other" must not leak into "ghost".
  const admin::AclSnapshot registered_speak =
      list(5, {admin::group_rule("all", 0, 0x108), admin::group_rule("auth", 0x108, 0),
               admin::group_rule("other", 0x30, 0)});
  // Starts with a space because it is appended to a finished sentence. It belongs only to cases
  // that also expect a target.
  const std::string hint = " Right-click to show where it is set.";
  // Example, "several sources are joined": the list grants everyone 0x40, and column 4 also covers
  // Write ACL, Link channel and Make temporary. Make channel comes from the Everyone row and the
  // other three stay at the default, so the state is "Partly" and both sources are named, the
  // default first because Write ACL is the lowest bit.
  const AccessCase cases[] = {
      {"everyone by default joins",
       empty,
       {},
       access::Everyone{},
       0,
       0,
       0,
       "Yes",
       "Allowed by Mumble's default. Click to set it here.",
       {}},
      {"everyone by default speaks",
       empty,
       {},
       access::Everyone{},
       0,
       0,
       1,
       "Yes",
       "Allowed by Mumble's default. Click to set it here.",
       {}},
      {"everyone by default chats",
       empty,
       {},
       access::Everyone{},
       0,
       0,
       2,
       "Yes",
       "Allowed by Mumble's default. Click to set it here.",
       {}},
      {"everyone by default does not moderate",
       empty,
       {},
       access::Everyone{},
       0,
       0,
       3,
       "No",
       "Not allowed by Mumble's default. Click to set it here.",
       {}},
      {"everyone by default does not manage",
       empty,
       {},
       access::Everyone{},
       0,
       0,
       4,
       "No",
       "Not allowed by Mumble's default. Click to set it here.",
       {}},
      {"SuperUser may not speak",
       registered_speak,
       {},
       access::Person{0},
       0,
       0,
       1,
       "No",
       "Not allowed by SuperUser. Click to set it here.",
       {}},
      {"SuperUser manages",
       registered_speak,
       {},
       access::Person{0},
       0,
       0,
       4,
       "Yes",
       "Allowed by SuperUser. Click to set it here.",
       {}},
      {"a parent closes the way",
       empty,
       no_traverse,
       access::Everyone{},
       0,
       0,
       0,
       "No",
       "Not allowed by Traverse denied in Root. Click to set it here.",
       {}},
      {"a parent closes the way before the row's own Write ACL",
       list(5, {admin::group_rule("admin", 0x4C1, 0)}),
       no_traverse,
       access::Group{"admin"},
       0x4C1,
       0,
       4,
       "No",
       "Not allowed, set here. Click to change it.",
       {}},
      {"a registered representative of an undefined group",
       registered_speak,
       {},
       access::Group{"ghost"},
       0,
       0,
       1,
       "Yes",
       "Allowed by the Registered users row. Click to set it here.",
       {}},
      {"an undefined group is in no other group",
       registered_speak,
       {},
       access::Group{"ghost"},
       0,
       0,
       3,
       "No",
       "Not allowed by Mumble's default. Click to set it here.",
       {}},
      {"everyone's own denial",
       registered_speak,
       {},
       access::Everyone{},
       0,
       0x108,
       1,
       "No",
       "Not allowed, set here. Click to change it.",
       {}},
      {"partly set here and partly allowed",
       speak_not_whisper,
       {},
       access::Everyone{},
       0x8,
       0x100,
       1,
       "Partly",
       "Partly allowed, set here. Allows Speak; not Whisper. Click to change it.",
       {}},
      {"partly allowed by another row",
       speak_not_whisper,
       {},
       access::Group{"x"},
       0,
       0,
       1,
       "Partly",
       "Partly allowed by the Everyone row. Allows Speak; not Whisper. Click to set it here.",
       {}},
      {"several sources are joined",
       list(5, {admin::group_rule("all", 0x40, 0)}),
       {},
       access::Group{"x"},
       0,
       0,
       4,
       "Partly",
       "Partly allowed by Mumble's default and the Everyone row. Allows Make channel; not Write "
       "ACL, Link channel, Make temporary. Click to set it here.",
       {}},
      {"the row's own rule",
       list(5, {admin::user_rule(9, 0x200, 0)}),
       {},
       access::Person{9},
       0,
       0,
       2,
       "Yes",
       "Allowed by this row. Click to set it here.",
       {}},
      {"a parent's group row",
       empty,
       crew_moderates,
       access::Group{"crew"},
       0,
       0,
       3,
       "Yes",
       "Allowed by the @crew row in Root. Click to set it here." + hint,
       {{access::Group{"crew"}, 0, "Show in Root"}}},
      {"a parent's row for a cell set here",
       list(5, {admin::group_rule("crew", 0x10, 0)}),
       crew_moderates,
       access::Group{"crew"},
       0x10,
       0,
       3,
       "Yes",
       "Allowed, set here. Click to change it.",
       {}},
      {"an inherited row while the draft inherits",
       list(5, {inherited(admin::group_rule("crew", 0x30, 0))}),
       {},
       access::Group{"crew"},
       0,
       0,
       3,
       "Yes",
       "Allowed by a @crew rule in a parent channel. Click to set it here.",
       {}},
      {"an inherited row while the draft does not inherit",
       list(5, {inherited(admin::group_rule("crew", 0x30, 0))}, {}, false),
       {},
       access::Group{"crew"},
       0,
       0,
       3,
       "No",
       "Not allowed by Mumble's default. Click to set it here.",
       {}},
  };
  const client::client::ServerEntry server = named_server();
  for (const AccessCase& c : cases) {
    const admin::AclDraft draft = admin::new_draft(c.draft);
    // An empty optional must become a null pointer, since null is what selects the draft-only
    // evaluation. The pointer goes into the case itself, which outlives the call.
    const RowEvaluation row = evaluate_row(draft, 5, c.row, c.parents ? &*c.parents : nullptr);
    // The temporary `AccountNames` ends with this statement. That is enough because `CellState`
    // owns its texts as strings.
    const CellState cell =
        cell_state(row, server, AccountNames(server), c.row, "Row", c.allow, c.deny, c.column);
    EXPECT_EQ(short_state(cell.effective), c.text) << c.name;
    EXPECT_EQ(cell.explanation, c.explanation) << c.name;
    // Cases without a target check this too: a cell set in the row itself offers no jump, even
    // where a parent also sets the column.
    EXPECT_EQ(cell.targets, c.targets) << c.name;
  }
}

// The rows of one table share one tree, each group row putting its probe in and taking it out:
// in any order, each row evaluates as over a tree built for it alone.
TEST(AccessCells, TheRowsOfOneTableEvaluateAsEachAlone) {
  // The root defines "crew" with member 3 and "mods" with member 4, so the draft's own "crew" and
  // its rule for "mods" meet definitions from above in the second pass.
  const parents::ParentLists chain = {
      {0, list(0, {admin::group_rule("crew", 0x8, 0), admin::group_rule("all", 0, 0x100)},
               {admin::AclGroup{"crew", {3}, {}, {}}, admin::AclGroup{"mods", {4}, {}, {}}})}};
  // The mix covers the ways a subject can relate to a group: "mods" has a rule but no definition
  // here, "new" has a definition but no rule, and "gone" is defined neither here nor in the root.
  // Account 7 is in "crew" only through this draft.
  const admin::AclDraft draft = admin::new_draft(
      list(5,
           {admin::group_rule("mods", 0x100, 0), admin::user_rule(3, 0, 0x8),
            admin::group_rule("crew", 0x200, 0), inherited(admin::group_rule("all", 0x4, 0)),
       admin::group_rule("gone", 0x40, 0)},
           {admin::AclGroup{"crew", {3, 7}, {}, {}}, admin::AclGroup{"new", {}, {8}, {}}}));
  // The order is part of the check. "crew" comes twice with other rows between, and persons follow
  // groups, so a probe left behind by one group row would show up in a later row's result.
  const std::vector<access::AclSubject> rows = {
      access::Group{"crew"}, access::Everyone{},    access::Group{"new"},  access::Group{"crew"},
      access::Person{3},     access::Group{"gone"}, access::Group{"mods"}, access::Person{7}};
  // The cast gives both list elements the same pointer type; a bare `nullptr` next to `&chain`
  // would not deduce. The first pass is the draft alone, the second includes the root.
  for (const parents::ParentLists* parents :
       {static_cast<const parents::ParentLists*>(nullptr), &chain}) {
    // Must stay outside the inner loop: the eight rows have to share this one tree, or nothing
    // shared is tested.
    TableEvaluator table(draft, 5, parents);
    for (const access::AclSubject& subject : rows) {
      // The reference result: a fresh tree with this subject passed in, chosen by the same null
      // rule as the evaluator's.
      const PermissionTree alone =
          parents != nullptr
              ? parents::permission_tree(*parents, admin::snapshot_rules(draft), nullptr, subject)
              : draft_tree(draft, 5, subject);
      PermissionSlots slots{};
      // Returns the granted bits and fills `slots` with the source of each permission.
      const std::uint32_t bits = access_row(alone, representative(subject, 5), 5, slots);
      const RowEvaluation row = table.evaluate(subject);
      EXPECT_EQ(row.bits, bits) << key_of_row(subject) << (parents ? " with parents" : "");
      // Equal bits are not enough. A bit can be granted by the wrong rule and still match, which
      // would only show as a wrong explanation in the cell.
      EXPECT_EQ(row.slots, slots) << key_of_row(subject) << (parents ? " with parents" : "");
    }
  }
}

TEST(AccessCells, TheLabelNamesRowColumnStateAndWhetherTheRowSetsIt) {
  const admin::AclDraft draft = admin::new_draft(list(5, {admin::group_rule("all", 0x8, 0x100)}));
  const RowEvaluation row = evaluate_row(draft, 5, access::Everyone{}, nullptr);
  const client::client::ServerEntry server = named_server();
  EXPECT_EQ(
      cell_state(row, server, AccountNames(server), access::Everyone{}, "Everyone", 0x8, 0x100, 1)
          .label,
      "Everyone · Speak: Partly, set here");
  // The same row and entry in another column: 0x8 and 0x100 lie outside the moderate mask, so the
  // cell counts as not set here although the row has an entry.
  EXPECT_EQ(
      cell_state(row, server, AccountNames(server), access::Everyone{}, "Everyone", 0x8, 0x100, 3)
          .label,
      "Everyone · Moderate: No, not set here");
}

// A Speak/Whisper cell set by two rows of parent channels goes to each channel once, in the
// order of the bits.
TEST(AccessCells, TargetsAreOnePerParentChannel) {
  // Speak (0x8) is granted to registered users in Root and then denied to everyone in Games, so
  // Games decides it. Whisper (0x100) is decided by the Everyone row in Root. The overridden
  // registered users' row must not appear.
  const parents::ParentLists chain = {
      {0, list(0, {admin::group_rule("all", 0x100, 0), admin::group_rule("auth", 0x8, 0)})},
      {2, list(2, {admin::group_rule("all", 0, 0x8)})}};
  client::client::ServerEntry server = named_server();
  client::client::ConversationRecord games;
  games.target = client::client::ConversationTarget::channel(2);
  games.title = "Games";
  games.parent = 0;
  server.conversations.push_back(games);
  // The edited list is empty, so whatever decides a bit lies in a parent channel.
  const admin::AclDraft draft = admin::new_draft(list(5, {}));
  const RowEvaluation row = evaluate_row(draft, 5, access::Group{"x"}, &chain);
  const CellState cell =
      cell_state(row, server, AccountNames(server), access::Group{"x"}, "@x", 0, 0, 1);
  EXPECT_EQ(cell.explanation,
            "Partly allowed by the Everyone row in Games and the Everyone row in Root. Allows "
            "Whisper; not Speak. Click to set it here. Right-click to show where it is set.");
  // Games precedes Root although it is deeper, because Speak is the lower bit.
  EXPECT_EQ(cell.targets, (std::vector<NavigationTarget>{{access::Everyone{}, 2, "Show in Games"},
                                                         {access::Everyone{}, 0, "Show in Root"}}));
}

}  // namespace
}  // namespace marvek::acl_editor
