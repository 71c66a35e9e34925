// Applying the client runtime's events: one update and one notify per batch of up to 256,
// against one of each per event.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "calls/call_state.hpp"
#include "calls/surface.hpp"
#include "math/formulas.hpp"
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
  // Members are destroyed in reverse order, so the observer and the entity go before the app they
  // were made from. The callbacks capture this, so a Fixture must stay where it was built.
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

// Only the generation varies, so the events of a batch are distinct but alike in cost.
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
  // Runs the new task up to its first wait, so its start-up isn't charged to the first timed pass.
  f.h.run_until_parked();
  for (auto _ : state) {
    // A refused send goes unnoticed, while the item rate below counts every event. The argument
    // must therefore fit within kClientEventCapacity.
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
    // No event loop task runs here: the benchmark empties the channel itself, and an empty channel
    // ends the pass.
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

// The formula cache's eviction past 512 entries, against sorting as many last-use stamps.
namespace math = marvek::desktop::math;

// Gives each stamp from 1 to n once, in an order fixed by the seed, so runs can be compared.
std::vector<std::uint64_t> shuffled_stamps(std::int64_t n) {
  std::vector<std::uint64_t> stamps(static_cast<std::size_t>(n));
  for (std::size_t i = 0; i < stamps.size(); ++i) stamps[i] = i + 1;
  std::shuffle(stamps.begin(), stamps.end(), std::mt19937_64(7));
  return stamps;
}

void BM_FormulaEvict(benchmark::State& state) {
  const auto stamps = shuffled_stamps(state.range(0));
  auto formula = std::make_shared<math::RenderedFormula>();
  math::Cache cache;
  // try_emplace leaves keys that are still present alone, so a refill puts back just what evict
  // removed, with its old stamp. Each pass then starts from the same set of entries. All of them
  // share one formula, which keeps the refill cheap.
  const auto fill = [&] {
    for (const std::uint64_t stamp : stamps) {
      cache.entries.try_emplace(math::FormulaKey{std::to_string(stamp), false, 80},
                                math::Entry{math::states::Ready{formula}, stamp});
    }
  };
  fill();
  for (auto _ : state) {
    math::evict(cache);
    benchmark::DoNotOptimize(cache.entries.size());
    // The refill is kept off the clock, leaving the eviction as the measured work.
    state.PauseTiming();
    fill();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FormulaEvict)->Arg(513);

void BM_SortStamps_Baseline(benchmark::State& state) {
  const auto stamps = shuffled_stamps(state.range(0));
  std::vector<std::uint64_t> work;
  work.reserve(stamps.size());
  for (auto _ : state) {
    // Restores the shuffled order, since the last pass left work sorted and sorting it again would
    // measure another case. The reserved capacity means no allocation here, but the copy itself is
    // timed.
    work.assign(stamps.begin(), stamps.end());
    std::sort(work.begin(), work.end());
    benchmark::DoNotOptimize(work.data());
  }
}
BENCHMARK(BM_SortStamps_Baseline)->Arg(513);

// The call watcher's copy under the lock with its pictures moved out, against copying the
// pictures.
namespace calls = marvek::desktop::calls;
// 8,294,400 bytes, at four bytes a pixel. Starting from a size_t keeps the whole product in that
// type.
constexpr std::size_t kPictureBytes = std::size_t{1920} * 1080 * 4;

calls::DecodedFrame full_hd_frame() {
  calls::DecodedFrame f;
  f.width = 1920;
  f.height = 1080;
  f.stride = 1920 * 4;
  f.bytes = kPictureBytes;
  f.pixels.assign(kPictureBytes, 0x40);
  return f;
}

void BM_SurfaceSnapshot(benchmark::State& state) {
  const auto pictures = static_cast<std::size_t>(state.range(0));
  calls::CallController controller;
  calls::StageSnapshot published;
  published.stage_shown = true;
  // The slot limit keeps a larger argument from writing past the sources array; slots beyond the
  // argument keep their default frame.
  for (std::size_t i = 0; i < pictures && i < calls::kStageSlots; ++i) {
    published.sources[i].kind = 0;
    published.sources[i].key = i + 1;
    published.sources[i].frame = full_hd_frame();
  }
  controller.publish(std::move(published));
  std::uint64_t seen = 0;
  for (auto _ : state) {
    std::optional<calls::StageSnapshot> taken = calls::take_published(controller, seen);
    benchmark::DoNotOptimize(taken);
    // The next picture arrives: the same buffers go back for the next take.
    std::lock_guard lock(controller.mutex);
    // The guard lasts to the end of the loop body, so the mutex is free again before the next
    // take. Moving the frames back hands over their buffers without copying pixels.
    for (std::size_t i = 0; i < calls::kStageSlots; ++i) {
      controller.snapshot->sources[i].frame = std::move(taken->sources[i].frame);
    }
    // Marks the snapshot as newer than seen, so the next pass has something to take.
    ++controller.snapshot_version;
  }
}
BENCHMARK(BM_SurfaceSnapshot)->Arg(4);

void BM_CopyPictures_Baseline(benchmark::State& state) {
  const auto pictures = static_cast<std::size_t>(state.range(0));
  std::vector<calls::DecodedFrame> frames(pictures, full_hd_frame());
  std::vector<calls::DecodedFrame> copies(pictures);
  for (auto _ : state) {
    // With four pictures each pass copies 33,177,600 bytes, the work that moving the frames out
    // avoids.
    for (std::size_t i = 0; i < pictures; ++i) copies[i].pixels = frames[i].pixels;
    benchmark::DoNotOptimize(copies.data());
  }
}
BENCHMARK(BM_CopyPictures_Baseline)->Arg(4);

}  // namespace

BENCHMARK_MAIN();
