// One frame of the channel sidebar (elements, layout and paint of a headless window) for a
// server of 5,000 channels, mostly collapsed, and 10,000 users, and for one of 4,096 channels
// and 16,384 users all in view of the tree (20,480 rows), against building the first server's
// channel tree alone. The allocations of a frame are counted. The unread marks of a tree whose
// channels are all unread, half of them in one collapsed chain, against a plain sum of the
// counts.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "client/tree/tree.hpp"
#include "state/desktop.hpp"
#include "ui/headless.hpp"
#include "view/sidebar/channel_sidebar.hpp"
#include "view/sidebar/sidebar_model.hpp"

namespace {

std::atomic<std::uint64_t> g_allocations{0};

}  // namespace

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

namespace ui = marvek::ui;
namespace model = marvek::client::client;
using marvek::desktop::state::Desktop;

constexpr std::uint32_t kTopLevel = 50;
constexpr std::uint32_t kChannels = 5'000;
constexpr std::uint32_t kUsers = 10'000;

// Channel 0 holds 50 top-level channels, each the head of a collapsed chain of 99 channels;
// users are spread over all channels, some with unread conversations deep inside.
model::ServerEntry big_server() {
  model::ServerEntry e;
  e.id = "bench";
  e.name = "Bench";
  e.connection = model::ServerEntry::Connection::Connected;
  for (std::uint32_t id = 0; id < kChannels; ++id) {
    model::ConversationRecord c;
    c.id = static_cast<std::int32_t>(id);
    c.target = model::ConversationTarget::channel(id);
    if (id > 0) c.parent = id <= kTopLevel ? 0 : id - kTopLevel;
    c.title = "Channel " + std::to_string(id);
    c.position = static_cast<std::int32_t>(id);
    if (id % 97 == 0) c.unread = 3;
    e.conversations.push_back(std::move(c));
    e.channel_ids.insert(id);
  }
  e.expanded[0] = true;
  for (std::uint32_t s = 1; s <= kUsers; ++s) {
    marvek::session::connection::UserRecord u;
    u.session = s;
    u.name = "user" + std::to_string(s);
    u.channel = s % kChannels;
    e.users[s] = std::move(u);
  }
  return e;
}

// 4,096 channels side by side under channel 0, four users in each.
model::ServerEntry open_server() {
  model::ServerEntry e;
  e.id = "open";
  e.name = "Open";
  e.connection = model::ServerEntry::Connection::Connected;
  for (std::uint32_t id = 0; id < 4'096; ++id) {
    model::ConversationRecord c;
    c.id = static_cast<std::int32_t>(id);
    c.target = model::ConversationTarget::channel(id);
    if (id > 0) c.parent = 0;
    c.title = "Channel " + std::to_string(id);
    c.position = static_cast<std::int32_t>(id);
    e.conversations.push_back(std::move(c));
    e.channel_ids.insert(id);
  }
  e.expanded[0] = true;
  for (std::uint32_t s = 1; s <= 16'384; ++s) {
    marvek::session::connection::UserRecord u;
    u.session = s;
    u.name = "user" + std::to_string(s);
    u.channel = s % 4'096;
    e.users[s] = std::move(u);
  }
  return e;
}

struct SidebarView {
  ui::Entity<Desktop> desktop;
  ui::AnyElement render(ui::Window& window, ui::Context<SidebarView>& cx) {
    const Desktop& d = desktop.read(cx.app());
    return marvek::desktop::view::channel_sidebar(d, 0, 0, {}, 248, false, window,
                                                  desktop.downgrade());
  }
};

void BM_SidebarFrame(benchmark::State& state) {
  ui::HeadlessApp h;
  ui::Entity<Desktop> desktop = h.app().new_entity<Desktop>([&](ui::Context<Desktop>&) {
    Desktop d;
    d.client.servers.push_back(state.range(0) == kChannels ? big_server() : open_server());
    return d;
  });
  ui::HeadlessWindow w = h.open_window<SidebarView>({1280, 820}, [&](ui::Window&, ui::App& app) {
    return app.new_entity<SidebarView>(
        [&](ui::Context<SidebarView>&) { return SidebarView{desktop}; });
  });
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    w.window().refresh();
    const std::uint64_t before = g_allocations.load(std::memory_order_relaxed);
    w.draw();
    allocations += g_allocations.load(std::memory_order_relaxed) - before;
  }
  state.counters["allocs_per_frame"] =
      static_cast<double>(allocations) / static_cast<double>(state.iterations());
  state.counters["visible_rows"] = static_cast<double>(
      marvek::client::tree::build_channel_tree(desktop.read(h.app()).client.servers[0]).size());
}
BENCHMARK(BM_SidebarFrame)->Arg(kChannels)->Arg(4'096)->Unit(benchmark::kMicrosecond);

void BM_BuildChannelTree_Baseline(benchmark::State& state) {
  const model::ServerEntry e = big_server();
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    const std::uint64_t before = g_allocations.load(std::memory_order_relaxed);
    auto rows = marvek::client::tree::build_channel_tree(e);
    benchmark::DoNotOptimize(rows);
    allocations += g_allocations.load(std::memory_order_relaxed) - before;
  }
  state.counters["allocs_per_frame"] =
      static_cast<double>(allocations) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_BuildChannelTree_Baseline)->Arg(kChannels)->Unit(benchmark::kMicrosecond);

// A hostile server's tree for the unread marks: half of the channels in view under channel 0,
// the other half one chain under a collapsed channel, every one unread.
model::ServerEntry unread_server(std::uint32_t channels) {
  model::ServerEntry e;
  e.id = "unread";
  e.connection = model::ServerEntry::Connection::Connected;
  const std::uint32_t shown = channels / 2;
  for (std::uint32_t id = 0; id < channels; ++id) {
    model::ConversationRecord c;
    c.id = static_cast<std::int32_t>(id);
    c.target = model::ConversationTarget::channel(id);
    if (id > 0) c.parent = id <= shown ? 0 : id - 1;
    c.title = "Channel " + std::to_string(id);
    c.position = static_cast<std::int32_t>(id);
    c.unread = 1;
    e.conversations.push_back(std::move(c));
    e.channel_ids.insert(id);
  }
  e.expanded[0] = true;
  return e;
}

void BM_SidebarUnreadMarks(benchmark::State& state) {
  const model::ServerEntry e = unread_server(static_cast<std::uint32_t>(state.range(0)));
  const auto rows = marvek::client::tree::build_channel_tree(e);
  for (auto _ : state) {
    auto marks = marvek::desktop::view::sidebar_unread_marks(e, rows);
    benchmark::DoNotOptimize(marks);
  }
}
BENCHMARK(BM_SidebarUnreadMarks)->Arg(4'096)->Unit(benchmark::kMicrosecond);

// The floor: one pass that sums the unread counts.
void BM_SidebarUnreadSum_Baseline(benchmark::State& state) {
  const model::ServerEntry e = unread_server(static_cast<std::uint32_t>(state.range(0)));
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (const model::ConversationRecord& c : e.conversations) sum += c.unread;
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_SidebarUnreadSum_Baseline)->Arg(4'096)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
