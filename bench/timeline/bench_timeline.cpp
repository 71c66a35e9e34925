// One frame of a long conversation's timeline: the entry list, the heights, the virtual range
// and the layout of the rows in view, against the layout of the same rows alone.
// `BM_StyledMessageFrame/N` draws a conversation whose latest message is N bytes of words, each
// one bold (the first frame, then a steady one): both must grow linearly with N, since any user
// can send such a message.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "client/timeline/timeline.hpp"
#include "ipc/records/content.hpp"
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
  std::vector<std::size_t> rows;
  ui::AnyElement render(ui::Window& window, ui::Context<Rows>& cx) {
    ui::Div list =
        ui::div("rows").flex().flex_col().size_full().overflow_y_scroll().padding(ui::rem(1));
    desktop.update(cx.app(), [&](Desktop& d, ui::Context<Desktop>& dcx) {
      const auto& server = d.client.servers[0];
      const auto& conversation = server.conversations[0];
      for (const std::size_t i : rows) {
        list = std::move(list).child(view::message_row(d, server, conversation, i, nullptr, false,
                                                       window, cx.app(), dcx.weak_entity()));
      }
    });
    return list;
  }
};

// The conversation read in the middle, as the pane's frame starts from it.
void read_in_the_middle(ui::App& app, ui::Entity<Desktop>& desktop) {
  desktop.update(app, [](Desktop& d, ui::Context<Desktop>&) {
    d.timeline_scroll.set_offset(
        {0, -static_cast<float>(d.client.servers[0].conversations[0].rows.size()) * 22});
  });
}

void BM_TimelineFrame(benchmark::State& state) {
  ui::HeadlessApp h;
  ui::Entity<Desktop> desktop = h.app().new_entity<Desktop>(
      [&](ui::Context<Desktop>&) { return long_conversation(state.range(0)); });
  ui::HeadlessWindow w = h.open_window<Host>({800, 600}, [&](ui::Window&, ui::App& app) {
    return app.new_entity<Host>([&](ui::Context<Host>&) { return Host{desktop}; });
  });
  w.window().set_inspection(false);
  read_in_the_middle(h.app(), desktop);
  for (int i = 0; i < 3; ++i) {
    w.window().refresh();
    w.draw();
  }
  for (auto _ : state) {
    w.window().refresh();
    w.draw();
  }
  desktop.update(h.app(), [&](Desktop& d, ui::Context<Desktop>&) {
    std::size_t rows = 0;
    for (const auto& item : d.conversation_pane.timeline->rendered) {
      rows += item.key.kind == view::kMessageKey ? 1 : 0;
    }
    state.counters["rows"] = static_cast<double>(rows);
  });
}
BENCHMARK(BM_TimelineFrame)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_ViewportRows_Baseline(benchmark::State& state) {
  ui::HeadlessApp h;
  ui::Entity<Desktop> desktop = h.app().new_entity<Desktop>(
      [&](ui::Context<Desktop>&) { return long_conversation(state.range(0)); });
  // The message rows the pane lays out (those in view and the overscan), taken from the pane's
  // own frames in a window of the same size.
  std::vector<std::size_t> rows;
  {
    ui::HeadlessWindow pane = h.open_window<Host>({800, 600}, [&](ui::Window&, ui::App& app) {
      return app.new_entity<Host>([&](ui::Context<Host>&) { return Host{desktop}; });
    });
    pane.window().set_inspection(false);
    read_in_the_middle(h.app(), desktop);
    for (int i = 0; i < 3; ++i) {
      pane.window().refresh();
      pane.draw();
    }
    desktop.update(h.app(), [&](Desktop& d, ui::Context<Desktop>&) {
      for (const auto& item : d.conversation_pane.timeline->rendered) {
        // Row i carries local id i + 1.
        if (item.key.kind == view::kMessageKey) rows.push_back(item.key.value - 1);
      }
    });
  }
  ui::HeadlessWindow w = h.open_window<Rows>({800, 600}, [&](ui::Window&, ui::App& app) {
    return app.new_entity<Rows>([&](ui::Context<Rows>&) { return Rows{desktop, rows}; });
  });
  w.window().set_inspection(false);
  for (auto _ : state) {
    w.window().refresh();
    w.draw();
  }
  state.counters["rows"] = static_cast<double>(rows.size());
}
BENCHMARK(BM_ViewportRows_Baseline)->Arg(10000)->Unit(benchmark::kMicrosecond);

// A conversation whose latest message is `bytes` of words, each one bold.
Desktop styled_conversation(std::size_t bytes) {
  Desktop d = long_conversation(10);
  namespace rec = marvek::ipc::records;
  std::string text;
  for (int n = 0; text.size() < bytes; ++n) {
    text += "word";
    text += static_cast<char>('a' + n % 26);
    text += ' ';
  }
  rec::Document document = rec::plain_text_document(text);
  auto& block = std::get<rec::block::Text>(document.blocks.front());
  for (std::size_t at = 0; at + 5 <= block.text.size(); at += 6) {
    rec::Span span;
    span.start = at;
    span.end = at + 5;
    span.style.bold = true;
    block.spans.push_back(span);
  }
  auto& conversation = d.client.servers[0].conversations[0];
  marvek::client::timeline::MessageRow row = conversation.rows.back();
  row.local_id += 1;
  row.message_id = static_cast<std::int64_t>(row.local_id);
  row.document = std::make_shared<const rec::Document>(std::move(document));
  conversation.rows.push_back(std::move(row));
  d.conversation_pane.follow_latest = true;
  return d;
}

void BM_StyledMessageFrame(benchmark::State& state) {
  const auto bytes = static_cast<std::size_t>(state.range(0));
  const bool first = state.range(1) != 0;
  ui::HeadlessApp h;
  const auto open = [&] {
    ui::Entity<Desktop> desktop = h.app().new_entity<Desktop>(
        [&](ui::Context<Desktop>&) { return styled_conversation(bytes); });
    ui::HeadlessWindow w = h.open_window<Host>({800, 600}, [&](ui::Window&, ui::App& app) {
      return app.new_entity<Host>([&](ui::Context<Host>&) { return Host{desktop}; });
    });
    w.window().set_inspection(false);
    return w;
  };
  if (first) {
    for (auto _ : state) {
      state.PauseTiming();
      ui::HeadlessWindow w = open();
      state.ResumeTiming();
      w.window().refresh();
      w.draw();
    }
  } else {
    ui::HeadlessWindow w = open();
    for (int i = 0; i < 3; ++i) {
      w.window().refresh();
      w.draw();
    }
    for (auto _ : state) {
      w.window().refresh();
      w.draw();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_StyledMessageFrame)
    ->ArgNames({"bytes", "first"})
    ->ArgsProduct({{65536, 262144}, {1, 0}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
