// The settings window's audio check against the real media worker in its sandbox on a private
// headless PipeWire: a tone played into the virtual microphone reaches the check's level reports
// and, through them, the microphone test's meter reading.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "build_paths.hpp"
#include "client/media/worker_session.hpp"
#include "media/headless_pipewire.hpp"
#include "settings/audio_check.hpp"
#include "settings_handlers/window.hpp"
#include "ui/headless.hpp"

namespace marvek::desktop {
namespace {

using namespace std::chrono_literals;
namespace ac = state::audio_check;

TEST(AudioCheckProcess, AToneOnTheMicrophoneGivesTheMeterALevel) {
  ::marvek::testing::HeadlessPipeWire session;
  ASSERT_TRUE(session.ready());
  ASSERT_EQ(session.run("/usr/bin/pactl",
                        {"load-module", "module-null-sink", "sink_name=speaker", "rate=48000"}),
            0);
  // What is played into the sink "feed" comes out of the source "mic_feed".
  auto loopback = session.start_tool(
      "/usr/bin/pw-loopback",
      {"--capture-props=media.class=Audio/Sink node.name=feed audio.rate=48000 audio.channels=1",
       "--playback-props=media.class=Audio/Source node.name=mic_feed audio.rate=48000 "
       "audio.channels=1"});
  ASSERT_TRUE(loopback);
  const std::string tone = (session.runtime_dir() / "tone.wav").string();
  ASSERT_EQ(session.run("/usr/bin/sox", {"-n", "-r", "48000", "-c", "1", "-b", "16", tone, "synth",
                                         "30", "sine", "440", "vol", "0.5"}),
            0);
  for (int i = 0; i < 100; ++i) {
    if (session.run("/bin/sh", {"-c", "pactl list short sources | grep -q mic_feed"}) == 0) break;
    std::this_thread::sleep_for(50ms);
  }

  runtime::Runtime rt;
  auto [tx, rx] = sync::channel<state::AudioCheckCommand>(state::kAudioCheckCommandCapacity);
  auto [etx, erx] = sync::channel<state::DesktopEvent>(64);
  preview::AudioCheckOptions options;
  options.start_worker =
      client::media::sandboxed_media_worker_start(rt, MARVEK_BIN_DIR "/marvek-media-worker");
  options.settings = [] {
    session::settings::AudioSettings audio;
    audio.transmit = session::settings::TransmitMode::Continuous;
    audio.noise_suppression = false;
    audio.automatic_gain = false;
    audio.echo_cancellation = session::settings::EchoMode::Off;
    audio.input_device = "pipewire:mic_feed";
    audio.output_device = "pipewire:speaker";
    return audio;
  };
  runtime::Task<void> task =
      rt.spawn(preview::audio_check(std::move(rx), std::move(etx), std::move(options)));
  auto player = session.start_tool("/usr/bin/pw-play", {"--target", "feed", tone});
  ASSERT_TRUE(player);

  // The Desktop's side: the settings view with the microphone test switched on.
  ui::HeadlessApp h;
  state::Desktop desktop;
  desktop.settings_view.emplace();
  desktop.settings_view->audio_check_id = 41;
  desktop.settings_view->mic_test_running = true;
  state::AudioCheckCommand start;
  start.kind = settings::kSetMicrophoneTest;
  start.check_id = 41;
  start.running = true;
  ASSERT_TRUE(tx.try_send(start));

  std::vector<std::string> statuses;
  bool listed_microphone = false;
  float loudest = -200;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline && loudest < -40) {
    auto e = erx.try_recv();
    if (!e) {
      std::this_thread::sleep_for(10ms);
      continue;
    }
    auto& report = std::get<state::desktop_event::AudioCheck>(*e).report;
    if (const auto* error = std::get_if<ac::Error>(&report); error && error->text) {
      statuses.push_back(*error->text);
    }
    if (const auto* devices = std::get_if<ac::Devices>(&report)) {
      for (const auto& [id, name] : devices->inputs)
        listed_microphone |= id.find("mic_feed") != std::string::npos;
    }
    preview::apply_audio_check(desktop, state::desktop_event::AudioCheck{report}, h.app());
    if (auto reading = preview::meter_reading(*desktop.settings_view)) {
      loudest = std::max(loudest, reading->level_db);
    }
  }
  std::string seen;
  for (const auto& s : statuses) seen += s + "; ";
  EXPECT_GT(loudest, -40.0f) << seen;
  EXPECT_LE(loudest, 0.5f);  // a level in dBFS, not a stray number
  EXPECT_TRUE(listed_microphone) << seen;

  // Closing the window's channel ends the check and its worker.
  { auto closing = std::move(tx); }
  for (int i = 0; i < 1000 && !task.done(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(task.done());
}

}  // namespace
}  // namespace marvek::desktop
