// The login and the loop against the scripted TLS server: the server Hello's capability rules,
// the downgrade alarms that keep credentials from a server, and the login deadline.

#include <algorithm>

#include "loop_fixture.hpp"
#include "session/connection/tick.hpp"
#include "session/proto/control.hpp"
#include "session/proto/hello.hpp"
#include "session/proto/send.hpp"
#include "support/script_server.hpp"

namespace marvek::test {
namespace {

using namespace std::chrono_literals;
using session::ConnectionError;
using session::connection::event::Connected;
using session::connection::event::Notice;
using session::connection::event::ServerHello;

constexpr std::uint16_t kVersion = 0;
constexpr std::uint16_t kAuthenticate = 2;
constexpr std::uint16_t kUserState = 9;

// A server Version body, with a Hello in its extension field when given.
Bytes version_body(std::optional<session::proto::Hello> hello) {
  session::proto::Version version;
  version.version_v2 = 0x0001'0005'0000'0000;
  version.release = "script";
  auto frame = session::proto::encode_version_frame(version, hello);
  return Bytes(frame->begin() + 6, frame->end());
}

session::proto::Hello hello(std::vector<std::string> capabilities, std::string kt_log = "") {
  session::proto::Hello h;
  h.protocol = 1;
  h.capabilities = std::move(capabilities);
  h.kt_log = Bytes(kt_log.begin(), kt_log.end());
  h.client_version = "1.0.0";
  return h;
}

step::ExpectFrame expect(std::uint16_t type) {
  step::ExpectFrame e;
  e.type = type;
  return e;
}

bool received(const ConnectionReport& report, std::uint16_t type) {
  return std::any_of(report.received.begin(), report.received.end(),
                     [&](const ScriptFrame& f) { return f.type == type; });
}

class LoopScript : public LoopFixture {
 protected:
  std::unique_ptr<ScriptServer> serve(Script script, std::optional<std::string> alpn) {
    ServerOptions options;
    options.alpn = std::move(alpn);
    std::string error;
    auto server = ScriptServer::start(std::move(options), {std::move(script)}, error);
    EXPECT_TRUE(server) << error;
    return server;
  }
  // Script: read the client's Version, answer with ours, then read whatever follows.
  static Script answer_version(Bytes body) {
    return {expect(kVersion), step::SendFrame{kVersion, std::move(body)}, expect(kAuthenticate),
            step::ExpectClose{}};
  }
};

TEST_F(LoopScript, HelloCapabilityRulesAreCheckedInOrderBeforeAnyCredential) {
  struct Case {
    std::vector<std::string> capabilities;
    std::string kt_log;
    std::string text;
  };
  const Case cases[] = {
      // Rules one and three are both broken: the first wins.
      {{"e2ee/1", "kt/1"}, "", "the server offers key transparency without naming its log"},
      {{"mls/1", "e2ee/1"}, "", "the server offers end-to-end encryption without key transparency"},
      {{"kt/1", "e2ee/1"},
       "log.example",
       "the server says it encrypts end to end but offers no MLS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto server = serve(answer_version(version_body(hello(c.capabilities, c.kt_log))), "marvek/1");
    start("127.0.0.1", server->port(), server->certificate().fingerprint(), login());
    auto& outcome = finish();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), ConnectionError::protocol(c.text)) << outcome.error().debug();
    const auto reports = server->wait_for(1, 10s);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_FALSE(received(reports[0], kAuthenticate));
  }
}

TEST_F(LoopScript, DowngradeAlarmsKeepTheCredentials) {
  struct Case {
    const char* name;
    std::optional<std::string> alpn;
    std::optional<session::proto::Hello> hello;
    session::policy::Requirement requirement;
    std::string alarm_start;
  };
  session::policy::Requirement was_marvek;
  was_marvek.marvek = true;
  session::policy::Requirement had_three;
  had_three.marvek = true;
  had_three.capabilities = {"share/1", "history/1", "typing/1"};
  const Case cases[] = {
      {"plain now", "mumble", std::nullopt, was_marvek,
       "This server used the Marvek protocol before but now answers as a plain Mumble server."},
      {"lost tokens", "marvek/1", hello({"typing/1", "knock/1"}), had_three,
       "This server no longer offers history/1, share/1 although it did before."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = serve(answer_version(version_body(c.hello)), c.alpn);
    auto inputs = login();
    inputs.requirement = c.requirement;
    inputs.password = "secret";
    start("127.0.0.1", server->port(), server->certificate().fingerprint(), std::move(inputs));
    auto& outcome = finish();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind(), ConnectionError::Kind::Message);
    EXPECT_TRUE(outcome.error().message().starts_with(c.alarm_start)) << outcome.error().message();
    const auto reports = server->wait_for(1, 10s);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_FALSE(received(reports[0], kAuthenticate));
    EXPECT_TRUE(events_of<ServerHello>().empty());
  }
}

TEST_F(LoopScript, AcceptedHelloIsReportedThenCredentialsAndMuteFollow) {
  Script script{
      expect(kVersion),
      step::SendFrame{kVersion, version_body(hello({"history/1", "knock/1", "history/1"}))},
      expect(kAuthenticate), expect(kUserState), step::ExpectClose{}};
  auto server = serve(std::move(script), "marvek/1");
  auto inputs = login();
  inputs.relay_only = true;
  inputs.deafened = true;
  start("127.0.0.1", server->port(), server->certificate().fingerprint(), std::move(inputs));
  ASSERT_TRUE(run_until([&] { return !events_of<Notice>().empty(); }, 10s));
  commands_.reset();
  auto& outcome = finish();
  EXPECT_TRUE(outcome.has_value()) << outcome.error().debug();

  const auto hellos = events_of<ServerHello>();
  ASSERT_EQ(hellos.size(), 1u);
  EXPECT_EQ(hellos[0].outcome.capabilities, (std::vector<std::string>{"history/1"}));
  EXPECT_TRUE(hellos[0].outcome.hello);
  EXPECT_EQ(events_of<Notice>()[0].text, session::connection::kRelayOnlyNotice);

  const auto reports = server->wait_for(1, 10s);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(reports[0].failures.empty()) << reports[0].failures.front();
  ASSERT_GE(reports[0].received.size(), 3u);
  // The own Hello travels in the Version; the UserState mutes and deafens.
  auto own_hello = session::proto::decode_version_hello(reports[0].received[0].body);
  ASSERT_TRUE(own_hello && *own_hello);
  EXPECT_EQ((*own_hello)->capabilities.size(), 10u);
  EXPECT_TRUE((*own_hello)->relay_only);
  EXPECT_EQ(reports[0].received[2].body,
            session::proto::encode_user_state(session::connection::initial_user_state(true, true)));
}

TEST_F(LoopScript, CommandsAreAnsweredInOrderAndTheDroppedSenderEndsTheConnection) {
  Script script{expect(kVersion), expect(kAuthenticate), expect(kUserState), step::ExpectClose{}};
  auto server = serve(std::move(script), std::nullopt);
  start("127.0.0.1", server->port(), server->certificate().fingerprint(), login());
  ASSERT_TRUE(run_until([&] { return !events_of<Connected>().empty(); }, 10s));
  namespace command = session::connection::command;
  std::vector<session::connection::SessionCommand> commands;
  commands.emplace_back(command::EndToEndRequest{});
  commands.emplace_back(command::Scoped{});     // nothing inside: admission refuses it
  commands.emplace_back(command::QueryAcl{5});  // no own user or channel yet
  for (auto& c : commands) ASSERT_TRUE(commands_->try_send(std::move(c)));
  ASSERT_TRUE(run_until([&] { return events_of<Notice>().size() >= 2; }, 10s));
  commands_.reset();
  const auto dropped = std::chrono::steady_clock::now();
  auto& outcome = finish(5s);
  EXPECT_LT(std::chrono::steady_clock::now() - dropped, 2s) << "the server never answers";
  EXPECT_TRUE(outcome.has_value()) << outcome.error().debug();

  const auto e2ee = events_of<session::connection::event::E2ee>();
  ASSERT_EQ(e2ee.size(), 1u);
  EXPECT_EQ(std::get<session::connection::event::e2ee::E2eeNotice>(e2ee[0].inner).text,
            "This server is not end-to-end encrypted (it is a compatible server).");
  const auto notices = events_of<Notice>();
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].text,
            "This action expired; open it again for the current connection and target.");
  EXPECT_EQ(notices[1].text, "The original connection or channel is unavailable.");
  const auto reports = server->wait_for(1, 5s);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(reports[0].client_closed);
}

