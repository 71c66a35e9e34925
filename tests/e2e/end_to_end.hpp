#pragma once

// The fixture of the end-to-end tests: the built marvek on its own X display and session bus,
// read over AT-SPI as a screen reader reads it and driven with synthetic input, against a real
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

namespace marvek::test::e2e {

namespace fs = std::filesystem;
namespace proto = session::proto;
using namespace std::chrono_literals;
using proto::ControlMessageType;

inline constexpr std::uint16_t kChannelState = proto::type_number(ControlMessageType::ChannelState);
inline constexpr std::uint16_t kTextMessage = proto::type_number(ControlMessageType::TextMessage);
inline constexpr std::uint16_t kPing = proto::type_number(ControlMessageType::Ping);
inline constexpr std::uint16_t kUdpTunnel = proto::type_number(ControlMessageType::UDPTunnel);
inline constexpr char kSuperUser[] = "e2e-secret";

inline bool starts_with(std::string_view text, std::string_view prefix) {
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
    options.extra_ini = server_ini_;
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
  // "Connected;" before the first ping, "Connected · UDP · 1 ms;" once voice has a route.
  static bool connected(const WindowTree& t) {
    const AccessibleNode* tile = server_tile(t);
    return tile != nullptr && (starts_with(tile->name, "127.0.0.1; Connected;") ||
                               starts_with(tile->name, "127.0.0.1; Connected ·"));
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
    // The tree is read node by node: a read that meets a rebuild can miss the field.
    ASSERT_TRUE(wait([](const WindowTree& t) { return composer(t) != nullptr; }, 10s)) << seen();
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
  // Lines for the server's ini file, set before start_server().
  std::string server_ini_;
  std::chrono::steady_clock::time_point pinged_{};
};

}  // namespace marvek::test::e2e
