#include "actions/view_actions.hpp"

#include "actions/action_fixture.hpp"

namespace marvek::desktop::actions {
namespace {

TEST(ShadowStyle, TheFadeRunsFromTheTransparentColourToTheColour) {
  struct Case {
    std::uint32_t rgba;
    view::Hsla hsla;
  };
  // Exact binary fractions where the formula gives them; the rest to float precision.
  for (const Case& c :
       {Case{0xFFFFFFFFu, {0, 0, 1, 1}}, Case{0x000000FFu, {0, 0, 0, 1}},
        Case{0xFF000080u, {0, 1, 0.5f, 128 / 255.0f}}, Case{0x00FF00FFu, {1 / 3.0f, 1, 0.5f, 1}},
        Case{0x0000FFFFu, {2 / 3.0f, 1, 0.5f, 1}}, Case{0xFF00FFFFu, {5 / 6.0f, 1, 0.5f, 1}}}) {
    const view::Hsla got = view::hsla_of(c.rgba);
    EXPECT_FLOAT_EQ(got.h, c.hsla.h) << std::hex << c.rgba;
    EXPECT_FLOAT_EQ(got.s, c.hsla.s) << std::hex << c.rgba;
    EXPECT_FLOAT_EQ(got.l, c.hsla.l) << std::hex << c.rgba;
    EXPECT_FLOAT_EQ(got.a, c.hsla.a) << std::hex << c.rgba;
  }
  // The rows' dark colour rgb(28,33,43): blue largest, lightness below one half.
  const view::Hsla dark = view::hsla_of(0x1C212BFFu);
  EXPECT_NEAR(dark.h, ((28 - 33) / 15.0f + 4) / 6, 1e-6);
  EXPECT_NEAR(dark.l, (43 + 28) / 510.0f, 1e-6);
  EXPECT_NEAR(dark.s, 15.0f / 71.0f, 1e-6);

  const view::FadeBackground fade = view::shadow_style(0x1C212BFFu, 0xFFFFFFFFu, true);
  EXPECT_EQ(fade.kind, 1u);
  EXPECT_EQ(fade.angle, 180.0f);
  EXPECT_EQ(fade.reserved, (std::array<std::uint8_t, 16>{}));
  EXPECT_EQ(fade.stops[0], (view::ColorStop{{0, 0, 1, 0}, 0}));
  EXPECT_EQ(fade.stops[1], (view::ColorStop{{0, 0, 1, 1}, 1}));
  EXPECT_EQ(view::shadow_style(0x1C212BFFu, 0xFFFFFFFFu, false).stops[1].color, dark);
}

class ViewActions : public testing::ActionTest {
 protected:
  void add_server(state::Desktop& d) {
    client::client::ServerEntry entry;
    entry.id = "alpha";
    entry.generation = 4;
    entry.channel_ids = {7};
    client::client::ConversationRecord channel;
    channel.id = 1;
    channel.target = client::client::ConversationTarget::channel(7);
    entry.conversations.push_back(channel);
    client::client::ConversationRecord direct;
    direct.id = 2;
    direct.target = client::client::ConversationTarget::user(9);
    entry.conversations.push_back(direct);
    d.client.servers.push_back(std::move(entry));
    d.client.selected_server = "alpha";
    d.client.selected_conversation = 1;
    d.root_view.layers.channels_sheet_open = true;
  }
};

TEST_F(ViewActions, TheChannelsSheetMatchesOnlyItsOwnServerAndConnection) {
  run([&](state::Desktop& d, auto&) { add_server(d); });
  EXPECT_TRUE(view::channels_sheet_matches(desktop(), 0, "alpha", 4));
  EXPECT_FALSE(view::channels_sheet_matches(desktop(), 1, "alpha", 4));
  EXPECT_FALSE(view::channels_sheet_matches(desktop(), 0, "beta", 4));
  EXPECT_FALSE(view::channels_sheet_matches(desktop(), 0, "alpha", 5));
  const std::function<void(state::Desktop&)> spoilers[] = {
      [](state::Desktop& d) { d.root_view.layers.channels_sheet_open = false; },
      [](state::Desktop& d) { d.client.selected_conversation = 2; },  // a person, not a channel
      [](state::Desktop& d) { d.client.servers[0].channel_ids.clear(); },
      [](state::Desktop& d) { d.client.selected_server = "gone"; },
      [](state::Desktop& d) { d.client.selected_server.reset(); }};
  for (const auto& spoil : spoilers) {
    make("{}");
    run([&](state::Desktop& d, auto&) {
      add_server(d);
      spoil(d);
    });
    EXPECT_FALSE(view::channels_sheet_matches(desktop(), 0, "alpha", 4));
  }
}

TEST_F(ViewActions, TheChannelTypeChangesOnlyAnOpenPromptNotBeingSubmitted) {
  run([](state::Desktop& d, auto&) {
    prompts::choose_channel_kind(d, 2);  // no prompt
    d.pending_prompt.emplace();
    d.pending_prompt->kind = actions::prompt_kind::CreateChannel{7, false};
    prompts::choose_channel_kind(d, 3);
  });
  EXPECT_EQ(desktop().pending_prompt->channel_kind, 3);
  run([](state::Desktop& d, auto&) {
    d.pending_prompt->busy = true;
    prompts::choose_channel_kind(d, 1);
  });
  EXPECT_EQ(desktop().pending_prompt->channel_kind, 3);
}

TEST_F(ViewActions, TheLevelPanelReachesTheDesktopOnlyWhileItExists) {
  int calls = 0;
  const std::function<void(state::Desktop&, std::string, ui::Context<state::Desktop>&)> callback =
      [&](state::Desktop& d, std::string value, auto&) {
        ++calls;
        d.status_message = state::StatusMessage{std::move(value)};
      };
  const ui::WeakEntity<state::Desktop> weak = desktop_.downgrade();
  settings_panel::update_desktop_from_level_panel<std::string>(weak, h_.app(), callback,
                                                               std::string("device"));
  settings_panel::update_desktop_from_level_panel<std::string>(weak, h_.app(), callback,
                                                               std::nullopt);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(desktop().status_message->text, "device");
  desktop_ = {};
  h_.run_until_parked();
  settings_panel::update_desktop_from_level_panel<std::string>(weak, h_.app(), callback,
                                                               std::string("late"));
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace marvek::desktop::actions
