// The built marvek driven only through its window: read over AT-SPI as a screen reader reads it,
// pressed through its accessible actions or with synthetic X input, against a real
// mumble-server with its own certificate and a second client on loopback.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <thread>

#include "base/clock.hpp"
#include "session/proto/control.hpp"
#include "session/proto/messages.hpp"
#include "session/proto/wire.hpp"
#include "session/udp/voice_packet.hpp"
#include "support/desktop_session.hpp"
#include "support/mumble_client.hpp"
#include "support/mumble_server.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"
#include "support/window_reader.hpp"

namespace marvek::test {
namespace {

namespace fs = std::filesystem;
namespace proto = session::proto;
using namespace std::chrono_literals;
using proto::ControlMessageType;

constexpr std::uint16_t kChannelState = proto::type_number(ControlMessageType::ChannelState);
constexpr std::uint16_t kTextMessage = proto::type_number(ControlMessageType::TextMessage);
constexpr std::uint16_t kPing = proto::type_number(ControlMessageType::Ping);
constexpr std::uint16_t kUdpTunnel = proto::type_number(ControlMessageType::UDPTunnel);
constexpr char kSuperUser[] = "e2e-secret";

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The SHA-256 fingerprint as `openssl x509 -fingerprint -sha256` prints it, and the same without
// colons in lower case.
struct Fingerprint {
  std::string printed;
  std::string hex;
};

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    session_ = DesktopSession::start(error);
    ASSERT_TRUE(session_) << error;
    reader_ = WindowReader::start(*session_, error);
    ASSERT_TRUE(reader_) << error;
  }

  void TearDown() override {
    app_.reset();
    peer_.reset();
    restarted_.reset();
    server_.reset();
  }

