/*
 * Checks the wording of the speak question on its own, then the drawn frame in a test Desktop, up
 * to Cancel taking both the prompt and the frame away.
 */
#include "view/menus/speak_dialog.hpp"

#include <gtest/gtest.h>

#include "view/root/test_desktop.hpp"

namespace marvek::desktop::menus {
namespace {

using view::testing::TestDesktop;

// Fills in just the two fields the sentence is made from; the rest of the prompt keeps its
// defaults.
voice::SpeakPrompt question(std::vector<std::string> others) {
  voice::SpeakPrompt p;
  p.server_name = "Alpha";
  p.other_names = std::move(others);
  return p;
}

TEST(SpeakDialog, DetailNamesTheTargetAndTheOthers) {
  EXPECT_EQ(speak_detail_text(question({"Beta"})),
            "Enable your microphone for Alpha and Beta, or only for Alpha.");
  EXPECT_EQ(speak_detail_text(question({"Beta", "Gamma", "Delta"})),
            "Enable your microphone for Alpha and Beta and Gamma and Delta, or only for Alpha.");
}

TEST(SpeakDialog, TheFrameShowsTheQuestionAndCancelDropsIt) {
  TestDesktop t;
  t.update([](state::Desktop& d, auto&) {
    // Setting the prompt is enough to bring the frame up; no opener is called.
    d.speak_prompt = question({"Beta"});
  });
  t.settle();
  EXPECT_EQ(t.w().text("speak-detail"),
            "Enable your microphone for Alpha and Beta, or only for Alpha.");
  EXPECT_EQ(t.w().text("speak-only-here"), "Only on Alpha");
  EXPECT_EQ(t.w().text("speak-both"), "Speak on both");
  ASSERT_TRUE(t.w().click("speak-cancel"));
  t.settle();
  // The state and the drawn frame are checked separately, as the frame has to follow the dropped
  // prompt.
  EXPECT_FALSE(t.read().speak_prompt);
  EXPECT_FALSE(t.w().find("speak-dialog"));
}

}  // namespace
}  // namespace marvek::desktop::menus
