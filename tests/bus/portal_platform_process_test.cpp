// The desktop's portal-backed pickers: what the fake portal chooses reaches the waiting UI task.

#include <gtest/gtest.h>

#include "bus_fixture.hpp"
#include "portal/portal_platform.hpp"
#include "ui/headless.hpp"
#include "ui/platform/recording_platform.hpp"

namespace marvek::desktop::portal {
namespace {

using namespace std::chrono_literals;

// Runs the headless executor until `done` holds (the answer comes from a runtime thread).
template <class F>
void run_until(ui::HeadlessApp& h, F done) {
  // A steady clock, so a change of the system time can neither shorten nor stretch the 20 s.
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up);
    h.run_until_parked();
    std::this_thread::sleep_for(5ms);
  }
}

// Two levels of optional keep two cases apart: the outer one is empty until the await finishes,
// the inner one is empty if it finished without a value. The task writes through `out`, which must
// therefore outlive it.
ui::Task<void> await_paths(ui::PathsReceiver rx,
                           std::optional<std::optional<ui::PickedPaths>>* out) {
  std::optional<ui::PickedPaths> got = co_await std::move(rx);
  out->emplace(std::move(got));
}

TEST(PortalPlatformProcess, ChosenUrisReachTheTaskAsPathsAndCancelAnswersEmpty) {
  bus::test::PrivateBus bus;
  runtime::Runtime rt;
  ui::RecordingPlatform inner;
  // Declared after the platform it wraps and the runtime it uses, so it is destroyed before both.
  PortalPlatform platform(inner, rt);
  ui::HeadlessApp h;
  {
    auto fake = bus::test::start_fake_portal(R"({"uris": ["file:///tmp/one%20two", "file:///x"]})");
    std::optional<std::optional<ui::PickedPaths>> out;
    auto [tx, rx] = ui::Oneshot<ui::PickedPaths>::make();
    // The receiver goes to the task and the sender to the platform; each pair serves one answer,
    // so the second half of the test makes a new one.
    ui::Task<void> task = ui::spawn(h.executor(), await_paths(std::move(rx), &out));
    platform.prompt_for_paths(ui::OpenPickerOptions{"Attach", true, false, true}, std::move(tx));
    run_until(h, [&] { return out.has_value(); });
    ASSERT_TRUE(*out);
    EXPECT_EQ((*out)->paths, (std::vector<std::filesystem::path>{"/tmp/one two", "/x"}));
  }
  // The first fake has been stopped, but the bus may release its name a little later. Starting the
  // next one too early could mistake the old owner for the new.
  bus::test::wait_for_name("org.freedesktop.portal.Desktop", false);
  auto fake = bus::test::start_fake_portal(R"({"file_code": 1})");
  std::optional<std::optional<ui::PickedPaths>> out;
  auto [tx, rx] = ui::Oneshot<ui::PickedPaths>::make();
  ui::Task<void> task = ui::spawn(h.executor(), await_paths(std::move(rx), &out));
  platform.prompt_for_paths(ui::OpenPickerOptions{}, std::move(tx));
  run_until(h, [&] { return out.has_value(); });
  // A cancel is still an answer: the task gets a value with no paths in it, not an empty optional.
  ASSERT_TRUE(*out);
  EXPECT_TRUE((*out)->paths.empty());
}

// The counterpart of await_paths for the save picker, with the same two-level result.
ui::Task<void> await_path(ui::PathReceiver rx, std::optional<std::optional<ui::PickedPath>>* out) {
  std::optional<ui::PickedPath> got = co_await std::move(rx);
  out->emplace(std::move(got));
}

TEST(PortalPlatformProcess, APickerClosedByItsWindowIsACancelNotAnError) {
  bus::test::PrivateBus bus;
  runtime::Runtime rt;
  ui::RecordingPlatform inner;
  PortalPlatform platform(inner, rt);
  ui::HeadlessApp h;
  // Code 2: the dialog ended otherwise than by its Cancel button, as Escape or closing it does.
  auto fake = bus::test::start_fake_portal(R"({"file_code": 2})");
  std::optional<std::optional<ui::PickedPaths>> opened;
  auto [paths_tx, paths_rx] = ui::Oneshot<ui::PickedPaths>::make();
  ui::Task<void> open_task = ui::spawn(h.executor(), await_paths(std::move(paths_rx), &opened));
  platform.prompt_for_paths(ui::OpenPickerOptions{}, std::move(paths_tx));
  std::optional<std::optional<ui::PickedPath>> saved;
  auto [path_tx, path_rx] = ui::Oneshot<ui::PickedPath>::make();
  ui::Task<void> save_task = ui::spawn(h.executor(), await_path(std::move(path_rx), &saved));
  platform.prompt_for_new_path(ui::SavePickerOptions{{}, "notes.txt"}, std::move(path_tx));
  // Both dialogs are open at once and may be answered in either order, so the wait needs both
  // results.
  run_until(h, [&] { return opened.has_value() && saved.has_value(); });
  ASSERT_TRUE(*opened);
  EXPECT_TRUE((*opened)->paths.empty());
  // An empty error is what sets a cancel apart from a failed dialog, which would have no path
  // either.
  EXPECT_EQ((*opened)->error, std::nullopt);
  ASSERT_TRUE(*saved);
  // The save picker holds a single optional path, so its cancel is nullopt where the open picker
  // has an empty list.
  EXPECT_EQ((*saved)->path, std::nullopt);
  EXPECT_EQ((*saved)->error, std::nullopt);
}

}  // namespace
}  // namespace marvek::desktop::portal