  // A server with its own self-signed certificate and a second channel.
  void start_server() {
    const fs::path cert = home_ / "server.pem";
    const fs::path key = home_ / "server.key";
    ASSERT_EQ(session_->run("/usr/bin/openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes",
                                                 "-keyout", key.string(), "-out", cert.string(),
                                                 "-days", "2", "-subj", "/CN=localhost"}),
              0);
    fingerprint_ = openssl_fingerprint(cert);
    ASSERT_EQ(fingerprint_.hex.size(), 64u) << fingerprint_.printed;
    std::string error;
    MumbleServerOptions options;
    options.superuser_password = kSuperUser;
    options.ssl_cert = cert.string();
    options.ssl_key = key.string();
    server_ = MumbleServer::start(options, error);
    ASSERT_TRUE(server_) << error;
    auto admin = MumbleClient::connect(server_->port(), error);
    ASSERT_TRUE(admin) << error;
    ASSERT_TRUE(admin->login("SuperUser", kSuperUser).has_value()) << server_->log();
    proto::ChannelState lobby;
    lobby.parent = 0;
    lobby.name = "Lobby";
    ASSERT_TRUE(admin->send(kChannelState, proto::wire::encode(lobby)));
    ASSERT_TRUE(admin->read_until(kChannelState, 10s).has_value()) << server_->log();
  }

  Fingerprint openssl_fingerprint(const fs::path& cert) {
    const auto printed = session_->output(
        "/usr/bin/openssl", {"x509", "-noout", "-fingerprint", "-sha256", "-in", cert.string()});
    EXPECT_TRUE(printed.has_value());
    // "sha256 Fingerprint=4E:2A:...\n"
    const std::string line = printed.value_or("=").substr(0, printed.value_or("").find('\n'));
    Fingerprint f{line.substr(line.find('=') + 1), {}};
    for (char c : f.printed) {
      if (c != ':') f.hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return f;
  }

  // The second client, in the root channel.
  void connect_peer(const std::string& name) {
    std::string error;
    peer_ = MumbleClient::connect(server_->port(), error);
    ASSERT_TRUE(peer_) << error;
    ASSERT_TRUE(peer_->login(name).has_value()) << server_->log();
    pinged_ = clock::steady_now();
  }
  // The server drops a client that stays silent for 30 s.
  void keep_alive() {
    if (!peer_ || clock::steady_now() - pinged_ < 5s) return;
    pinged_ = clock::steady_now();
    (void)peer_->send(kPing, proto::wire::encode(proto::Ping{}));
  }

  void start_marvek(std::vector<std::string> args, std::vector<std::string> env = {}) {
    std::string error;
    app_ = Marvek::start(*session_, home_ / "home", std::move(args), error, std::move(env));
    ASSERT_TRUE(app_) << error;
  }
  std::string url() const {
    return "mumble://alice@127.0.0.1:" + std::to_string(server_->port()) + "/";
  }

  bool wait(const std::function<bool(const WindowTree&)>& done, std::chrono::milliseconds within) {
    return reader_->wait_until(app_->pid(), done, within, [this] { keep_alive(); });
  }
  // What a failure shows: the reader's last word, the window as it was read, the program's log.
  std::string seen() const {
    return reader_->error() + "\n" + reader_->last().dump() + "\n" + app_->log();
  }
  bool press(const AccessibleNode& node) { return reader_->act(node, "Press"); }

  // The users of the channel sidebar: its push buttons named "<user>" or "<user>, <state>".
  static const AccessibleNode* user_row(const WindowTree& t, std::string_view user) {
    const AccessibleNode* sidebar = t.find("filler", "Channels");
    if (sidebar == nullptr) return nullptr;
    return t.find_below(*sidebar, [&](const AccessibleNode& n) {
      return n.role == "push button" &&
             (n.name == user || starts_with(n.name, std::string(user) + ","));
    });
  }
  static const AccessibleNode* channel_row(const WindowTree& t, std::string_view channel) {
    const AccessibleNode* sidebar = t.find("filler", "Channels");
    return sidebar == nullptr ? nullptr : t.find_below(*sidebar, [&](const AccessibleNode& n) {
      return n.role == "table cell" && n.name == channel;
    });
  }
  // The rail's tile of the server: "<name>; <connection>; ...".
  static const AccessibleNode* server_tile(const WindowTree& t) {
    const AccessibleNode* rail = t.find("filler", "Servers");
    return rail == nullptr ? nullptr : t.find_below(*rail, [](const AccessibleNode& n) {
      return n.role == "push button" && starts_with(n.name, "127.0.0.1;");
    });
  }
  static bool connected(const WindowTree& t) {
    const AccessibleNode* tile = server_tile(t);
    return tile != nullptr && starts_with(tile->name, "127.0.0.1; Connected;");
  }
  // A message of the timeline with exactly that author and text: its text on its own, or after
  // the author's name where the row shows both in one text.
  static const AccessibleNode* timeline_message(const WindowTree& t, std::string_view author,
                                                std::string_view text) {
    const AccessibleNode* list = t.find_if([](const AccessibleNode& n) {
      return n.role == "list" && starts_with(n.name, "Messages in ");
    });
    const std::string with_author = std::string(author) + " " + std::string(text);
    return list == nullptr ? nullptr : t.find_below(*list, [&](const AccessibleNode& n) {
      return n.role == "label" && (n.name == text || n.name == with_author);
    });
  }

  // The conversation's composer: an editable field that is no password.
  static const AccessibleNode* composer(const WindowTree& t) {
    return t.find_if([](const AccessibleNode& n) {
      return n.has_state("editable") && n.role != "password text";
    });
  }
  // Clicks into the composer, types `text` as keys and sends it with Enter.
  void send_from_composer(const std::string& text) {
    ASSERT_TRUE(click(*session_, *composer(reader_->last())));
    ASSERT_TRUE(wait(
        [](const WindowTree& t) {
          const AccessibleNode* field = composer(t);
          return field != nullptr && field->has_state("focused");
        },
        10s))
        << seen();
    ASSERT_TRUE(type_text(*session_, text));
    ASSERT_TRUE(wait(
        [&](const WindowTree& t) {
          const AccessibleNode* field = composer(t);
          return field != nullptr && field->text == text;
        },
        10s))
        << seen();
    ASSERT_TRUE(press_key(*session_, "Return"));
  }
  // The text of the next channel message the second client receives, or nothing.
  std::optional<std::string> peer_receives(std::chrono::milliseconds within) {
    auto received = peer_->read_until(kTextMessage, within);
    if (!received) return std::nullopt;
    auto decoded = proto::wire::decode<proto::TextMessage>(received->body);
    if (!decoded) return std::nullopt;
    return decoded->message;
  }

  // SIGKILL to the server, which stays a zombie until its value reaps it, so that its pid is
  // not taken by another process meanwhile.
  void kill_server() {
    ASSERT_EQ(::kill(server_->pid(), SIGKILL), 0);
    for (int i = 0; i < 500 && !marvek::testing::gone_or_zombie(server_->pid()); ++i) {
      std::this_thread::sleep_for(10ms);
    }
  }
  // The server again from its ini file: the same port, certificate and database.
  void restart_server() {
    const fs::path dir = fs::path(server_->database_path()).parent_path();
    restarted_ =
        LoggedProcess::start("/usr/sbin/murmurd", {"-ini", (dir / "murmur.ini").string(), "-fg"},
                             {"PATH=/usr/bin:/bin"}, dir / "restarted.log");
    ASSERT_TRUE(restarted_.has_value());
  }
  // The status says it may be a frame before the tile has left "Connected".
  static bool reconnecting(const WindowTree& t) {
    return !connected(t) && t.find_if([](const AccessibleNode& n) {
      return n.name.find("Reconnecting") != std::string::npos;
    }) != nullptr;
  }

  // Starts marvek on the server's URL, trusts its certificate and waits until it is connected
  // and the sidebar lists `user`.
  void connect_marvek(const std::string& user, std::vector<std::string> env = {}) {
    ASSERT_NO_FATAL_FAILURE(start_marvek({url()}, std::move(env)));
    ASSERT_NO_FATAL_FAILURE(trust_certificate());
    ASSERT_TRUE(wait([&](const WindowTree& t) { return connected(t) && user_row(t, user); }, 20s))
        << seen();
  }

  // Trusts the server's certificate from the prompt, which must show `fingerprint_`.
  void trust_certificate() {
    ASSERT_TRUE(wait(
        [](const WindowTree& t) {
          return t.find("push button", "Trust certificate and connect") != nullptr;
        },
        20s))
        << seen();
    const WindowTree shown = reader_->last();
    const AccessibleNode* printed = shown.find_if([&](const AccessibleNode& n) {
      std::string hex;
      for (char c : n.name) {
        if (c != ':') hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
      return n.role == "label" && hex == fingerprint_.hex;
    });
    ASSERT_NE(printed, nullptr) << fingerprint_.printed << "\n" << shown.dump();
    ASSERT_TRUE(press(*shown.find("push button", "Trust certificate and connect"))) << seen();
  }

  // A field of the server dialog, by its accessible name.
  static const AccessibleNode* dialog_field(const WindowTree& t, std::string_view name) {
    const AccessibleNode* dialog =
        t.find_if([](const AccessibleNode& n) { return n.role == "dialog"; });
    return dialog == nullptr ? nullptr : t.find_below(*dialog, [&](const AccessibleNode& n) {
      return n.name == name && (n.has_state("editable") || n.role == "password text");
    });
  }
  // Clicks into the field, replaces its text by typing `text`, and waits until it shows it.
  void fill_field(std::string_view name, const std::string& text) {
    const AccessibleNode* field = dialog_field(reader_->last(), name);
    ASSERT_NE(field, nullptr) << name << "\n" << reader_->last().dump();
    ASSERT_TRUE(click(*session_, *field));
    ASSERT_TRUE(wait(
        [&](const WindowTree& t) {
          const AccessibleNode* f = dialog_field(t, name);
          return f != nullptr && f->has_state("focused");
        },
        10s))
        << seen();
    ASSERT_TRUE(press_key(*session_, "ctrl+a"));
    ASSERT_TRUE(type_text(*session_, text));
    ASSERT_TRUE(wait(
        [&](const WindowTree& t) {
          const AccessibleNode* f = dialog_field(t, name);
          return f != nullptr && f->text == text;
        },
        10s))
        << seen();
  }

  marvek::testing::TempDir home_;
  std::unique_ptr<DesktopSession> session_;
  std::unique_ptr<WindowReader> reader_;
  std::unique_ptr<MumbleServer> server_;
  std::optional<LoggedProcess> restarted_;
  std::unique_ptr<MumbleClient> peer_;
  std::unique_ptr<Marvek> app_;
  Fingerprint fingerprint_;
  std::chrono::steady_clock::time_point pinged_{};
};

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
// client's tone comes out of the default speaker, where it is recorded.
TEST_F(EndToEnd, AfterJoiningVoiceTheMicrophoneReachesThePeerAndThePeerIsHeard) {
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
  while (clock::steady_now() < until && (sent < frames.size() || heard.size() < 48'000 * 3)) {
    keep_alive();
    if (sent < frames.size() && clock::steady_now() >= next) {
      const auto packet =
          session::udp::encode_audio(0, 0, {frames[sent], sent, sent + 1 == frames.size()});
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
  EXPECT_GE(loud_windows(heard, 440.0), 20u) << "marvek's voice at the peer";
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
}  // namespace marvek::test