TEST_F(LoopScript, NoServerSyncEndsAtTheLoginDeadlineWhileFramesKeepArriving) {
  // A plain server that answers every client frame with nothing but Pings, forever.
  Script script{expect(kVersion), step::SendFrame{kVersion, version_body(std::nullopt)}};
  session::proto::Ping ping;
  ping.timestamp = 1;
  for (int i = 0; i < 200; ++i) {
    script.push_back(step::SendFrame{3, session::proto::wire::encode(ping)});
    script.push_back(step::Sleep{20ms});
  }
  script.push_back(step::ExpectClose{});
  auto server = serve(std::move(script), std::nullopt);
  runtime::ManualClock clock{runtime::Clock::time_point(std::chrono::hours(1))};
  start("127.0.0.1", server->port(), server->certificate().fingerprint(), login(), false, clock);
  ASSERT_TRUE(run_until([&] { return !events_of<Connected>().empty(); }, 10s));
  for (int second = 0; second < 19; ++second) {
    run_for(50ms);
    clock.advance(1s);
  }
  run_for(100ms);
  EXPECT_FALSE(outcome_.has_value()) << "19 s in";
  clock.advance(1s);
  auto& outcome = finish(5s);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), ConnectionError::timeout("waiting for Mumble login"))
      << outcome.error().debug();
}

}  // namespace
}  // namespace marvek::test
