/*
 * Drives the services an App offers, and two kinds of window callback, through a HeadlessApp whose
 * platform keeps everything in memory. The tests issue a request, play the desktop's or the user's
 * part through h.platform() or the headless window, and then check what came back. Tasks move on
 * only when run_until_parked is called, so the order of answers, background runs and these calls
 * is part of what is tested.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/headless.hpp"
#include "ui/ui.hpp"

namespace marvek::ui {
namespace {

using ::testing::ElementsAre;

// A root view whose content is whatever function the test passes in, so that a test needs no view
// type of its own.
struct Scene {
  std::function<AnyElement(Window&, Context<Scene>&)> build;
  AnyElement render(Window& w, Context<Scene>& cx) { return build(w, cx); }
};

// The function is moved into the Scene from inside the callback, so the callback can serve one
// window only. Whatever the function captures by reference must outlive the window.
HeadlessWindow open(HeadlessApp& h, std::function<AnyElement(Window&, Context<Scene>&)> build) {
  return h.open_window<Scene>({400, 300}, [&](Window&, App& app) {
    return app.new_entity<Scene>([&](Context<Scene>&) { return Scene{std::move(build)}; });
  });
}

TEST(Platform, ClipboardAndPrimarySelectionAreKeptApart) {
  HeadlessApp h;
  App& app = h.app();
  EXPECT_FALSE(app.read_from_clipboard().has_value());
  app.write_to_clipboard(ClipboardItem::plain("copied"));
  app.write_to_primary("selected");
  EXPECT_EQ(app.read_from_clipboard(), ClipboardItem::plain("copied"));
  EXPECT_EQ(app.read_from_primary(), "selected");
  // Writing replaces the whole item rather than merging into it: the earlier text is gone once the
  // image is there, while the primary selection keeps its value.
  app.write_to_clipboard(ClipboardItem::image({0x89, 'P', 'N', 'G'}));
  EXPECT_EQ(app.read_from_clipboard()->png, (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'}));
  EXPECT_FALSE(app.read_from_clipboard()->text.has_value());
  EXPECT_EQ(app.read_from_primary(), "selected");

  app.open_url("https://example.org/a");
  EXPECT_THAT(h.platform().opened_urls(), ElementsAre("https://example.org/a"));
}

TEST(Platform, PickerAnswersReachTheirTaskAndADroppedPickerGivesNoAnswer) {
  HeadlessApp h;
  App& app = h.app();
  // An inner nullopt stands for a picker that went away unanswered, which an empty list could not
  // be told apart from a cancel.
  std::vector<std::optional<std::vector<std::filesystem::path>>> answers;
  auto ask = [&] {
    // The picker is opened while the capture is initialised, that is when ask() runs, and the task
    // only waits on the receiver. The options read: label "Attach", files, no directories,
    // multiple choice.
    return app.spawn([&, receiver = app.prompt_for_paths({"Attach", true, false, true})](
                         AsyncApp) mutable -> Task<void> {
      std::optional<PickedPaths> picked = co_await receiver;
      answers.push_back(picked ? std::optional(picked->paths) : std::nullopt);
    });
  };
  Task<void> first = ask();
  Task<void> second = ask();
  h.run_until_parked();
  ASSERT_EQ(h.platform().open_prompts().size(), 2u);
  EXPECT_EQ(h.platform().open_prompts()[0].options.prompt, "Attach");
  EXPECT_TRUE(answers.empty());

  // The answer goes to the oldest waiting picker, the first. That one no longer waits, so the drop
  // that follows hits the second.
  ASSERT_TRUE(h.platform().answer_open_prompt({"/tmp/a.png", "/tmp/b.png"}));
  ASSERT_TRUE(h.platform().drop_open_prompt());
  h.run_until_parked();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], (std::vector<std::filesystem::path>{"/tmp/a.png", "/tmp/b.png"}));
  EXPECT_EQ(answers[1], std::nullopt);
  // Both entries are still listed but neither has a sender left, so there is nothing to answer.
  EXPECT_FALSE(h.platform().answer_open_prompt({}));

  std::optional<PickedPath> saved;
  Task<void> save = app.spawn([&, r = app.prompt_for_new_path({"/tmp", "image.png"})](
                                  AsyncApp) mutable -> Task<void> { saved = co_await r; });
  h.run_until_parked();
  EXPECT_EQ(h.platform().save_prompts().at(0).options.suggested_name, "image.png");
  ASSERT_TRUE(h.platform().answer_save_prompt(std::nullopt));  // the user cancelled
  h.run_until_parked();
  // A cancel is still an answer: the outer optional is filled and only the path inside is missing.
  ASSERT_TRUE(saved.has_value());
  EXPECT_FALSE(saved->path.has_value());
}

struct Theme {
  int hue = 0;
};

TEST(Platform, GlobalsAreKeyedByType) {
  HeadlessApp h;
  App& app = h.app();
  EXPECT_FALSE(app.has_global<Theme>());
  EXPECT_EQ(app.try_global<Theme>(), nullptr);
  // Creates the missing Theme and returns a reference to the stored one, so the change to hue is
  // seen by the next read.
  app.global_or_default<Theme>().hue = 3;
  EXPECT_EQ(app.global<Theme>().hue, 3);
  app.set_global(Theme{7});
  // A global of another type gets its own entry and leaves Theme at 7.
  app.set_global(std::string("other"));
  EXPECT_EQ(app.global<Theme>().hue, 7);
  EXPECT_EQ(app.global<std::string>(), "other");
  app.remove_global<Theme>();
  EXPECT_FALSE(app.has_global<Theme>());
}

TEST(Platform, BackgroundWorkReturnsItsResultOnTheUiExecutor) {
  HeadlessApp h;
  Task<std::optional<int>> t = h.app().background_spawn([] { return 6 * 7; });
  h.run_until_parked();
  // Running the UI tasks does not touch the background queue, so the result cannot be there yet.
  EXPECT_FALSE(t.done());
  EXPECT_EQ(h.platform().background_executor().run_pending(), 1u);
  // The work has run, but the waiting task needs another turn of the UI executor to take up the
  // result.
  h.run_until_parked();
  ASSERT_TRUE(t.done());
  EXPECT_EQ(t.get(), 42);
}

TEST(Platform, ActivationAndAppearanceChangesReachSubscribers) {
  HeadlessApp h;
  HeadlessWindow w = open(h, [](Window&, Context<Scene>&) { return AnyElement(div()); });
  std::vector<std::string> seen;
  Subscription a = w.window().observe_activation(
      [&](Window& win, App&) { seen.push_back(win.is_active() ? "active" : "inactive"); });
  Subscription b = w.window().observe_appearance([&](Window& win, App&) {
    seen.push_back(win.appearance() == WindowAppearance::Dark ? "dark" : "light");
  });
  w.set_active(true);
  w.set_active(true);  // no change, no call
  w.set_appearance(WindowAppearance::Dark);
  w.set_active(false);
  // Assigning an empty Subscription releases the old one and ends its observer, which is why the
  // change to Light leaves no entry.
  b = Subscription();
  w.set_appearance(WindowAppearance::Light);
  EXPECT_THAT(seen, ElementsAre("active", "dark", "inactive"));
}

TEST(Platform, WindowPointerMovesSeeTheHeldButtonsWhateverIsUnderThePointer) {
  HeadlessApp h;
  std::vector<std::pair<float, bool>> moves;
  HeadlessWindow w = open(h, [&](Window& win, Context<Scene>&) {
    // Registered on the window rather than on an element, so the covering element's
    // stop_propagation must not keep moves from it.
    win.on_pointer_move([&](const MouseMoveEvent& e, MouseButtons held, Window&, App&) {
      moves.emplace_back(e.position.x, held.contains(MouseButton::Left));
    });
    // A blocking element that stops every move it gets.
    return AnyElement(div().id("cover").size_full().on_mouse_move(
        [](const MouseMoveEvent&, Window& win, App&) { win.stop_propagation(); }));
  });
  w.mouse_down({10, 10});
  w.mouse_move({20, 10}, true);
  w.mouse_up({20, 10});
  w.mouse_move({30, 10});
  // Only the two moves are listed, not the press or release: at x 20 the left button is down, at x
  // 30 it has been released.
  EXPECT_THAT(moves, ElementsAre(std::pair{20.0f, true}, std::pair{30.0f, false}));
}

}  // namespace
}  // namespace marvek::ui
