#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "session/config/settings_file.hpp"
#include "settings/view.hpp"
#include "settings_handlers/sliders.hpp"
#include "view/menus/menu_layer.hpp"
#include "view/root/test_desktop.hpp"

namespace marvek::desktop::menus {
namespace {

using namespace std::chrono_literals;
using settings::Curve;
using settings::HoldOrigin;
using settings::LevelSlider;
using view::testing::TestDesktop;

// The connected server "alpha" with its menu open, the menus answering for their sliders as in
// the program.
class MenuSliders : public ::testing::Test {
 protected:
  MenuSliders() {
    t.update([](state::Desktop& d, ui::Context<state::Desktop>& cx) {
      install_menu_surface_check(d.calls, cx.app());
      client::client::ServerEntry e = view::testing::server("alpha");
      e.connection = client::client::ServerEntry::Connection::Connected;
      e.generation = 2;  // the rows of the live connection need its generation and own user
      e.own_session = 1;
      e.users[1].session = 1;
      e.users[1].stamp = 101;
      d.client.voice_list = {"alpha"};  // voice already here: the volume row comes first
      d.client.servers.push_back(std::move(e));
      d.client.saved_order = {"alpha"};
    });
    open_menu();
  }
  void open_menu() {
    t.update([](state::Desktop& d, auto&) {
      d.shell.target_menu = view::TargetMenuRequest{4, "alpha", 0, {40, 40}};
      d.root_view.layers.menu_request = true;
    });
    t.settle();
  }
  std::uint64_t menu_id() { return open_surfaces(t.h().app()).menu->id; }
  std::string slider_id() { return fmt::format("volume:{}:server:alpha", menu_id()); }
  float volume() {
    const auto& volumes = t.read().settings.server_volumes;
    const auto it = volumes.find("alpha");
    return it == volumes.end() ? 1.0f : it->second;
  }
  session::settings::ClientSettings saved() {
    auto loaded = session::config::load_settings(t.profile_, json::Value::object());
    EXPECT_TRUE(loaded);
    return loaded ? loaded->settings : session::settings::ClientSettings{};
  }
  // A point on the slider's track at position p, inside its 2 px border and 8 px inset.
  ui::Point at(const ui::FoundElement& slider, float p) {
    const float left = slider.bounds.origin.x + 2 + 8;
    const float width = slider.bounds.size.width - 4 - 16;
    return {left + p * width, slider.bounds.origin.y + 12};
  }

