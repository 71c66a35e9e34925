// One frame of a long conversation's timeline: the entry list, the heights, the virtual range
// and the layout of the rows in view, against the layout of the same rows alone.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>

#include "state/desktop.hpp"
#include "ui/headless.hpp"
#include "ui/ui.hpp"
#include "view/message/render_cache.hpp"
#include "view/message/row.hpp"
#include "view/pane/conversation_pane.hpp"
#include "view/pane/timeline_entries.hpp"
#include "view/timeline/timeline_entry_element.hpp"

namespace {

namespace view = marvek::desktop::view;
namespace ui = marvek::ui;
using marvek::desktop::state::Desktop;

// `n` messages of three authors a minute apart, with a notice every 25 messages; read in the
// middle, every row measured at the stand-in's height.
Desktop long_conversation(std::int64_t n) {
  Desktop d;
  marvek::client::client::ServerEntry server;
  server.id = "s1";
  marvek::client::client::ConversationRecord c;
  c.id = 1;
  c.title = "general";
  for (std::int64_t i = 0; i < n; ++i) {
    marvek::client::timeline::MessageRow row;
    row.author = i % 3 == 0 ? "ann" : i % 3 == 1 ? "bob" : "cid";
    row.local_id = static_cast<std::uint64_t>(i + 1);
    row.message_id = i + 1;
    row.timestamp = i * 60'000;
    row.text = "message text";
    c.rows.push_back(row);
    if (i % 25 == 0) {
      c.notices.push_back(
          {"someone joined", static_cast<std::uint64_t>(i + 1), i * 60'000 + 1, false});
    }
  }
  server.conversations.push_back(std::move(c));
  d.client.servers.push_back(std::move(server));
  d.client.selected_server = "s1";
  d.client.selected_conversation = 1;
  d.conversation_pane.follow_latest = false;
  return d;
}

struct Host {
  ui::Entity<Desktop> desktop;
  ui::AnyElement render(ui::Window& window, ui::Context<Host>& cx) {
    return ui::div("host").size_full().flex().flex_col().child(
        desktop.update(cx.app(), [&](Desktop& d, ui::Context<Desktop>& dcx) {
          return view::conversation_pane(d, 0, 0, view::LayoutRecord{}, window, dcx);
        }));
  }
};

// The same rows as the pane builds, in a plain scrolling column.
struct Rows {
  ui::Entity<Desktop> desktop;
  std::size_t first = 0;
  std::size_t end = 0;
  ui::AnyElement render(ui::Window& window, ui::Context<Rows>& cx) {
    ui::Div list =
        ui::div("rows").flex().flex_col().size_full().overflow_y_scroll().padding(ui::rem(1));
    desktop.update(cx.app(), [&](Desktop& d, ui::Context<Desktop>& dcx) {
      const auto& server = d.client.servers[0];
      const auto& conversation = server.conversations[0];
      for (std::size_t i = first; i < end; ++i) {
        list = std::move(list).child(view::message_row(d, server, conversation, i, nullptr, false,
                                                       window, cx.app(), dcx.weak_entity()));
      }
    });
    return list;
  }
};

void BM_TimelineFrame(benchmark::State& state) {
  ui::HeadlessApp h;
  ui::Entity<Desktop> desktop = h.app().new_entity<Desktop>(
      [&](ui::Context<Desktop>&) { return long_conversation(state.range(0)); });
  ui::HeadlessWindow w = h.open_window<Host>({800, 600}, [&](ui::Window&, ui::App& app) {
    return app.new_entity<Host>([&](ui::Context<Host>&) { return Host{desktop}; });
  });
  w.window().set_inspection(false);
  desktop.update(h.app(), [](Desktop& d, ui::Context<Desktop>&) {
    d.timeline_scroll.set_offset(
        {0, -static_cast<float>(d.client.servers[0].conversations[0].rows.size()) * 22});
  });
  for (int i = 0; i < 3; ++i) {
    w.window().refresh();
    w.draw();
  }
  for (auto _ : state) {
    w.window().refresh();
    w.draw();
  }
}
BENCHMARK(BM_TimelineFrame)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_ViewportRows_Baseline(benchmark::State& state) {
  ui::HeadlessApp h;
  ui::Entity<Desktop> desktop = h.app().new_entity<Desktop>(
      [&](ui::Context<Desktop>&) { return long_conversation(state.range(0)); });
  // The rows in view and the overscan of a 600 px viewport: about 1,400 px of rows, laid out
  // once as the pane's cache would hold them.
  std::size_t middle = 0;
  desktop.update(h.app(), [&](Desktop& d, ui::Context<Desktop>&) {
    const auto& conversation = d.client.servers[0].conversations[0];
    middle = conversation.rows.size() / 2;
    view::refresh_message_cache(d, conversation, 0);
  });
  const auto rows = static_cast<std::size_t>(1400 / view::kMessageStandinHeight) + 1;
  ui::HeadlessWindow w = h.open_window<Rows>({800, 600}, [&](ui::Window&, ui::App& app) {
    return app.new_entity<Rows>([&](ui::Context<Rows>&) {
      return Rows{desktop, middle, middle + rows};
    });
  });
  w.window().set_inspection(false);
  for (auto _ : state) {
    w.window().refresh();
    w.draw();
  }
}
BENCHMARK(BM_ViewportRows_Baseline)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
