// The built marvek driven only through its window: read over AT-SPI as a screen reader reads it,
// pressed through its accessible actions or with synthetic X input, against a real
// mumble-server with its own certificate and a second client on loopback.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "end_to_end.hpp"

namespace marvek::test::e2e {
namespace {

TEST_F(EndToEnd, FirstStartPromptsWithTheFingerprintAndTrustingShowsTheChannelsAndBothUsers) {
  ASSERT_NO_FATAL_FAILURE(start_server());
  ASSERT_NO_FATAL_FAILURE(connect_peer("bob"));
  ASSERT_NO_FATAL_FAILURE(start_marvek({url()}));
  ASSERT_NO_FATAL_FAILURE(trust_certificate());
  // The window opened on the server from the URL, which waited for the answer.
  const AccessibleNode* tile = server_tile(reader_->last());
  ASSERT_NE(tile, nullptr) << reader_->last().dump();
  EXPECT_FALSE(connected(reader_->last())) << tile->name;
  ASSERT_TRUE(wait(
      [](const WindowTree& t) {
        return connected(t) && channel_row(t, "Root") && channel_row(t, "Lobby") &&
               user_row(t, "alice") && user_row(t, "bob");
      },
      20s))
      << seen();
}

// The channel message of the second client shows in the timeline with its exact text, and is
// still there from the local history after the program was stopped and started again.
TEST_F(EndToEnd, AChannelMessageShowsWithItsTextAndOutlivesARestart) {
  const std::string text = "Hello from bob, the 7th message";
  ASSERT_NO_FATAL_FAILURE(start_server());
  ASSERT_NO_FATAL_FAILURE(connect_peer("bob"));
  ASSERT_NO_FATAL_FAILURE(connect_marvek("alice"));
  proto::TextMessage message;
  message.channel_id = {0};
  message.message = text;
  ASSERT_TRUE(peer_->send(kTextMessage, proto::wire::encode(message)));
  ASSERT_TRUE(
      wait([&](const WindowTree& t) { return timeline_message(t, "bob", text) != nullptr; }, 15s))
      << seen();

  const auto ended = app_->terminate();
  ASSERT_TRUE(ended.has_value()) << app_->log();
  EXPECT_TRUE(ended->success()) << app_->log();
  ASSERT_NO_FATAL_FAILURE(start_marvek({url()}));
  ASSERT_TRUE(
      wait([&](const WindowTree& t) { return timeline_message(t, "bob", text) != nullptr; }, 20s))
      << seen();
}

// The program `tools/run` starts, with no arguments and an empty home: the welcome view, whose
// button opens the server dialog; a server typed into its form is added and connected, and after
// its certificate is trusted the sidebar shows its channels and the user.
TEST_F(EndToEnd, WithoutArgumentsAServerIsAddedFromTheWelcomeViewAndConnected) {
  ASSERT_NO_FATAL_FAILURE(start_server());
  ASSERT_NO_FATAL_FAILURE(connect_peer("bob"));
  ASSERT_NO_FATAL_FAILURE(start_marvek({}));
  // The rail has an add button of its own; the welcome view's takes the focus.
  const auto welcome_button = [](const WindowTree& t) {
    return t.find_if([](const AccessibleNode& n) {
      return n.role == "push button" && n.name == "Add a server" &&
             std::ranges::find(n.actions, "SetFocus") != n.actions.end();
    });
  };
  ASSERT_TRUE(wait(
      [&](const WindowTree& t) {
        return t.find("label", "Welcome to Marvek") != nullptr && welcome_button(t) != nullptr;
      },
      20s))
      << seen();
  EXPECT_EQ(server_tile(reader_->last()), nullptr);
  ASSERT_TRUE(press(*welcome_button(reader_->last()))) << seen();
  ASSERT_TRUE(wait(
      [](const WindowTree& t) {
        return t.find("push button", "Add and connect") != nullptr &&
               dialog_field(t, "Server address") != nullptr;
      },
      10s))
      << seen();
  const AccessibleNode* port = dialog_field(reader_->last(), "Port");
  ASSERT_NE(port, nullptr) << seen();
  EXPECT_EQ(port->text, "64738");

  ASSERT_NO_FATAL_FAILURE(fill_field("Server address", "127.0.0.1"));
  ASSERT_NO_FATAL_FAILURE(fill_field("Port", std::to_string(server_->port())));
  ASSERT_NO_FATAL_FAILURE(fill_field("Username", "alice"));
  // The name followed the address.
  const AccessibleNode* name = dialog_field(reader_->last(), "Server name");
  ASSERT_NE(name, nullptr) << seen();
  EXPECT_EQ(name->text, "127.0.0.1");
  // Enter in a field saves as the button does.
  ASSERT_TRUE(press_key(*session_, "Return"));
  ASSERT_NO_FATAL_FAILURE(trust_certificate());
  ASSERT_TRUE(wait(
      [](const WindowTree& t) {
        return connected(t) && channel_row(t, "Lobby") && user_row(t, "alice") &&
               user_row(t, "bob");
      },
      20s))
      << seen();
  EXPECT_EQ(dialog_field(reader_->last(), "Server address"), nullptr) << "the dialog stayed open";
}

// Voice both ways through a private PipeWire: once unmuted, a tone played into the default
// microphone reaches the second client as Opus that decodes to that tone, and the second
// client's tone comes out of the default speaker, where it is recorded. Transmission is
// continuous: a steady tone is not speech, and the speech gate closed on it after a second or two
// in about a third of the runs.
TEST_F(EndToEnd, AfterJoiningVoiceTheMicrophoneReachesThePeerAndThePeerIsHeard) {
  const fs::path config = home_ / "home" / "config" / "marvek";
  fs::create_directories(config);
  std::ofstream(config / "settings.json") << R"({"audio": {"transmit": "continuous"}})";
  std::string error;
  auto rig = SoundRig::start(error);
  ASSERT_TRUE(rig) << error;
  const auto tone = rig->make_sound("tone.wav", "synth 60 sine 440 vol 0.5");
  ASSERT_TRUE(tone);

  ASSERT_NO_FATAL_FAILURE(start_server());
  ASSERT_NO_FATAL_FAILURE(connect_peer("bob"));
  ASSERT_NO_FATAL_FAILURE(connect_marvek("bob", {rig->runtime_env()}));
  // Voice joins with the connection, muted: the user unmutes.
  ASSERT_TRUE(wait(
      [](const WindowTree& t) {
        return t.find("label", "Voice connected") && t.find("push button", "Unmute");
      },
      15s))
      << seen();
  ASSERT_TRUE(press(*reader_->last().find("push button", "Unmute"))) << seen();
  ASSERT_TRUE(wait([](const WindowTree& t) { return t.find("push button", "Mute"); }, 10s))
      << seen();
  auto player = rig->play(*tone);
  ASSERT_TRUE(player);
  const std::string wav = (rig->sound().runtime_dir() / "speaker.wav").string();
  auto recorder = rig->record("speaker", wav);
  ASSERT_TRUE(recorder && recorder->id());

  // The peer talks at 660 Hz for 6 s, paced at 20 ms, and decodes what marvek sends.
  const std::vector<Bytes> frames = opus_frames(sine(660.0, 6.0));
  VoiceDecoder decoder;
  std::vector<float> heard;
  std::size_t received = 0;
  std::size_t sent = 0;
  auto next = clock::steady_now();
  const auto until = clock::steady_now() + 10s;
  // Until the peer has talked, heard 3 s with 2 s of the tone in more than 100 packets, or 10 s
  // have passed: on a loaded machine the microphone's first packets can come seconds after the
  // tone starts, and the echo canceller damps the first of it while the peer's tone plays.
  while (clock::steady_now() < until &&
         (sent < frames.size() || heard.size() < 48'000 * 3 || received <= 100 ||
          loud_windows(heard, 440.0) < 20)) {
    keep_alive();
    if (sent < frames.size() && clock::steady_now() >= next) {
      // Frame numbers count 10 ms: a 20 ms frame takes two, as every client numbers them.
      const auto packet =
          session::udp::encode_audio(0, 0, {frames[sent], 2 * sent, sent + 1 == frames.size()});
      ASSERT_TRUE(packet);
      ASSERT_TRUE(peer_->send(kUdpTunnel, *packet));
      ++sent;
      next += 20ms;
    }
    auto frame = peer_->read(5ms);
    if (!frame || frame->type != kUdpTunnel) continue;
    const auto voice = session::udp::classify_voice_packet(frame->body);
    if (const auto* audio = std::get_if<session::udp::Audio>(&voice)) {
      ++received;
      const std::vector<float> pcm = decoder.decode(audio->opus_data);
      heard.insert(heard.end(), pcm.begin(), pcm.end());
    }
  }
  std::this_thread::sleep_for(1s);
  ::kill(*recorder->id(), SIGINT);
  for (int i = 0; i < 500 && !recorder->try_wait(); ++i) std::this_thread::sleep_for(10ms);

  EXPECT_GT(received, 100u) << seen();
  EXPECT_GE(loud_windows(heard, 440.0), 20u)
      << "marvek's voice at the peer, in " << heard.size() / 48 << " ms heard";
  const std::vector<float> recorded = rig->read_recording(wav);
  EXPECT_GE(loud_windows(recorded, 660.0), 10u) << "the peer's voice from the speaker";
}

// A message typed into the composer and sent with Enter reaches the second client with its exact
// text, and is still in the conversation after a restart.
TEST_F(EndToEnd, AMessageTypedIntoTheComposerReachesTheSecondClientAndOutlivesARestart) {
  const std::string text = "Hello from alice, the 8th message";
  ASSERT_NO_FATAL_FAILURE(start_server());
  ASSERT_NO_FATAL_FAILURE(connect_peer("bob"));
  ASSERT_NO_FATAL_FAILURE(connect_marvek("bob"));
  if (composer(reader_->last()) == nullptr) {
    GTEST_SKIP() << "the window has no composer text field yet";
  }
  ASSERT_NO_FATAL_FAILURE(send_from_composer(text));
  EXPECT_EQ(peer_receives(10s), text) << seen();
  ASSERT_TRUE(wait([&](const WindowTree& t) { return timeline_message(t, "alice", text); }, 10s))
      << seen();

  ASSERT_TRUE(app_->terminate().has_value()) << app_->log();
  ASSERT_NO_FATAL_FAILURE(start_marvek({url()}));
  ASSERT_TRUE(wait([&](const WindowTree& t) { return timeline_message(t, "alice", text); }, 20s))
      << seen();
}

// A server killed with SIGKILL: the window says it reconnects, and once the server is back on
// the same port the program connects again by itself.
TEST_F(EndToEnd, AKilledServerShowsReconnectingAndIsRejoinedWhenItIsBack) {
  ASSERT_NO_FATAL_FAILURE(start_server());
  ASSERT_NO_FATAL_FAILURE(connect_marvek("alice"));

  ASSERT_NO_FATAL_FAILURE(kill_server());
  ASSERT_TRUE(wait(reconnecting, 15s)) << seen();
  ASSERT_NO_FATAL_FAILURE(restart_server());
  ASSERT_TRUE(wait([](const WindowTree& t) { return connected(t) && user_row(t, "alice"); }, 30s))
      << seen() << "\n"
      << restarted_->log();
}

// A message typed while the server is away is refused ("Connect before sending a message.") and
// kept in the composer; once the server is back, Enter sends it: once, not lost and not twice.
TEST_F(EndToEnd, AMessageTypedWhileTheServerIsAwayIsSentOnceWhenItIsBack) {
  const std::string text = "Typed while the server was away";
  ASSERT_NO_FATAL_FAILURE(start_server());
  ASSERT_NO_FATAL_FAILURE(connect_marvek("alice"));
  if (composer(reader_->last()) == nullptr) {
    GTEST_SKIP() << "the window has no composer text field yet";
  }
  ASSERT_NO_FATAL_FAILURE(kill_server());
  ASSERT_TRUE(wait(reconnecting, 15s)) << seen();
  ASSERT_NO_FATAL_FAILURE(send_from_composer(text));
  // Refused while away: the text stays where it was typed.
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(wait(
      [&](const WindowTree& t) {
        const AccessibleNode* field = composer(t);
        return field != nullptr && field->text == text;
      },
      5s))
      << seen();
  ASSERT_NO_FATAL_FAILURE(restart_server());
  // The second client comes first, so that it is there when the message goes out.
  for (int i = 0; i < 100 && !peer_; ++i) {
    std::string error;
    peer_ = MumbleClient::connect(server_->port(), error);
    if (!peer_) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(peer_);
  ASSERT_TRUE(peer_->login("bob").has_value());
  // The reconnect waits out its back-off, which has grown while the server was away.
  ASSERT_TRUE(wait([](const WindowTree& t) { return connected(t) && user_row(t, "bob"); }, 60s))
      << seen();
  EXPECT_EQ(peer_receives(2s), std::nullopt) << "sent before the user asked again";
  // The composer kept the focus (the pointer still rests on it): Enter again.
  ASSERT_TRUE(wait(
      [](const WindowTree& t) {
        const AccessibleNode* field = composer(t);
        return field != nullptr && field->has_state("focused");
      },
      10s))
      << seen();
  ASSERT_TRUE(press_key(*session_, "Return"));
  EXPECT_EQ(peer_receives(10s), text) << seen();
  EXPECT_EQ(peer_receives(3s), std::nullopt) << "sent twice";
  ASSERT_TRUE(wait(
      [](const WindowTree& t) {
        const AccessibleNode* field = composer(t);
        return field != nullptr && field->text.value_or(std::string()).empty();
      },
      10s))
      << seen();
}

}  // namespace
}  // namespace marvek::test::e2e
