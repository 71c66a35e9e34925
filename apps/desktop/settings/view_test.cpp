/*
 * Opens and closes the settings view on a headless Desktop whose callbacks are stubs that count or
 * record what they are asked to do. The preview stub spawns a real coroutine on the runtime, so
 * the closing of the channel is seen by that coroutine ending. The fixture's cases change the
 * Desktop inside an update and read it back afterwards. The login entry is written under a
 * temporary home directory.
 */
#include "settings/view.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "settings_handlers/window.hpp"
#include "support/temp_dir.hpp"
#include "ui/headless.hpp"

namespace marvek::desktop::state {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Builds a System that sees just the given variables and a fixed executable path, so the login
// entry lands under the HOME a test passes in. A name missing from the map reads as unset, which
// is how an empty map leaves no path to form.
autostart::System system_with(std::map<std::string, std::string> env) {
  autostart::System s;
  s.env = [env = std::move(env)](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  s.executable = []() -> Result<fs::path, std::string> { return fs::path("/opt/marvek"); };
  return s;
}

// Counts the preview tasks started and the ones that saw their channel close.
struct Previews {
  std::atomic<int> started{0};
  std::atomic<int> ended{0};

  // Owns its receiver for as long as it runs. Commands are read and discarded; an empty result
  // means the channel has closed, and the counter rises only after that.
  static boost::asio::awaitable<void> run(sync::Receiver<AudioCheckCommand> rx,
                                          std::atomic<int>* ended) {
    for (;;) {
      auto receiving = runtime::recv(rx);
      auto next = co_await std::move(receiving);
      if (!next) break;
    }
    ++*ended;
  }
  // Polls, and returns quietly after ten seconds. The caller's own check of `ended` afterwards is
  // what reports a preview that did not finish.
  void wait_ended(int n) const {
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (ended.load() < n && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(2ms);
    }
  }
};

class SettingsView : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop_ = h_.app().new_entity<Desktop>([&](ui::Context<Desktop>&) {
      Desktop d;
      d.runtime = &rt_;
      d.calls.reload_identity = [this](Desktop&) { ++reloads_; };
      // Records the view's state at the moment of the flush, so a test can tell a flush made
      // before the state is dropped from one made after.
      d.calls.flush_settings_now = [this](Desktop& dd, ui::Context<Desktop>&) {
        flushes_.push_back(dd.settings_open && dd.settings_view.has_value());
      };
      d.calls.audio_preview = [this](runtime::Runtime& rt, sync::Receiver<AudioCheckCommand> rx,
                                     std::optional<sync::Sender<DesktopEvent>>) {
        ++previews_.started;
        return rt.spawn(Previews::run(std::move(rx), &previews_.ended));
      };
      return d;
    });
  }
  template <class F>
  void run(F f) {
    desktop_.update(h_.app(), [&](Desktop& d, ui::Context<Desktop>& cx) { f(d, cx); });
  }
  const Desktop& desktop() { return desktop_.read(h_.app()); }

  // Members are destroyed in reverse order, so the entity goes before the app that holds it, and
  // both go before the runtime the Desktop points to.
  runtime::Runtime rt_;
  Previews previews_;
  ui::HeadlessApp h_;
  ui::Entity<Desktop> desktop_;
  int reloads_ = 0;
  std::vector<bool> flushes_;  // whether the view was still open at each flush
};

