/*
 * Tests how keys parse into subjects and what each choice does to a fixture Desktop: what it
 * changes, what it leaves alone and whether the refresh steps ran. AclChoices puts a counter in
 * place of the effect-summary call, so `summaries_` tells a choice that was turned away at once
 * from one that set nothing yet still refreshed. The counter and the view record live as long as
 * one test, so expected totals add up from call to call.
 */
#include "acl_handlers/choices.hpp"

#include <gtest/gtest.h>

#include "acl_handlers/cells.hpp"
#include "acl_handlers/editor_fixture.hpp"
#include "acl_handlers/operations.hpp"

namespace marvek::acl_editor {
namespace {

using namespace fixture;
namespace access = core::access;

// Person ids must fit 32 bits: 4294967295 parses, while 4294967296 gives none instead of wrapping
// round to 0. "group:all" stays a group that happens to be named "all" and does not become
// Everyone, and "All" shows that the match is case-sensitive.
TEST(SubjectKeys, ParseEveryoneGroupsAndPersonsOnly) {
  using S = std::optional<access::AclSubject>;
  struct Case {
    std::string_view key;
    S want;
  };
  for (const Case& c : {
           Case{"all", access::Everyone{}},
           Case{"group:team", access::Group{"team"}},
           Case{"group:all", access::Group{"all"}},
           Case{"person:42", access::Person{42}},
           Case{"person:+7", access::Person{7}},
           Case{"person:4294967295", access::Person{4294967295u}},
           Case{"person:4294967296", S{}},
           Case{"person:", S{}},
           Case{"person:+", S{}},
           Case{"person:-1", S{}},
           Case{"person:1x", S{}},
           Case{"group:", access::Group{""}},
           Case{"All", S{}},
           Case{"", S{}},
       }) {
    EXPECT_EQ(parse_subject_key(c.key), c.want) << c.key;
  }
}

// Carries the fixture's generation from the start, because view_for empties a record kept under
// another number and a default-made one has 0.
EditorView fresh_view() {
  EditorView view;
  view.editor = kGen;
  return view;
}

class AclChoices : public AclHandlers {
 protected:
  void SetUp() override {
    AclHandlers::SetUp();
    count_refreshes();
  }
  // The hook sits in the Desktop that open() builds, so a test that opens another Desktop has to
  // call this again to go on counting.
  void count_refreshes() {
    d().calls.recompute_effect_summary = [this](state::AclEditor&) { ++summaries_; };
  }
  // A failed ASSERT leaves only this helper, not the calling test, so the test would run on
  // without an outstanding request.
  void pend_query() {
    ASSERT_TRUE(admin::begin_request(ed().model, 99, admin::AclRequestMode::SaveCheck));
  }
  void choose_type(std::uint8_t mode) {
    with([&](auto& d, auto& cx) { on_access_type_chosen(d, kGen, mode, cx); });
  }
  void add_subject(std::string_view key) {
    with([&](auto& d, auto& cx) { on_subject_added(d, view_, kGen, key, cx); });
  }
  void check_subject(std::string_view key, std::uint64_t generation = kGen) {
    with([&](auto& d, auto& cx) { on_check_subject_chosen(d, view_, generation, key, cx); });
  }
  int summaries_ = 0;
  EditorView view_ = fresh_view();
};

TEST_F(AclChoices, ARefusedTypeIsAnErrorStatusAndTheSelectionGoesAllTheSame) {
  with([&](auto& d, auto&) { select_rule(d, kGen, 1); });
  const admin::AclDraft before = draft();
  choose_type(2);  // "Password" with an empty password field
  EXPECT_EQ(ed().model.status, "Type a password first.");
  EXPECT_TRUE(ed().model.status_is_error);
  EXPECT_EQ(draft(), before);
  EXPECT_FALSE(ed().selected_rule);
  EXPECT_FALSE(ed().changed);
  EXPECT_EQ(summaries_, 1);  // the refresh steps ran anyway

  // Set directly in the editor's own copy of the text; no text field takes part in these tests.
  ed().ui.password_input = "hunter2";
  choose_type(2);
  EXPECT_TRUE(admin::has_password_rule(draft()));
  EXPECT_EQ(admin::current_access_mode(draft()), admin::AccessMode::Password);
  EXPECT_TRUE(ed().changed);
  // The refusal is answered: it no longer stands beside the password.
  EXPECT_FALSE(ed().model.status_is_error);
  EXPECT_EQ(ed().model.status, "");
  choose_type(0);
  // The same for a password set with its own button after the refusal.
  ed().ui.password_input.clear();
  choose_type(2);
  // Makes sure the second refusal really stands, since otherwise the checks for a cleared status
  // below would pass without proving anything.
  ASSERT_TRUE(ed().model.status_is_error);
  ed().ui.password_input = "hunter3";
  with([&](auto& d, auto&) { apply_channel_password(d, kGen, 0); });
  EXPECT_TRUE(admin::has_password_rule(draft()));
  EXPECT_FALSE(ed().model.status_is_error);
  EXPECT_EQ(ed().model.status, "");
  with([&](auto& d, auto&) { apply_channel_password(d, kGen, 1); });
  choose_type(0);
  EXPECT_FALSE(admin::has_password_rule(draft()));
  EXPECT_EQ(admin::current_access_mode(draft()), admin::AccessMode::Open);
}

TEST_F(AclChoices, TypesWaitForOutstandingRequestsAndStaleChoicesDoNothing) {
  const admin::AclDraft before = draft();
  ed().model.expected = admin::AclSnapshot{};  // the draft's own update is on its way
  with([&](auto& d, auto&) { select_rule(d, kGen, 0); });
  choose_type(1);
  EXPECT_EQ(draft(), before);
  EXPECT_TRUE(ed().selected_rule);  // nothing was set, so the selection stays
  EXPECT_EQ(summaries_, 1);         // but the refresh steps ran
  ed().model.expected.reset();

  // Unlike the awaited update above, an outstanding query stops the choice before the refresh
  // steps, so the count stays at 1 to the end.
  pend_query();
  choose_type(1);
  with([&](auto& d, auto& cx) { on_access_type_chosen(d, kGen + 1, 1, cx); });
  ed().detached = true;
  choose_type(1);
  EXPECT_EQ(draft(), before);
  EXPECT_EQ(summaries_, 1);
}

TEST_F(AclChoices, SubjectsAreAddedOnceAndTheFieldClearsWhileTheEditorIsCurrent) {
  // Seven choices leave four subjects, in order of first addition: "person:+7" and "person:7" are
  // both Person 7, while "group:team" and "group:Team" differ by case.
  for (std::string_view key :
       {"group:team", "person:+7", "group:team", "person:7", "all", "all", "group:Team"}) {
    view_.add_subject_input = "te";
    add_subject(key);
    EXPECT_TRUE(view_.add_subject_input.empty()) << key;
  }
  EXPECT_EQ(view_.subjects,
            (std::vector<access::AclSubject>{access::Group{"team"}, access::Person{7},
                                             access::Everyone{}, access::Group{"Team"}}));
  // One refresh for each of the seven choices, the three duplicates included.
  EXPECT_EQ(summaries_, 7);

  view_.add_subject_input = "xyz";
  add_subject("nonsense");  // nothing added, but refreshed and cleared
  EXPECT_EQ(view_.subjects.size(), 4u);
  EXPECT_EQ(summaries_, 8);
  EXPECT_TRUE(view_.add_subject_input.empty());

  // The connection changed: the choice does nothing and the field keeps its text.
  d().client.servers[0].generation = 8;
  // The dialog's origin was taken while the server had generation 7, so at 8 the editor no longer
  // counts as current although its own generation still matches.
  view_.add_subject_input = "bob";
  add_subject("person:3");
  EXPECT_EQ(view_.subjects.size(), 4u);
  EXPECT_EQ(view_.add_subject_input, "bob");
  EXPECT_EQ(summaries_, 8);
}

TEST_F(AclChoices, WithAQueryOutstandingOnlyTheAccessCheckChoiceWorks) {
  pend_query();
  const admin::AclDraft before = draft();
  choose_type(1);
  view_.add_subject_input = "te";
  add_subject("group:team");
  EXPECT_EQ(draft(), before);
  EXPECT_TRUE(view_.subjects.empty());
  EXPECT_TRUE(view_.add_subject_input.empty());  // still current: the field clears

  check_subject("person:9");
  EXPECT_EQ(view_.check_subject, access::AclSubject{access::Person{9}});
  EXPECT_TRUE(view_.check_access_changed);
  view_.check_access_changed = false;
  // A key that does not parse clears the earlier subject instead of keeping it, and the flag is
  // raised so that the check is recomputed without one.
  check_subject("bogus");
  EXPECT_FALSE(view_.check_subject);
  EXPECT_TRUE(view_.check_access_changed);

  view_.check_access_changed = false;
  check_subject("all", kGen + 1);
  EXPECT_FALSE(view_.check_access_changed);
}

}  // namespace
}  // namespace marvek::acl_editor
