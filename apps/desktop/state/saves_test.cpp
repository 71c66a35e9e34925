/*
 * Checks how changes to the server list reach servers.json: gathered behind a delay, numbered by
 * generation, written on the background executor, and written at exit when a change is still due.
 * Tests move each stage by hand: a change marks the list due, advancing the clock hands out the
 * write, the background step performs it, and run_until_parked lets its result reach the Desktop.
 * They then compare the file with two counters, the generation last taken and the generation last
 * written. The closing test drives the settings pacer with the same clock.
 */
#include "state/saves.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/order/order.hpp"
#include "log/logging.hpp"
#include "session/config/servers.hpp"
#include "support/temp_dir.hpp"
#include "ui/headless.hpp"

namespace marvek::desktop::state {
namespace {

namespace fs = std::filesystem;
using core::servers::ServerBookmark;

// Gives each bookmark the same id, so tests tell the results apart by name; a test that lists
// several servers at once has to change the id itself.
ServerBookmark bookmark(std::string name) {
  ServerBookmark b;
  b.id = "0b8a3c1e-4f2d-4e6a-9c1b-2d3e4f5a6b7c";
  b.name = std::move(name);
  b.host = "voice.example.org";
  b.port = 64738;
  b.username = "ann";
  return b;
}

// A Desktop with one saved server on a temporary profile, in a headless application.
class Saves : public ::testing::Test {
 protected:
  void SetUp() override {
    profile_ = session::layout::profile_paths(session::layout::profile_dir_layout(root_.path()));
    for (const auto& dir : {profile_.dirs.config, profile_.dirs.state, profile_.dirs.cache}) {
      fs::create_directories(dir);
    }
    desktop_ = h_.app().new_entity<Desktop>([this](ui::Context<Desktop>&) {
      Desktop d;
      d.profile = profile_;
      d.client.servers.push_back(client::client::conversations_from_saved(bookmark("first")));
      // Answers whether work is still pending. With pending_until_ at 3 the calls return true,
      // true and then false, because the counter is raised before it is compared.
      d.calls.pace_settings_publish = [this](Desktop&, ui::Context<Desktop>&) {
        return ++paces_ < pending_until_;
      };
      return d;
    });
  }

  // An empty name leaves the bookmark as it is but still schedules a save. Index 0 exists because
  // SetUp puts one server in the list.
  void change(std::string name = "") {
    desktop_.update(h_.app(), [&](Desktop& d, ui::Context<Desktop>& cx) {
      if (!name.empty()) d.client.servers[0].bookmark.name = name;
      schedule_servers_save(d, cx);
    });
  }
  const Desktop& desktop() { return desktop_.read(h_.app()); }
  // The generation that reached the disk, unlike servers_save_generation, which counts the jobs
  // taken. After one failed write they read 0 and 1.
  std::uint64_t saved_generation() { return desktop().servers_saved_generation->value; }
  fs::path servers_file() const { return profile_.config / "servers.json"; }
  // Gives nothing both when the file cannot be read and when it lists no server, so a test that
  // must tell those apart checks the file itself.
  std::optional<std::string> saved_name() {
    auto list = session::config::read_servers(profile_);
    if (!list || list->empty()) return std::nullopt;
    return list->front().name;
  }
  // Runs the writes already handed out, without moving the clock.
  void background() { h_.platform().background_executor().run_pending(); }

