// A message row with a display formula, drawn by the real renderer on Qt's offscreen platform:
// the formula's picture comes from the real math worker (under the real prlimit and bwrap) through
// the desktop's formula cache, which the row asks as it lays out its blocks.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <thread>

#include "assets/assets.hpp"
#include "build_paths.hpp"
#include "math/formulas.hpp"
#include "state/desktop.hpp"
#include "testing/golden.hpp"
#include "ui-qt/testing/offscreen.hpp"
#include "ui/kit/kit.hpp"
#include "view/message/row.hpp"
#include "view/message/test_documents.hpp"
#include "view/root/test_desktop.hpp"

namespace marvek::desktop::math {
namespace {

using namespace std::chrono_literals;
using namespace view::testing;

// As in the program: a write to a worker that has gone must fail, not kill us.
[[maybe_unused]] const bool kSigpipeIgnored = [] {
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}();

struct RowHost {
  ui::Entity<state::Desktop> desktop;
  ui::Subscription watch;
  ui::AnyElement render(ui::Window& window, ui::Context<RowHost>& cx) {
    const state::Desktop& d = desktop.read(cx.app());
    const auto& server = d.client.servers[0];
    return ui::div("host")
        .size_full()
        .flex()
        .flex_col()
        .bg(ui::rgb(255, 255, 255))
        .text_color(ui::rgb(27, 33, 48))
        .child(view::message_row(d, server, server.conversations[0], 0, nullptr, false, window,
                                 cx.app(), desktop.downgrade()));
  }
};

state::Desktop row_desktop() {
  state::Desktop d;
  d.client.servers.push_back(server("alpha"));
  d.client.selected_server = "alpha";
  d.client.selected_conversation = 0;
  d.client.servers[0].conversations[0].rows = {message(1, 1'704'186'000'000LL)};
  d.messages.render_cache[1].time_label = "Today at 09:00";
  d.messages.render_cache[1].document =
      document({paragraph("The ratio is"), formula("\\frac{a+b}{c}")});
  return d;
}

// The images drawn inside the formula's element.
std::vector<ui::ImagePrim> formula_images(ui_qt::OffscreenWindow& w) {
  std::vector<ui::ImagePrim> found;
  const auto math = w.find("math", 1);
  if (!math) return found;
  for (const auto& p : w.display_list().primitives) {
    const auto* image = std::get_if<ui::ImagePrim>(&p);
    if (image && math->bounds.contains(image->bounds.origin)) found.push_back(*image);
  }
  return found;
}

TEST(MathRow, TheRowShowsTheWorkersPictureOfItsFormula) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  ui::set_light_theme(true);
  ui_qt::OffscreenApp h(assets::asset_source());
  // Declared after the application so that it ends first: a worker reply still on its way must
  // not be handed to an application that is gone.
  runtime::Runtime rt{1};
  ui::kit::init(h.app());
  ui::Entity<state::Desktop> desktop;
  ui_qt::OffscreenWindow w = h.open_window<RowHost>({420, 160}, [&](ui::Window&, ui::App& app) {
    desktop = app.new_entity<state::Desktop>([](auto&) { return row_desktop(); });
    Cache cache;
    cache.dispatcher.runtime = &rt;
    cache.dispatcher.backend = [] {
      return session_backend(std::filesystem::path(MARVEK_BIN_DIR) / "marvek-math-worker");
    };
    cache.desktop = desktop.downgrade();
    app.set_global<Cache>(std::move(cache));
    return app.new_entity<RowHost>([&](ui::Context<RowHost>& cx) {
      RowHost host{desktop, {}};
      host.watch = cx.observe(desktop, [](RowHost&, const ui::Entity<state::Desktop>&,
                                          ui::Context<RowHost>& c) { c.notify(); });
      return host;
    });
  });

  // Before the worker answers, the source stands in for the picture.
  ASSERT_TRUE(w.find("math", 1));
  EXPECT_TRUE(formula_images(w).empty());
  bool drawn = false;
  for (int i = 0; i < 3000 && !drawn; ++i) {
    w.settle();
    drawn = !formula_images(w).empty();
    if (!drawn) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(drawn) << "no formula picture within 30 s";
  const auto images = formula_images(w);
  ASSERT_EQ(images.size(), 1u);
  // A fraction stands taller than the line of text beside it.
  EXPECT_GT(images[0].bounds.size.height, 24.0f);
  EXPECT_GT(images[0].bounds.size.width, 16.0f);
  EXPECT_EQ(w.find("math", 1)->label, "\\frac{a+b}{c}");

  const std::string folder =
      std::filesystem::relative(MARVEK_MATH_TESTDATA, MARVEK_DESKTOP_SOURCE_DIR).string();
  testing::expect_matches_golden(w.render(1), folder, "row-fraction.png");
  h.app().remove_global<Cache>();
}

}  // namespace
}  // namespace marvek::desktop::math
