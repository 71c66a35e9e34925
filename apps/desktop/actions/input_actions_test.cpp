/*
 * Checks the small input and window handlers against real state in a headless app. The quit and
 * reveal tests call their functions directly, while the InputHandlers tests go through the
 * fixture, whose run and notifies hand a handler the Desktop and its context. Results are read
 * back from that Desktop, from the window's pending reveal or from the search's request id.
 */
#include "actions/input_actions.hpp"

#include <gtest/gtest.h>

#include "actions/action_fixture.hpp"
#include "search/records.hpp"
#include "servers/server_dialog.hpp"
#include "ui/kit/kit.hpp"

namespace marvek::desktop::actions {
namespace {

// A root view with nothing in it to focus, for tests that need a window but not its content.
struct Blank {
  ui::AnyElement render(ui::Window&, ui::Context<Blank>&) { return ui::div("blank").size_full(); }
};

TEST(QuitWhenNoWindows, OnlyTheLastWindowQuits) {
  // Pairs the number of windows still open with the expected number of quit calls.
  for (auto [open, quits] :
       {std::pair{std::size_t{0}, 1}, {std::size_t{1}, 0}, {std::size_t{2}, 0}}) {
    int quit = 0;
    main::quit_when_no_windows(open, [&] { ++quit; });
    EXPECT_EQ(quit, quits) << open;
  }
}

TEST(RevealControl, OnlyAFocusedControlWithARequestAsksToScrollAndTheRequestIsTakenEachTime) {
  ui::HeadlessApp h;
  ui::HeadlessWindow w = h.open_window<Blank>({400, 300}, [](ui::Window&, ui::App& app) {
    return app.new_entity<Blank>([](auto&) { return Blank{}; });
  });
  ui::FocusHandle mine = h.app().focus_handle();
  ui::FocusHandle other = h.app().focus_handle();
  ui::Window& window = w.window();
  const ui::Bounds bounds{{10, 20}, {100, 30}};
  layout::RevealRequest control{std::make_shared<std::uint8_t>(1), mine.id(), "menu-row", 4};

  // The request is pending but the focus is elsewhere: the flag must drop to 0 with no reveal left
  // on the window.
  window.focus(other);
  layout::reveal_control(control, bounds, window);
  EXPECT_EQ(*control.requested, 0);
  EXPECT_FALSE(window.take_focus_reveal());

  window.focus(mine);
  layout::reveal_control(control, bounds, window);  // the request is gone already
  EXPECT_FALSE(window.take_focus_reveal());

  *control.requested = 1;
  layout::reveal_control(control, bounds, window);
  EXPECT_EQ(*control.requested, 0);
  // Taken once into a local, because the checks below need the value and taking it is what hands
  // it over.
  const auto reveal = window.take_focus_reveal();
  ASSERT_TRUE(reveal);
  // Bounds of 100x30 at 10,20 with margin 4 give 10 - 4 = 6, 20 - 4 = 16, 100 + 8 = 108 and 30 + 8
  // = 38.
  EXPECT_EQ(reveal->origin.x, 6);
  EXPECT_EQ(reveal->origin.y, 16);
  EXPECT_EQ(reveal->size.width, 108);
  EXPECT_EQ(reveal->size.height, 38);
}

class InputHandlers : public testing::ActionTest {};

TEST_F(InputHandlers, TypingDropsTheMatchesAndResetsSelectionAndScroll) {
  std::optional<handlers::Finder> finder = handlers::Finder{};
  // Rows, selection and scroll all start away from their defaults, so that each check below can
  // fail if its reset is missing.
  finder->rows.resize(3);
  finder->selected = handlers::FinderKey{"channel", 7};
  finder->list_scroll.set_offset({0, -120});
  EXPECT_TRUE(notifies([&](state::Desktop& d, auto& cx) {
    handlers::on_query_input(d, finder, ui::InputChanged{}, cx);
  }));
  EXPECT_TRUE(finder->rows.empty());
  EXPECT_FALSE(finder->selected);
  EXPECT_EQ(finder->list_scroll.offset().y, 0);

  // A closed finder only re-renders.
  std::optional<handlers::Finder> closed;
  EXPECT_TRUE(notifies([&](state::Desktop& d, auto& cx) {
    handlers::on_query_input(d, closed, ui::InputChanged{}, cx);
    handlers::on_query_input(d, closed, ui::InputSubmitted{true, false}, cx);
  }));
  EXPECT_FALSE(closed);
}

TEST_F(InputHandlers, EnterInAServerFormInputSavesTheForm) {
  ui::kit::init(h_.app());
  ui::HeadlessWindow w = h_.open_window<Blank>({400, 300}, [](ui::Window&, ui::App& app) {
    return app.new_entity<Blank>([](auto&) { return Blank{}; });
  });
  run([&](state::Desktop& d, auto& cx) {
    state::open_server_dialog(d, std::nullopt, w.window(), cx);
  });
  // An assertion that stops the test, since the lines below dereference the dialog.
  ASSERT_TRUE(desktop().server_dialog);
  const auto type = [&](const ui::Entity<ui::kit::TextField>& field, std::string_view text) {
    // Selecting everything first makes the new text replace whatever the field already holds
    // instead of being added to it.
    field.update(h_.app(), [&](ui::kit::TextField& f, auto& fcx) {
      f.select_all(fcx);
      f.replace_selection(text, fcx);
    });
  };
  type(desktop().server_dialog->address_input, "voice.example");
  type(desktop().server_dialog->port_input, "64738");
  type(desktop().server_dialog->username_input, "someone");
  run([](state::Desktop& d, auto& cx) {
    state::on_server_form_input(d, ui::InputSubmitted{}, cx);
  });
  // A successful save closes the dialog. The message reads the dialog's error, which is possible
  // because it is evaluated only when the check fails, that is, while the dialog is still there.
  EXPECT_FALSE(desktop().server_dialog) << desktop().server_dialog->error.value_or("");
  ASSERT_EQ(desktop().client.servers.size(), 1u);
  EXPECT_EQ(desktop().client.servers[0].bookmark.host, "voice.example");
}

TEST_F(InputHandlers, EnterRetriesAFailedSearchWithTheSameText) {
  ui::kit::init(h_.app());
  run([](state::Desktop& d, auto& cx) {
    search::SearchState s;
    // The context is an auto parameter, so its type is dependent and the call needs the template
    // keyword.
    s.input = cx.app().template new_entity<ui::kit::TextField>(
        [](ui::Context<ui::kit::TextField>& f) { return ui::kit::TextField(f, {}); });
    s.input.update(cx.app(), [](ui::kit::TextField& f, auto& fcx) { f.set_text("hello", fcx); });
    s.server_key = "gone";  // no such server: the search fails
    d.search = std::move(s);
    search::on_search_input(d, ui::InputChanged{}, cx);
  });
  ASSERT_TRUE(desktop().search->error);
  // The id rises with every search that is started, so comparing it tells a skipped query from one
  // that ran again and failed in the same way.
  const std::uint64_t failed = desktop().search->request_id;
  run([](state::Desktop& d, auto& cx) { search::on_search_input(d, ui::InputChanged{}, cx); });
  EXPECT_EQ(desktop().search->request_id, failed);  // an unchanged text is not searched again
  run([](state::Desktop& d, auto& cx) { search::on_search_input(d, ui::InputSubmitted{}, cx); });
  EXPECT_GT(desktop().search->request_id, failed);
  // The server is still missing, so the retry fails too; the raised id is the proof that it ran.
  EXPECT_TRUE(desktop().search->error);
}

}  // namespace
}  // namespace marvek::desktop::actions