  // Members are destroyed in reverse order, so the Desktop handle goes before the headless
  // application and before the temporary folder that a late exit save would write to.
  marvek::testing::TempDir root_;
  session::layout::Profile profile_;
  ui::HeadlessApp h_;
  ui::Entity<Desktop> desktop_;
  int paces_ = 0;
  int pending_until_ = 3;
};

TEST_F(Saves, TenChangesWithinASecondGiveOneWriteAtOneSecond) {
  // The changes fall at 0, 90 and so on up to 810 ms, and the loop ends at 900 ms. The delay
  // counts from the first change; were it restarted by each one, the write would come only after
  // 1810 ms.
  for (int i = 0; i < 10; ++i) {
    change("change " + std::to_string(i));
    h_.advance_clock(std::chrono::milliseconds(90));
  }
  h_.advance_clock(std::chrono::milliseconds(99));  // 999 ms after the first change
  background();
  EXPECT_FALSE(fs::exists(servers_file()));
  h_.advance_clock(std::chrono::milliseconds(1));
  background();
  h_.run_until_parked();
  EXPECT_EQ(saved_name(), "change 9");
  EXPECT_EQ(desktop().servers_save_generation, 1U);
  EXPECT_EQ(saved_generation(), 1U);
  EXPECT_FALSE(desktop().servers_dirty);
  // If the nine later changes had started delays of their own, those would have run out by now and
  // raised the generation above 1.
  h_.advance_clock(std::chrono::seconds(5));
  background();
  EXPECT_EQ(desktop().servers_save_generation, 1U);
}

TEST_F(Saves, AChangeDuringAWriteGivesASecondWriteWithAHigherGeneration) {
  change("before");
  h_.advance_clock(kServersSaveDelay);  // the write is handed to the background executor
  // The list for generation 1 was taken when the delay ran out, so this name cannot get into that
  // write and needs a delay and a generation of its own.
  change("during");
  background();
  h_.run_until_parked();
  EXPECT_EQ(saved_name(), "before");
  EXPECT_EQ(saved_generation(), 1U);
  h_.advance_clock(kServersSaveDelay);
  background();
  h_.run_until_parked();
  EXPECT_EQ(saved_name(), "during");
  EXPECT_EQ(saved_generation(), 2U);
}

TEST_F(Saves, AnOlderWriteAfterANewerOneWritesNothingAndSucceeds) {
  SavedGeneration saved;
  // The counter goes from 0 to 5 here. Generation 3 and the second 5 are then not above it, so
  // both calls return success and leave the name "five" on disk.
  ASSERT_TRUE(write_servers_file(saved, profile_, 5, {bookmark("five")}));
  ASSERT_TRUE(write_servers_file(saved, profile_, 3, {bookmark("three")}));
  ASSERT_TRUE(write_servers_file(saved, profile_, 5, {bookmark("five again")}));
  EXPECT_EQ(saved.value, 5U);
  EXPECT_EQ(saved_name(), "five");
}

TEST_F(Saves, ThreadedWritersLeaveTheHighestGenerationOnDisk) {
  SavedGeneration saved;
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (std::uint64_t g = 1; g <= 12; ++g) {
    // The generation is captured by value because the loop goes on changing its variable;
    // everything else is shared by reference and outlives the threads, which are joined below.
    writers.emplace_back([&, g] {
      if (!write_servers_file(saved, profile_, g, {bookmark("generation " + std::to_string(g))})) {
        ++failures;
      }
    });
  }
  // The plain counter value is read only after all writers have ended. Whatever order they ran in,
  // 12 is above every other generation, so its write cannot be skipped.
  for (std::thread& t : writers) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(saved.value, 12U);
  EXPECT_EQ(saved_name(), "generation 12");
}

// Reads the stream from its start, since the writer left the position at the end. The caller still
// owns the stream and closes it.
std::string captured(std::FILE* stream) {
  std::rewind(stream);
  std::string text;
  char buffer[1024];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, stream)) text.append(buffer, n);
  return text;
}

