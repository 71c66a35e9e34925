// The certificate prompt of the notification stack against a real mumble-server with its own
// self-signed certificate: the prompt shows the certificate's SHA-256 as openssl prints it,
// trusting pins it in the saved servers file and the server synchronises; a server that then
// presents another certificate asks again as a changed one. A plain server whose security record
// says it spoke the extension protocol before is refused, the stack shows the connection's
// downgrade sentence, and resetting the record connects.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "client/actions/connect.hpp"
#include "session/config/servers.hpp"
#include "session/policy/store.hpp"
#include "state/desktop.hpp"
#include "support/mumble_server.hpp"
#include "support/temp_dir.hpp"
#include "testing/processes.hpp"
#include "ui/headless.hpp"
#include "view/notices/stack.hpp"
#include "view/notices/test_view.hpp"

namespace marvek::desktop::view {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using client::client::ServerEntry;

// Drives the certificate and downgrade prompts end to end: one Desktop entity is shown by two
// headless windows, its own render and a view that draws only the notification stack. A test
// changes the model through `desktop_.update`, then `pump_until` runs the app until the
// connection's result reaches the model and redraws both windows. Only after that do the lookups
// and clicks on `stack()` match the model. The set-up order matters: certificates come before the
// server that presents them, and the server before the bookmark that takes its port.
struct Certificate {
  std::string cert;
  std::string key;
  std::string fingerprint;  // as openssl prints it, colons removed, lower case
};

// Writes `name`.pem and `name`.key into `dir`. Failures are reported with EXPECT because ASSERT
// needs a function returning void; the length check in SetUp then stops the test on a bad digest.
Certificate make_certificate(const fs::path& dir, const std::string& name) {
  Certificate c{(dir / (name + ".pem")).string(), (dir / (name + ".key")).string(), {}};
  const auto made =
      desktop::testing::run("/usr/bin/openssl",
                            {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", c.key,
                             "-out", c.cert, "-days", "2", "-subj", "/CN=localhost"},
                            {});
  EXPECT_EQ(made.code, 0) << made.err;
  const auto printed = desktop::testing::run(
      "/usr/bin/openssl", {"x509", "-noout", "-fingerprint", "-sha256", "-in", c.cert}, {});
  EXPECT_EQ(printed.code, 0) << printed.err;
  // The output is a label, '=', and pairs such as `AB:CD:...` with a newline, which become
  // `abcd...`. Without a '=', `npos + 1` wraps to 0 and the whole output is kept.
  std::string digest = printed.out.substr(printed.out.find('=') + 1);
  std::erase_if(digest, [](char ch) { return ch == ':' || ch == '\n'; });
  // The cast to unsigned char is needed because `std::tolower` is undefined for negative values
  // other than EOF.
  std::ranges::transform(digest, digest.begin(), [](char ch) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  });
  c.fingerprint = digest;
  return c;
}

class CertificatePromptPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    profile_ = session::layout::profile_paths(session::layout::profile_dir_layout(root_.path()));
    for (const auto& dir : {profile_.dirs.config, profile_.dirs.state, profile_.dirs.cache,
                            profile_.dirs.data, profile_.identity, profile_.policy_dir}) {
      fs::create_directories(dir);
    }
    first_ = make_certificate(root_.path(), "first");
    second_ = make_certificate(root_.path(), "second");
    // SHA-256 has 32 bytes, so two hex digits each make 64 characters.
    ASSERT_EQ(first_.fingerprint.size(), 64u);
    ASSERT_NE(first_.fingerprint, second_.fingerprint);
    start_server(first_);

    session::config::LoadedConfiguration configuration;
    core::servers::ServerBookmark saved;
    saved.id = "5b0d9e1c-3a2f-4c6d-9e8f-7a6b5c4d3e2f";
    saved.name = "local";
    saved.host = "127.0.0.1";
    saved.port = server_->port();
    saved.username = "stack-user";
    // The tests make the first attempt themselves with connect(), which lets DowngradePromptPeer
    // write its security record beforehand.
    saved.auto_connect = false;
    // With the pin in place the first contact raises no question about the certificate, so the
    // downgrade test meets only the prompt it is about.
    if (pin_certificate_) saved.certificate_sha256 = first_.fingerprint;
    configuration.bookmarks.push_back(saved);
    // This window has to open first: its builder fills `desktop_`, which the stack's window copies
    // and observes. The configuration is moved out here and is not used again.
    desktop_window_.emplace(
        h_.open_window<state::Desktop>({1280, 820}, [&](ui::Window& window, ui::App& app) {
          desktop_ = app.new_entity<state::Desktop>([&](ui::Context<state::Desktop>& cx) {
            return state::new_desktop(profile_, std::move(configuration), std::nullopt, rt_, {},
                                      window, cx);
          });
          return desktop_;
        }));
    stack_window_.emplace(
        h_.open_window<testing::TestView>({900, 700}, [&](ui::Window&, ui::App& app) {
          return app.new_entity<testing::TestView>([&](ui::Context<testing::TestView>& cx) {
            testing::TestView v{desktop_,
                                [](const state::Desktop& d, ui::Window& w, ui::App& a,
                                   const ui::WeakEntity<state::Desktop>& weak) {
                                  // Index 0 is the single bookmark pushed above; the view needs
                                  // that server and its first conversation whenever it draws.
                                  return notification_stack(
                                      d, 0, d.client.servers[0].conversations[0], w, a, weak);
                                },
                                {}};
            // A change of the Desktop marks this second window for drawing only through this
            // observer. Without it `needs_draw` could stay false in pump_until and the stack would
            // keep showing an older state.
            v.redraw = cx.observe(desktop_, [](testing::TestView&, auto,
                                               ui::Context<testing::TestView>& c) { c.notify(); });
            return v;
          });
        }));
  }

  void start_server(const Certificate& c) {
    std::string error;
    test::MumbleServerOptions options;
    options.ssl_cert = c.cert;
    options.ssl_key = c.key;
    server_ = test::MumbleServer::start(options, error);
    ASSERT_TRUE(server_) << error;
  }

  // Waits up to 20 seconds for `done`, sleeping 10 ms between rounds. It leaves the loop by
  // `break` rather than returning, so the windows are drawn on success and on timeout alike.
  // `done` is evaluated once more at the end and must therefore bear repeated calls.
  template <class F>
  bool pump_until(F&& done) {
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < give_up) {
      h_.run_until_parked();
      if (done()) break;
      std::this_thread::sleep_for(10ms);
    }
    for (auto* w : {&*desktop_window_, &*stack_window_}) {
      if (w->window().needs_draw()) w->draw();
    }
    return done();
  }

  // Only starts the attempt; the outcome appears in entry() or in the notices while pump_until
  // runs.
  void connect() {
    desktop_.update(h_.app(), [](state::Desktop& d, ui::Context<state::Desktop>& cx) {
      client::client::connect_server_entry(d.client, 0, std::nullopt, false);
      cx.notify();
    });
  }

  const ServerEntry& entry() { return desktop_.read(h_.app()).client.servers[0]; }
  ui::HeadlessWindow& stack() { return *stack_window_; }

  // Read inside SetUp, so a derived fixture must set it before calling the base SetUp.
  bool pin_certificate_ = false;
  // Members are destroyed in reverse order: the entity and the windows go before the app, the app
  // before the runtime, then the server, and the folder that holds the profile and certificates
  // last.
  marvek::testing::TempDir root_;
  session::layout::Profile profile_;
  Certificate first_, second_;
  std::unique_ptr<test::MumbleServer> server_;
  runtime::Runtime rt_;
  ui::HeadlessApp h_;
  std::optional<ui::HeadlessWindow> desktop_window_;
  std::optional<ui::HeadlessWindow> stack_window_;
  ui::Entity<state::Desktop> desktop_;
};