  TestDesktop t;
};

TEST_F(MenuSliders, TheServerVolumeTakesAPressADragAndKeysAndTheFlushSavesIt) {
  const auto slider = t.w().find(slider_id());
  ASSERT_TRUE(slider);
  EXPECT_EQ(slider->role, ui::Role::Slider);
  EXPECT_EQ(slider->label, "Server volume");
  EXPECT_EQ(t.w().text("volume-label", 0), "Server volume");
  EXPECT_EQ(t.w().text("volume-value", 0), "100 % (+0.0 dB)");

  t.w().mouse_down(at(*slider, 0.5f));
  t.settle();
  EXPECT_NEAR(volume(), 0.5f, 1e-5);  // 4 · 0.5³
  ASSERT_TRUE(t.read().settings_flush.hold);
  // The press did not close the menu, and the drag follows the pointer to the right end.
  t.w().mouse_move(at(*slider, 0.75f), true);
  t.w().mouse_move(at(*slider, 1.0f), true);
  t.settle();
  EXPECT_EQ(volume(), 4.0f);
  EXPECT_EQ(t.w().text("volume-value", 0), "400 % (+12.0 dB)");
  t.h().advance_clock(2s);
  t.settle();
  EXPECT_FALSE(saved().server_volumes.contains("alpha"));  // held while dragging
  t.w().mouse_up(at(*slider, 1.0f));
  t.settle();
  EXPECT_FALSE(t.read().settings_flush.hold);
  t.h().advance_clock(1s);
  t.settle();
  EXPECT_EQ(saved().server_volumes.at("alpha"), 4.0f);
  ASSERT_TRUE(t.read().root_view.layers.menu_request);

  // The press gave the slider the keyboard focus.
  EXPECT_TRUE(t.w().key_down("home"));
  t.settle();
  EXPECT_EQ(volume(), 0.0f);
  EXPECT_EQ(t.w().text("volume-value", 0), "Muted");
  EXPECT_FALSE(t.w().key_down("shift-right"));  // a held modifier passes the key on
  EXPECT_TRUE(t.w().key_down("pageup"));
  t.settle();
  EXPECT_NEAR(volume(), 4 * 0.001f, 1e-6);  // 10 % of the track: 4 · 0.1³
  EXPECT_TRUE(t.w().key_down("delete"));
  t.settle();
  EXPECT_EQ(volume(), 1.0f);
  t.h().advance_clock(200ms);
  t.settle();
  EXPECT_EQ(saved().server_volumes.at("alpha"), 1.0f);
}

TEST_F(MenuSliders, AssistiveTechnologyStepsAndSetsTheMenuSlider) {
  using ui::AccessibleAction;
  const auto act = [&](AccessibleAction a, std::optional<double> data = std::nullopt) {
    const bool ran = t.w().accessible_action(slider_id(), a, std::nullopt, data);
    t.settle();
    return ran;
  };
  // No stored volume: the step starts from 1.0.
  ASSERT_TRUE(act(AccessibleAction::Increment));
  EXPECT_NEAR(volume(), 4 * std::pow(std::cbrt(0.25f) + 0.01f, 3.0f), 1e-6);
  // A screen reader reads the whole percent the label shows, not the curve's long fraction,
  // and a step to a tenth.
  const ui::InspectedElement* shown = t.inspected_element(slider_id());
  ASSERT_TRUE(shown != nullptr && shown->value);
  EXPECT_EQ(shown->value->now, 105.0);
  EXPECT_EQ(t.w().text("volume-value", 0), "105 % (+0.4 dB)");
  EXPECT_EQ(shown->value->step, std::round(shown->value->step * 10) / 10);
  ASSERT_TRUE(act(AccessibleAction::Decrement));
  EXPECT_EQ(volume(), 1.0f);  // a step across unity lands on it
  ASSERT_TRUE(act(AccessibleAction::SetValue, 150));
  EXPECT_EQ(volume(), 1.5f);
  EXPECT_EQ(t.w().text("volume-value", 0), "150 % (+3.5 dB)");
  t.h().advance_clock(200ms);
  t.settle();
  EXPECT_EQ(saved().server_volumes.at("alpha"), 1.5f);
}

// The handlers the rows register, with what a row of this menu captures.
TEST_F(MenuSliders, OnlyTheOpenMenusSlidersActWithTheSettingsWindowOpenOrNot) {
  const auto end = [&](const LevelSlider& s) {
    t.update([&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
      EXPECT_TRUE(settings::slider_key(d, s, "end", {}, cx));  // stops, current or not
    });
  };
  const auto bob = [&] {
    const auto& volumes = t.read().settings.user_volumes;
    return volumes.contains("bob") ? volumes.at("bob") : -1.0f;
  };
  const std::uint64_t first = menu_id();
  const LevelSlider user{HoldOrigin{0, first}, level_target(volume::User{"bob"}), Curve::Gain,
                         1.0f};
  // A user without a stored volume starts from 1.0.
  t.update([&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
    settings::level_accessibility_action(d, user, settings::slider_increment_listener(Curve::Gain),
                                         std::nullopt, cx);
  });
  EXPECT_NEAR(bob(), 4 * std::pow(std::cbrt(0.25f) + 0.01f, 3.0f), 1e-6);

  // Closed, and the same menu opened again: another request, so the old sliders are inert.
  ASSERT_TRUE(t.w().key_down("escape"));
  t.settle();
  end(user);
  open_menu();
  ASSERT_NE(menu_id(), first);
  end(user);
  t.update([&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
    settings::slider_press(d, user, 1000, 0, 100, cx);
  });
  EXPECT_NEAR(bob(), 4 * std::pow(std::cbrt(0.25f) + 0.01f, 3.0f), 1e-6);
  EXPECT_FALSE(t.read().settings_flush.hold);

  // With the settings window open too, only the open menu's slider acts.
  t.update([](state::Desktop& d, auto& cx) { desktop::state::open_settings(d, cx); });
  t.settle();
  ASSERT_TRUE(t.read().root_view.layers.menu_request);
  end(user);
  EXPECT_NEAR(bob(), 4 * std::pow(std::cbrt(0.25f) + 0.01f, 3.0f), 1e-6);
  end(LevelSlider{HoldOrigin{0, menu_id()}, user.target, Curve::Gain, 1.0f});
  EXPECT_EQ(bob(), 4.0f);
}

TEST_F(MenuSliders, ASliderDrawnForAManagedKeyIsGreyAndInert) {
  t.update([](state::Desktop& d, auto&) { d.config.paths.push_back({"server_volumes"}); });
  t.settle();
  ASSERT_TRUE(t.w().find(slider_id()));
  EXPECT_FALSE(
      t.w().accessible_action(slider_id(), ui::AccessibleAction::SetValue, std::nullopt, 50.0));
  t.w().mouse_down(at(*t.w().find(slider_id()), 0.2f));
  t.settle();
  EXPECT_EQ(volume(), 1.0f);
}

}  // namespace
}  // namespace marvek::desktop::menus