TEST_F(Saves, AFailedDeferredSaveSetsTheStatusLineStaysDueAndTheExitSaveLogsOnce) {
  // A folder where the new file is renamed makes the write fail, even for root.
  fs::create_directories(servers_file() / "in-the-way");
  change("first try");
  h_.advance_clock(kServersSaveDelay);
  background();
  h_.run_until_parked();
  ASSERT_TRUE(desktop().status_message);
  EXPECT_FALSE(desktop().status_message->text.empty());
  // Generation 1 was taken but none was written, so the list stays due and dropping the Desktop
  // below tries once more, against the same obstacle.
  EXPECT_EQ(saved_generation(), 0U);
  EXPECT_EQ(desktop().servers_save_generation, 1U);

  std::FILE* stream = std::tmpfile();
  // The log is diverted only around the destruction of the Desktop, so the stream holds what the
  // exit save reports and not the earlier failure.
  log::install(*log::Filter::parse("marvek=info"), false, stream);
  desktop_ = {};
  // The logger goes back to standard error before the stream is closed, or later log lines would
  // go to a closed file.
  log::install(log::Filter::from_env(nullptr), false, stderr);
  const std::string text = captured(stream);
  std::fclose(stream);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_THAT(text, ::testing::HasSubstr("marvek::state: could not save the servers on exit"));
  EXPECT_THAT(text, ::testing::HasSubstr("error=\""));
}

TEST_F(Saves, AFailedSaveIsWrittenByTheNextChange) {
  fs::create_directories(servers_file() / "in-the-way");
  change("first try");
  h_.advance_clock(kServersSaveDelay);
  background();
  h_.run_until_parked();
  // The obstacle is a folder with something in it, so removing it takes remove_all and not remove.
  fs::remove_all(servers_file());
  change("second try");
  h_.advance_clock(kServersSaveDelay);
  background();
  h_.run_until_parked();
  EXPECT_EQ(saved_name(), "second try");
  // The failed try used up generation 1, so the written value jumps from 0 to 2.
  EXPECT_EQ(saved_generation(), 2U);
}

TEST_F(Saves, AFailedWriteIsNotRetriedAndADismissedFailureStaysDismissed) {
  fs::create_directories(servers_file() / "in-the-way");
  change("kept");
  h_.advance_clock(kServersSaveDelay);
  background();
  h_.run_until_parked();
  ASSERT_TRUE(desktop().status_message);
  EXPECT_FALSE(desktop().status_message->text.empty());
  desktop_.update(h_.app(), [](Desktop& d, auto&) { d.status_message.reset(); });  // dismissed
  fs::remove_all(servers_file());
  // With the obstacle gone a retry would succeed, and it would show as a written generation of 1.
  h_.advance_clock(std::chrono::seconds(3));
  background();
  h_.run_until_parked();
  EXPECT_FALSE(desktop().status_message);
  EXPECT_EQ(desktop().servers_save_generation, 1U);
  EXPECT_EQ(saved_generation(), 0U);
  // Still due: the exit save writes it.
  desktop_ = {};
  EXPECT_EQ(saved_name(), "kept");
}

TEST_F(Saves, EveryWriteKeepsTheRailOrderNotTheCreationOrder) {
  std::vector<std::string> rail;
  std::vector<ServerBookmark> created;
  desktop_.update(h_.app(), [&](Desktop& d, ui::Context<Desktop>&) {
    for (const char c : {'a', 'b'}) {
      ServerBookmark b = bookmark(std::string("server ") + c);
      // The default id ends in 'c', so the endings 'a' and 'b' give three different ids.
      b.id.back() = c;
      d.client.servers.push_back(client::client::conversations_from_saved(b));
    }
    client::order::normalize_saved_order(d.client);
    for (const auto& entry : d.client.servers) created.push_back(entry.bookmark);
    // Third, first, second: an order that is neither the creation order nor its reverse, so
    // neither can pass for it by chance.
    rail = {created[2].id, created[0].id, created[1].id};
    EXPECT_EQ(client::order::reorder_servers(d.client, rail), true);
  });
  const auto ids = [](const std::vector<ServerBookmark>& list) {
    std::vector<std::string> out;
    for (const auto& b : list) out.push_back(b.id);
    return out;
  };
  // The deferred save's list.
  std::optional<ServersSaveJob> job;
  desktop_.update(h_.app(), [&](Desktop& d, ui::Context<Desktop>&) {
    // Marked due by hand, with no delay task involved, so the job can be taken and its list looked
    // at directly.
    d.servers_dirty = true;
    job = take_servers_save(d);
  });
  ASSERT_TRUE(job);
  EXPECT_EQ(ids(job->bookmarks), rail);
  // A synchronous save handed the entries in creation order.
  desktop_.update(
      h_.app(), [&](Desktop& d, ui::Context<Desktop>&) { EXPECT_TRUE(save_servers(d, created)); });
  auto written = session::config::read_servers(profile_);
  ASSERT_TRUE(written);
  // The list passed in was in creation order, so the rail order in the file must come from the
  // Desktop's own state.
  EXPECT_EQ(ids(*written), rail);
}