TEST_F(SettingsView, OpeningTwiceCountsOnceAndClosingFlushesEndsTheChecksAndDropsTheState) {
  marvek::testing::TempDir home;
  const auto system = system_with({{"HOME", home.path().string()}});
  ASSERT_TRUE(autostart::set_enabled(true, system));

  run([&](Desktop& d, auto& cx) { open_settings(d, cx, system); });
  const std::uint64_t first_id = desktop().settings_view->audio_check_id;
  // The flag is a marker: a second opening that built a fresh state would clear it.
  run([&](Desktop& d, auto& cx) {
    d.settings_view->mic_test_running = true;
    open_settings(d, cx, system);
  });
  EXPECT_EQ(desktop().settings_open_count, 1u);
  // Two reloads against one counted opening: the identity is refreshed on both calls, while the
  // count and the preview task belong to the first.
  EXPECT_EQ(reloads_, 2);
  EXPECT_EQ(desktop().start_at_login, 1);
  EXPECT_EQ(previews_.started.load(), 1);
  EXPECT_TRUE(desktop().settings_view->mic_test_running);  // the state was kept

  // Fills everything closing has to clear, so that the checks below cannot pass on values that
  // were empty all along.
  run([](Desktop& d, auto& cx) {
    d.font_chooser = FontChooser{true};
    d.shortcut_recording = session::settings::ShortcutAction::ToggleMute;
    d.microphone_check = {"Speak now", std::make_shared<int>(1)};
    d.recovery_key = SecretText(std::string("ABCD-EFGH"));
    close_settings(d, cx);
  });
  EXPECT_FALSE(desktop().recovery_key);  // not on screen at the next opening
  // Exactly one flush, and the view was still open when it ran.
  EXPECT_EQ(flushes_, std::vector<bool>{true});
  EXPECT_FALSE(desktop().settings_open);
  EXPECT_FALSE(desktop().settings_view);
  EXPECT_FALSE(desktop().audio_check_task);
  EXPECT_FALSE(desktop().font_chooser);
  EXPECT_FALSE(desktop().shortcut_recording);
  EXPECT_FALSE(desktop().microphone_check.text);
  EXPECT_FALSE(desktop().microphone_check.worker);
  previews_.wait_ended(1);
  EXPECT_EQ(previews_.ended.load(), 1);  // its channel closed: it finished by itself

  // Changes the entry while the view is closed, so the next opening has to read it again to show
  // 0.
  ASSERT_TRUE(autostart::set_enabled(false, system));
  run([&](Desktop& d, auto& cx) { open_settings(d, cx, system); });
  EXPECT_EQ(desktop().settings_open_count, 2u);
  EXPECT_EQ(desktop().start_at_login, 0);
  EXPECT_NE(desktop().settings_view->audio_check_id, first_id);
  EXPECT_FALSE(desktop().settings_view->mic_test_running);
  EXPECT_EQ(previews_.started.load(), 2);
  run([](Desktop& d, auto& cx) { close_settings(d, cx); });
  previews_.wait_ended(2);
  EXPECT_EQ(previews_.ended.load(), 2);
}

TEST_F(SettingsView, ACheckStartedWhilePushToTalkIsHeldIsToldSo) {
  std::optional<sync::Receiver<AudioCheckCommand>> commands;
  run([&](Desktop& d, auto& cx) {
    d.calls.audio_preview = [&](runtime::Runtime&, sync::Receiver<AudioCheckCommand> rx,
                                std::optional<sync::Sender<DesktopEvent>>) {
      // Keeping the receiver here holds the channel open and lets the test read the command
      // directly, with no task running.
      commands.emplace(std::move(rx));
      return runtime::Task<void>{};
    };
    d.push_to_talk_held = true;
    open_settings(d, cx, system_with({}));
  });
  ASSERT_TRUE(commands);
  const auto first = commands->try_recv();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->kind, settings::kPushToTalkHeld);
  EXPECT_EQ(first->value, std::optional<bool>(true));
  // The command carries the id of this opening's state, which ties it to the check it is meant
  // for.
  EXPECT_EQ(first->check_id, desktop().settings_view->audio_check_id);
  run([](Desktop& d, auto& cx) { close_settings(d, cx); });
}

TEST(SettingsLoginMark, AnEntryThatCannotBeFoundOrIsHiddenReadsAsOff) {
  marvek::testing::TempDir home;
  const auto system = system_with({{"HOME", home.path().string()}});
  EXPECT_EQ(read_start_at_login(system), 0);           // no entry
  EXPECT_EQ(read_start_at_login(system_with({})), 0);  // no path can be formed
  ASSERT_TRUE(autostart::set_enabled(true, system));
  EXPECT_EQ(read_start_at_login(system), 1);
  // The temporary stream is destroyed at the end of the statement, so the added line is in the
  // file before the next read.
  std::ofstream(*autostart::entry_path(system), std::ios::app) << "Hidden=true\n";
  EXPECT_EQ(read_start_at_login(system), 0);
}

}  // namespace
}  // namespace marvek::desktop::state
