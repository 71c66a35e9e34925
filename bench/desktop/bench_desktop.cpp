// Applying the client runtime's events: one update and one notify per batch of up to 256,
// against one of each per event.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "state/desktop.hpp"
#include "state/events.hpp"
#include "ui/headless.hpp"

namespace {

using marvek::client::native::ClientEvent;
using marvek::desktop::state::Desktop;
namespace sync = marvek::sync;
namespace ui = marvek::ui;

// A Desktop whose event application only counts, with one observer, as a window would have.
struct Fixture {
  ui::HeadlessApp h;
  ui::Entity<Desktop> desktop;
  ui::Subscription observer;
  std::uint64_t applied = 0;
  std::uint64_t notified = 0;

  Fixture() {
    desktop = h.app().new_entity<Desktop>([this](ui::Context<Desktop>&) {
      Desktop d;
      d.calls.apply_client_events = [this](Desktop&, std::vector<ClientEvent>&& batch,
                                           ui::Context<Desktop>&) { applied += batch.size(); };
      return d;
    });
    observer = h.app().observe(desktop, [this](ui::Entity<Desktop>, ui::App&) { ++notified; });
  }
};

ClientEvent event(std::int64_t i) {
  ClientEvent e;
  e.kind = 2;
  e.generation = static_cast<std::uint64_t>(i);
  return e;
}

void BM_ApplyBatch(benchmark::State& state) {
  Fixture f;
  auto [tx, rx] = sync::channel<ClientEvent>(marvek::client::native::kClientEventCapacity);
  ui::Task<void> loop =
      ui::spawn(f.h.executor(), marvek::desktop::state::client_event_loop(
                                    f.desktop.downgrade(), ui::AsyncApp(f.h.app()), std::move(rx)));
  f.h.run_until_parked();
  for (auto _ : state) {
    for (std::int64_t i = 0; i < state.range(0); ++i) (void)tx.try_send(event(i));
    f.h.run_until_parked();
  }
  benchmark::DoNotOptimize(f.applied);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ApplyBatch)->Arg(256);

void BM_ApplyPerEvent_Baseline(benchmark::State& state) {
  Fixture f;
  auto [tx, rx] = sync::channel<ClientEvent>(marvek::client::native::kClientEventCapacity);
  for (auto _ : state) {
    for (std::int64_t i = 0; i < state.range(0); ++i) (void)tx.try_send(event(i));
    while (auto next = rx.try_recv()) {
      f.desktop.update(f.h.app(), [&](Desktop& d, ui::Context<Desktop>& cx) {
        std::vector<ClientEvent> one;
        one.push_back(std::move(*next));
        d.calls.apply_client_events(d, std::move(one), cx);
        cx.notify();
      });
    }
    f.h.run_until_parked();
  }
  benchmark::DoNotOptimize(f.applied);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ApplyPerEvent_Baseline)->Arg(256);

}  // namespace

BENCHMARK_MAIN();