TEST_F(Saves, TheExitSaveRunsOnlyWhenDue) {
  // Nothing changed: nothing is written.
  { ui::Entity<Desktop> gone = std::move(desktop_); }
  // The moved handle died at the end of the inner block, so an exit save would already have left
  // its file.
  EXPECT_FALSE(fs::exists(servers_file()));
}

TEST_F(Saves, QuittingWhileASaveWaitsWritesAtExitAndTheTaskThenDoesNothing) {
  change("pending");
  desktop_ = {};
  EXPECT_EQ(saved_name(), "pending");
  // With the file removed, a write by the delay task that outlived the Desktop would show as a new
  // file.
  fs::remove(servers_file());
  h_.advance_clock(kServersSaveDelay);
  background();
  h_.run_until_parked();
  EXPECT_FALSE(fs::exists(servers_file()));
}

TEST_F(Saves, QuittingAfterEverySaveCompletedWritesNothingButALaggingOneIsWritten) {
  change("saved");
  h_.advance_clock(kServersSaveDelay);
  background();
  h_.run_until_parked();
  ASSERT_EQ(saved_generation(), 1U);
  fs::remove(servers_file());
  // A write taken but not yet done when the program quits: the exit save writes it.
  change("taken");
  // The delay runs out and generation 2 is taken, but the background executor is not run, so the
  // write stays queued while the Desktop goes away.
  h_.advance_clock(kServersSaveDelay);
  std::uint64_t generation = desktop().servers_save_generation;
  EXPECT_EQ(generation, 2U);
  desktop_ = {};
  EXPECT_EQ(saved_name(), "taken");
  fs::remove(servers_file());
  background();  // the taken write runs after the exit save and is older: nothing is written
  h_.run_until_parked();
  EXPECT_FALSE(fs::exists(servers_file()));
}

TEST_F(Saves, AllCompletedThenQuitWritesNothing) {
  change("saved");
  h_.advance_clock(kServersSaveDelay);
  background();
  h_.run_until_parked();
  // Removing the finished file makes a needless exit save visible.
  fs::remove(servers_file());
  desktop_ = {};
  EXPECT_FALSE(fs::exists(servers_file()));
}

TEST_F(Saves, TheSettingsPacerStepsEvery100msAndAtMostOneRuns) {
  auto spawn = [&] {
    desktop_.update(h_.app(),
                    [](Desktop& d, ui::Context<Desktop>& cx) { spawn_settings_task(d, cx); });
  };
  spawn();
  spawn();
  h_.advance_clock(std::chrono::milliseconds(99));
  EXPECT_EQ(paces_, 0);
  h_.advance_clock(std::chrono::milliseconds(1));
  EXPECT_EQ(paces_, 1);
  // Spawning while a pacer runs adds no second one. The 500 ms that follow have room for five
  // steps, yet the count stops at 3, where the hook first answers false.
  spawn();
  h_.advance_clock(std::chrono::milliseconds(500));
  EXPECT_EQ(paces_, 3);  // pending after steps 1 and 2, done at 3
  EXPECT_FALSE(desktop().settings_pacer_running);
  // Now the first step already answers false, so the new pacer takes one step, from 3 to 4, and
  // the remaining 200 ms add nothing.
  pending_until_ = 0;
  spawn();
  h_.advance_clock(std::chrono::milliseconds(300));
  EXPECT_EQ(paces_, 4);
}

}  // namespace
}  // namespace marvek::desktop::state
