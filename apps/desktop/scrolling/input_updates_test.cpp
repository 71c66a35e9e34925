/*
 * Drives one headless text field through the input helpers in sequence, where later checks build
 * on the text and the enabled state left by earlier calls.
 */
#include "scrolling/input_updates.hpp"

#include <gtest/gtest.h>

#include "ui/headless.hpp"

namespace marvek::desktop::scrolling {
namespace {

TEST(InputUpdates, TextCaretSelectionAndDisabling) {
  ui::HeadlessApp h;
  const InputEntity input = h.app().new_entity<ui::kit::TextField>(
      [](ui::Context<ui::kit::TextField>& cx) { return ui::kit::TextField(cx, {}); });
  // Reads through the entity on each call, so an expectation sees the field as the latest update
  // left it.
  const auto field = [&]() -> const ui::kit::TextField& { return input.read(h.app()); };
  input_set_text_restart_caret(input, "edited text", h.app());
  EXPECT_EQ(field().text(), "edited text");
  input_set_text(input, "draft", h.app());
  EXPECT_EQ(field().text(), "draft");
  input_restart_caret(input, h.app());
  input_focus_search(input, h.app());
  // The selection covers "draft", from 0 to its length of 5.
  EXPECT_EQ(field().model().anchor(), 0u);
  EXPECT_EQ(field().model().head(), 5u);
  EXPECT_TRUE(input_disable(input, h.app()));
  EXPECT_FALSE(field().enabled());
  EXPECT_FALSE(input_disable(input, h.app()));  // already disabled: no change
  EXPECT_FALSE(input_disable(InputEntity{}, h.app()));
}

}  // namespace
}  // namespace marvek::desktop::scrolling
