/*
 * Drives one picker through focus, typing, Enter and blur, and checks its cursor, flags and query
 * after the events. The steps build on each other: options, cursor and the list of picked values
 * carry over from one to the next.
 */
#include "acl_handlers/picker.hpp"

#include <gtest/gtest.h>

namespace marvek::acl_editor {
namespace {

TEST(EditorPicker, TypingResetsTheCursorAndEnterPicksOnlyAnExistingOption) {
  std::vector<std::string> picked;
  EditorPicker picker;
  picker.options = {{"Everyone", "all"}, {"@team", "team"}};
  picker.on_pick = [&](const desktop::handlers::PickerOption& o) { picked.push_back(o.value); };
  picker.query = "te";
  ASSERT_TRUE(picker_event(picker, PickerEvent::Focused));
  EXPECT_TRUE(picker.open);
  EXPECT_FALSE(picker.filtering);
  EXPECT_EQ(picker.caret, 2u);
  picker.cursor = 1;
  picker.query = "tea";
  picker_event(picker, PickerEvent::TextChanged);
  EXPECT_EQ(picker.cursor, 0u);
  EXPECT_TRUE(picker.filtering);
  EXPECT_TRUE(picker.scroll_to_top);

  // Enter takes the option under the cursor, here index 1: the callback gets its value "team",
  // while its label "@team" replaces the typed "tea" in the query.
  picker.cursor = 1;
  picker_event(picker, PickerEvent::Enter);
  EXPECT_EQ(picked, (std::vector<std::string>{"team"}));
  EXPECT_EQ(picker.query, "@team");
  EXPECT_FALSE(picker.open || picker.filtering);

  picker.options.clear();
  picker.cursor = 0;
  picker_event(picker, PickerEvent::Enter);
  EXPECT_EQ(picked.size(), 1u);
  picker_event(picker, PickerEvent::Blurred);
  EXPECT_FALSE(picker.open);

  // An event from inside the pick callback finds the picker borrowed.
  picker.options = {{"Everyone", "all"}};
  picker.on_pick = [&](const desktop::handlers::PickerOption&) {
    EXPECT_FALSE(picker_event(picker, PickerEvent::Blurred));
  };
  EXPECT_TRUE(picker_event(picker, PickerEvent::Enter));
}

}  // namespace
}  // namespace marvek::acl_editor