TEST_F(CertificatePromptPeer, TrustingPinsTheServersOwnCertificateAndAChangedOneAsksAgain) {
  connect();
  ASSERT_TRUE(pump_until([&] { return entry().certificate_confirmation.has_value(); }))
      << server_->log();
  EXPECT_EQ(stack().text("certificate-heading"), "Confirm server certificate");
  EXPECT_EQ(stack().text("certificate-fingerprint"), first_.fingerprint);
  EXPECT_EQ(stack().text("button-label"), "Trust certificate and connect");

  ASSERT_TRUE(stack().click("trust-certificate"));
  ASSERT_TRUE(pump_until([&] { return entry().connection == ServerEntry::Connection::Connected; }))
      << server_->log();
  EXPECT_FALSE(stack().find("certificate-banner"));
  // Read back from the profile rather than from the model, which shows that the pin was saved and
  // not just held in memory.
  auto saved = session::config::read_servers(profile_);
  ASSERT_TRUE(saved) << saved.error().message();
  ASSERT_EQ(saved->size(), 1u);
  EXPECT_EQ(saved->front().certificate_sha256, first_.fingerprint);

  // The same server presents another certificate.
  desktop_.update(h_.app(), [](state::Desktop& d, ui::Context<state::Desktop>& cx) {
    client::client::disconnect_server(d.client, 0);
    cx.notify();
  });
  // Ends the first server before the second starts; the assignment in start_server alone would let
  // both run for a moment.
  server_.reset();
  start_server(second_);
  desktop_.update(h_.app(), [&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
    // The new server may listen on another port. Changing only the port keeps the bookmark and its
    // pin of `first_`, which is why the next certificate counts as changed rather than unknown.
    d.client.servers[0].bookmark.port = server_->port();
    cx.notify();
  });
  connect();
  ASSERT_TRUE(pump_until([&] { return entry().certificate_confirmation.has_value(); }))
      << server_->log();
  EXPECT_EQ(stack().text("certificate-heading"), "Server certificate changed");
  EXPECT_EQ(stack().text("certificate-fingerprint"), second_.fingerprint);
  EXPECT_EQ(stack().text("button-label"), "Trust changed certificate and connect");
}

class DowngradePromptPeer : public CertificatePromptPeer {
 protected:
  void SetUp() override {
    // Must precede the base SetUp, which builds the bookmark from this flag.
    pin_certificate_ = true;
    CertificatePromptPeer::SetUp();
  }
};

TEST_F(DowngradePromptPeer, APlainServerThatSpokeTheExtensionBeforeIsRefusedUntilTheReset) {
  if (HasFatalFailure()) return;
  auto store = session::policy::load(profile_.policy_dir);
  ASSERT_TRUE(store) << store.error().message();
  // The record is found by host and port, so both must equal the bookmark's. It has to be written
  // before connect() for the attempt to be refused.
  ASSERT_TRUE(session::policy::record(*store, "127.0.0.1", server_->port(), true, {}));

  connect();
  // Gives nullopt both when the server has no entry in the notices and when its entry holds no
  // downgrade sentence. The string is returned by value, so it stays valid while the model
  // changes.
  const auto notice = [&]() -> std::optional<std::string> {
    const auto& servers = desktop_.read(h_.app()).notices.servers;
    const auto it = servers.find(entry().id);
    return it == servers.end() ? std::nullopt : it->second.downgrade_notice;
  };
  ASSERT_TRUE(pump_until([&] { return notice().has_value(); })) << server_->log();
  EXPECT_NE(entry().connection, ServerEntry::Connection::Connected);
  EXPECT_TRUE(notice()->starts_with("This server used the Marvek protocol before"));
  EXPECT_EQ(stack().text("downgrade-heading"), "Server security changed");
  EXPECT_EQ(stack().text("downgrade-reason"), *notice());
  EXPECT_FALSE(entry().closing_message);

  // The click both clears the record and connects; no further connect() is made.
  ASSERT_TRUE(stack().click("reset-security-record"));
  ASSERT_TRUE(pump_until([&] { return entry().connection == ServerEntry::Connection::Connected; }))
      << server_->log();
  EXPECT_FALSE(notice());
  EXPECT_FALSE(stack().find("downgrade-banner"));
  // `store` was loaded before the click, so the folder is loaded again to see what the reset left
  // there.
  auto after = session::policy::load(profile_.policy_dir);
  ASSERT_TRUE(after);
  EXPECT_FALSE(session::policy::lookup(*after, "127.0.0.1", server_->port()).marvek);
}

}  // namespace
}  // namespace marvek::desktop::view
