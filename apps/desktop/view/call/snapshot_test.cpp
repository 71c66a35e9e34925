// The call card and the call bar drawn by the real renderer on Qt's offscreen platform.

#include <gtest/gtest.h>

#include "assets/assets.hpp"
#include "client/call/calls.hpp"
#include "testing/golden.hpp"
#include "ui-qt/testing/offscreen.hpp"
#include "view/call/call_fixture.hpp"
#include "view/call/card.hpp"
#include "view/call/window.hpp"

namespace marvek::desktop::view {
namespace {

using namespace calls::testing;
using calls::ConversationTarget;

const ConversationTarget kChannel = ConversationTarget::channel(5);

QImage picture(ui::Size size, const std::function<void(state::Desktop&)>& setup,
               DesktopHost::Build build) {
  ui_qt::OffscreenApp h(assets::asset_source());
  ui::Entity<state::Desktop> desktop =
      h.app().new_entity<state::Desktop>([&](ui::Context<state::Desktop>&) {
        state::Desktop d;
        d.client.servers.push_back(server());
        setup(d);
        return d;
      });
  ui_qt::OffscreenWindow w = h.open_window<DesktopHost>(size, [&](ui::Window&, ui::App& app) {
    return app.new_entity<DesktopHost>([&](ui::Context<DesktopHost>&) {
      return DesktopHost{desktop, build};
    });
  });
  for (int i = 0; i < 3; ++i) w.settle();
  return w.render(1);
}

TEST(CallPictures, ALiveCardWithJoin) {
  const std::string link = link_text("call.marvek.app", 1);
  const auto row = message("Call: " + link, false, 900);
  const QImage image = picture(
      {500, 110},
      [&](state::Desktop& d) {
        d.client.servers[0].users.emplace(7, user(7, "bob", 5, 900));
        d.client.servers[0].received_calls.push_back({link, 900, kChannel, 7});
      },
      [&](state::Desktop& d, ui::Window& window, const ui::WeakEntity<state::Desktop>& weak) {
        return call_card(d, 0, kChannel, CallCardLocation::in_message(row, 0), "Bob", parsed(link),
                         window, weak);
      });
  marvek::desktop::testing::expect_matches_golden(image, "view/call/testdata", "live_card.png");
}

TEST(CallPictures, AnEndedCard) {
  const std::string link = link_text("call.marvek.app", 1);
  const auto row = message("Call: " + link, true, 900);
  const QImage image = picture(
      {500, 70},
      [&](state::Desktop& d) {
        client::call::push_ended_call(d.client.servers[0], link, kChannel,
                                      client::call::EndedCall::Origin::Own, 0);
      },
      [&](state::Desktop& d, ui::Window& window, const ui::WeakEntity<state::Desktop>& weak) {
        return call_card(d, 0, kChannel, CallCardLocation::in_message(row, 0), "You", parsed(link),
                         window, weak);
      });
  marvek::desktop::testing::expect_matches_golden(image, "view/call/testdata", "ended_card.png");
}

TEST(CallPictures, TheMinimizedCallBar) {
  const QImage image = picture(
      {860, 48},
      [](state::Desktop& d) {
        calls::NativeCall call;
        call.identity = {"alpha", 3, kChannel, link_text("call.marvek.app", 1)};
        call.minimized = true;
        call.sharing_monitor = true;
        calls::call_desk(d).call = std::move(call);
      },
      [](state::Desktop& d, ui::Window&, const ui::WeakEntity<state::Desktop>& weak) {
        auto bar = call_bar(d, weak);
        return bar ? std::move(*bar) : ui::AnyElement(ui::div("no-bar"));
      });
  marvek::desktop::testing::expect_matches_golden(image, "view/call/testdata", "call_bar.png");
}

}  // namespace
}  // namespace marvek::desktop::view
