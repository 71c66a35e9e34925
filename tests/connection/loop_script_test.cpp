// The login and the loop against the scripted TLS server: the server Hello's capability rules,
// the downgrade alarms that keep credentials from a server, the login deadline, and the loop's
// own sources and steps once synced (the paced send queue, the mute confirmation on the tick, voice
// intents and voice frames).

#include <algorithm>

#include "loop_fixture.hpp"
#include "session/connection/tick.hpp"
#include "session/connection/voice_intents.hpp"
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
using session::connection::event::ServerSynced;
namespace command = session::connection::command;

using session::proto::ControlMessageType;
using session::proto::type_number;
// Frame type numbers come from the protocol enum, so the scripts and the checks on received frames
// use the same values as the client.
constexpr std::uint16_t kVersion = type_number(ControlMessageType::Version);
constexpr std::uint16_t kAuthenticate = type_number(ControlMessageType::Authenticate);
constexpr std::uint16_t kUserState = type_number(ControlMessageType::UserState);
constexpr std::uint16_t kTextMessage = type_number(ControlMessageType::TextMessage);
// synced_login() announces both sessions and names this one in ServerSync. Tests use the peer's
// number for whisper targets and for a scope that does not match the connection.
constexpr std::uint32_t kOwnSession = 1;
constexpr std::uint32_t kPeerSession = 2;

// A server Version body, with a Hello in its extension field when given.
Bytes version_body(std::optional<session::proto::Hello> hello) {
  session::proto::Version version;
  // The voice frame test encodes its expected packets for this same version as kServerVersion;
  // change both together.
  version.version_v2 = 0x0001'0005'0000'0000;
  version.release = "script";
  auto frame = session::proto::encode_version_frame(version, hello);
  // Drops the frame header, a 2-byte type and a 4-byte length, because SendFrame takes the type
  // and the body separately.
  return Bytes(frame->begin() + 6, frame->end());
}

// An empty kt_log stands for a server that names no log, which the first capability rule refuses
// when kt/1 is offered.
session::proto::Hello hello(std::vector<std::string> capabilities, std::string kt_log = "") {
  session::proto::Hello h;
  h.protocol = 1;
  h.capabilities = std::move(capabilities);
  h.kt_log = Bytes(kt_log.begin(), kt_log.end());
  h.client_version = "1.0.0";
  return h;
}

// Sets the type alone; the other fields keep their defaults. expect_skipping() builds on this for
// steps that must tolerate other frames first.
step::ExpectFrame expect(std::uint16_t type) {
  step::ExpectFrame e;
  e.type = type;
  return e;
}

template <class M>
step::SendFrame send(session::proto::ControlMessageType type, const M& message) {
  return step::SendFrame{session::proto::type_number(type), session::proto::wire::encode(message)};
}

// A plain server's login up to ServerSync: Opus, the root channel, the own user and one peer.
Script synced_login(bool own_self_mute = false) {
  using Type = session::proto::ControlMessageType;
  // The order follows the client's login: its Version is answered first, then its Authenticate and
  // its UserState are read, and only then does the server describe its state. Scripts appended
  // after this start with a synced client.
  Script script{expect(kVersion), step::SendFrame{kVersion, version_body(std::nullopt)},
                expect(kAuthenticate), expect(kUserState)};
  session::proto::CodecVersion codec;
  codec.opus = true;
  script.push_back(send(Type::CodecVersion, codec));
  // The root channel goes out before the users because both of them name channel 0 as their place.
  session::proto::ChannelState root;
  root.channel_id = 0;
  root.name = "Root";
  script.push_back(send(Type::ChannelState, root));
  for (const std::uint32_t session : {kOwnSession, kPeerSession}) {
    session::proto::UserState user;
    user.session = session;
    user.name = session == kOwnSession ? "loop-tester" : "peer";
    user.channel_id = 0;
    // Only the own user can start self-muted; the peer is sent unmuted whatever the argument.
    user.self_mute = session == kOwnSession && own_self_mute;
    script.push_back(send(Type::UserState, user));
  }
  // Last on purpose: serve_synced() waits for the event this message causes, and by then the
  // channel and both users have been sent.
  session::proto::ServerSync sync;
  sync.session = kOwnSession;
  script.push_back(send(Type::ServerSync, sync));
  return script;
}

// Counts over the whole connection, so frames sent during the login are included. A test that
// counts UserState must add the one from the login.
std::size_t count(const ConnectionReport& report, std::uint16_t type) {
  return static_cast<std::size_t>(
      std::count_if(report.received.begin(), report.received.end(),
                    [&](const ScriptFrame& f) { return f.type == type; }));
}

bool received(const ConnectionReport& report, std::uint16_t type) {
  return std::any_of(report.received.begin(), report.received.end(),
                     [&](const ScriptFrame& f) { return f.type == type; });
}

// Pairs the fixture's client with a server that follows a script. Most tests start the server with
// serve() or serve_synced(), queue commands, drive io_ until the expected events appear, and then
// compare those events with the server's own report of what it received.
class LoopScript : public LoopFixture {
 protected:
  // Serves a single script, so a test that loops over cases starts a new server for each. Without
  // an alpn value the server plays a plain one. A failed start is recorded and returns null.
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
    // In the refusal tests the client must leave before Authenticate. Those tests look at the
    // received frames and not at the script's failures.
    return {expect(kVersion), step::SendFrame{kVersion, std::move(body)}, expect(kAuthenticate),
            step::ExpectClose{}};
  }
  // Runs `script` after a synced login on a plain server, with the test's clock; returns once
  // the connection reports ServerSync.
  std::unique_ptr<ScriptServer> serve_synced(Script script, runtime::Clock& clock,
                                             session::connection::LoginInputs inputs,
                                             bool own_self_mute = false) {
    // The caller's steps run on the same connection, directly after ServerSync.
    Script full = synced_login(own_self_mute);
    for (auto& s : script) full.push_back(std::move(s));
    auto server = serve(std::move(full), std::nullopt);
    if (!server) return server;
    // Passing the server's own fingerprint as the pin lets the first attempt go through without a
    // certificate confirmation.
    start("127.0.0.1", server->port(), server->certificate().fingerprint(), std::move(inputs),
          false, clock);
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(run_until([&] { return !events_of<ServerSynced>().empty(); }, 10s));
    return server;
  }
  static step::ExpectFrame expect_skipping(std::uint16_t type) {
    step::ExpectFrame e = expect(type);
    // The client also sends frames of its own accord, such as pings on its tick, and these must
    // not upset a script that waits for one particular type.
    e.skip_others = true;
    return e;
  }
  // Never waits: the loop's cancelled receives must leave the channel taking commands.
  void send_command(session::connection::SessionCommand command) {
    // This only queues the command. It is handled when the test next drives io_, so several calls
    // in a row arrive as a batch in the order sent.
    ASSERT_TRUE(commands_->try_send(std::move(command)));
  }
  // Ends the attempt by dropping the command sender; the server's report once its script ended.
  ConnectionReport end_and_report(ScriptServer& server) {
    // Dropping the sender is the orderly way to stop, so the outcome must be a success. The
    // server's report is read after that, when the client is gone and the closing step of the
    // script can complete.
    commands_.reset();
    auto& outcome = finish(5s);
    EXPECT_TRUE(outcome.has_value()) << outcome.error().debug();
    auto reports = server.wait_for(1, 10s);
    EXPECT_EQ(reports.size(), 1u);
    // Keeps the lines below from reading reports[0] out of an empty list; the EXPECT above does
    // not stop the function.
    if (reports.empty()) return {};
    EXPECT_TRUE(reports[0].failures.empty()) << reports[0].failures.front();
    return reports[0];
  }
};

TEST_F(LoopScript, HelloCapabilityRulesAreCheckedInOrderBeforeAnyCredential) {
  struct Case {
    std::vector<std::string> capabilities;
    std::string kt_log;
    std::string text;
  };
  // The second row offers no key transparency at all, so the first rule has nothing to object to
  // and the second one fires. The third row names its log and offers kt/1, which leaves only the
  // missing mls/1.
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
    // The point of the test: the attempt failed before the user name or a password could have left
    // in an Authenticate.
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
  // The requirement is what the client remembers of the server from earlier. The first case
  // remembers only that it spoke the Marvek protocol, the second also three capabilities.
  session::policy::Requirement was_marvek;
  was_marvek.marvek = true;
  session::policy::Requirement had_three;
  had_three.marvek = true;
  had_three.capabilities = {"share/1", "history/1", "typing/1"};
  // In the second case three tokens are remembered and only typing/1 is still offered, which
  // leaves history/1 and share/1 to report. The alarm lists them alphabetically although the
  // requirement names share/1 first. The new knock/1 plays no part.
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
    // Gives the login a real password, so that there is something to withhold.
    inputs.password = SecretBytes(ByteView(Bytes{'s', 'e', 'c', 'r', 'e', 't'}));
    start("127.0.0.1", server->port(), server->certificate().fingerprint(), std::move(inputs));
    auto& outcome = finish();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind(), ConnectionError::Kind::Message);
    // Only the start of the alarm is compared; the text may go on after it.
    EXPECT_TRUE(outcome.error().message().starts_with(c.alarm_start)) << outcome.error().message();
    const auto reports = server->wait_for(1, 10s);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_FALSE(received(reports[0], kAuthenticate));
    // The alarm comes before the Hello is reported, so the driver gets no ServerHello from a
    // server that was refused.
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
  // The script never sends ServerSync, so the test waits for the relay-only notice instead.
  // Dropping the sender before the sync must still end the attempt with success.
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
  // Index 0 is the Version, 1 the Authenticate and 2 the UserState, in the order the script
  // expects them.
  ASSERT_GE(reports[0].received.size(), 3u);
  // The own Hello travels in the Version; the UserState mutes and deafens.
  auto own_hello = session::proto::decode_version_hello(reports[0].received[0].body);
  // Two checks: the body decodes, and it contains a Hello.
  ASSERT_TRUE(own_hello && *own_hello);
  // The number of capabilities this client announces; it changes whenever one is added or removed.
  EXPECT_EQ((*own_hello)->capabilities.size(), 10u);
  EXPECT_TRUE((*own_hello)->relay_only);
  EXPECT_EQ(reports[0].received[2].body,
            session::proto::encode_user_state(session::connection::initial_user_state(true, true)));
}

TEST_F(LoopScript, CommandsAreAnsweredInOrderAndTheDroppedSenderEndsTheConnection) {
  // The server sends nothing at all, not even its Version, and the client still has to log in and
  // answer commands.
  Script script{expect(kVersion), expect(kAuthenticate), expect(kUserState), step::ExpectClose{}};
  auto server = serve(std::move(script), std::nullopt);
  start("127.0.0.1", server->port(), server->certificate().fingerprint(), login());
  ASSERT_TRUE(run_until([&] { return !events_of<Connected>().empty(); }, 10s));
  std::vector<session::connection::SessionCommand> commands;
  commands.emplace_back(command::EndToEndRequest{});
  commands.emplace_back(command::Scoped{});     // nothing inside: admission refuses it
  commands.emplace_back(command::QueryAcl{5});  // no own user or channel yet
  // All three are queued before io_ runs again, so the loop finds them waiting together. The first
  // is answered by an E2ee event, the other two by notices, whose order shows the order of
  // handling.
  for (auto& c : commands) ASSERT_TRUE(commands_->try_send(std::move(c)));
  ASSERT_TRUE(run_until([&] { return events_of<Notice>().size() >= 2; }, 10s));
  commands_.reset();
  const auto dropped = std::chrono::steady_clock::now();
  auto& outcome = finish(5s);
  // The server stays silent, so an end that waited for it to answer would take longer than this
  // limit.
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
  // The server saw the client close the connection; the client did not merely stop.
  EXPECT_TRUE(reports[0].client_closed);
}

TEST_F(LoopScript, ScopedRefusalsAnswerInTheirOwnKindThenSayTheActionExpired) {
  auto& clock = manual_clock_;
  auto server = serve_synced({step::ExpectClose{}}, clock, login());
  ASSERT_TRUE(server);
  // Scopes taken under another session: admission refuses both.
  const auto scoped = [](session::connection::SessionCommand inner) {
    command::Scoped s;
    // The connection's own session is 1 and the scope claims 2. That mismatch alone is enough for
    // the refusal whose text is checked below.
    s.snapshot.own_session = kPeerSession;
    s.snapshot.channels = {{0, 1}};
    // A scoped command contains another command of the same variant, so the inner one is held
    // through a pointer.
    s.inner = std::make_unique<session::connection::SessionCommand>(std::move(inner));
    return session::connection::SessionCommand{std::move(s)};
  };
  // 41 and 42 are request numbers. Each refusal must carry its number back, so that the caller can
  // match the answer to the question.
  send_command(scoped({command::LookupAccount{"peer", 41, 0}}));
  send_command(scoped({command::SendPluginData{{{kPeerSession, 1}}, "game", Bytes{1}, 42}}));
  using session::connection::event::AccountLookupResult;
  using session::connection::event::PluginDataResult;
  // Commands are handled in order, so once the second one is answered the lookup's result and its
  // notice are there too.
  ASSERT_TRUE(run_until([&] { return !events_of<PluginDataResult>().empty(); }, 5s));
  const auto lookups = events_of<AccountLookupResult>();
  ASSERT_EQ(lookups.size(), 1u);
  EXPECT_EQ(lookups[0], (AccountLookupResult{
                            std::string("The original connection's user session changed."), 41}));
  const auto plugin = events_of<PluginDataResult>();
  ASSERT_EQ(plugin.size(), 1u);
  EXPECT_EQ(plugin[0].request, 42u);
  ASSERT_TRUE(plugin[0].failure);
  EXPECT_EQ(plugin[0].failure->code, session::connection::event::PluginDataErrorCode::ReceiverGone);
  // The lookup also says that the action expired; plug-in data says nothing more.
  const auto notices = events_of<Notice>();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].text,
            "This action expired; open it again for the current connection and target.");
  end_and_report(*server);
}

TEST_F(LoopScript, NoServerSyncEndsAtTheLoginDeadlineWhileFramesKeepArriving) {
  // A plain server that answers every client frame with nothing but Pings, forever.
  Script script{expect(kVersion), step::SendFrame{kVersion, version_body(std::nullopt)}};
  session::proto::Ping ping;
  ping.timestamp = 1;
  // 200 pings with 20 ms between them last at least 4 s of real time. The waits below take little
  // more than 1 s up to the deadline, so frames are still arriving when it passes.
  for (int i = 0; i < 200; ++i) {
    script.push_back(step::SendFrame{3, session::proto::wire::encode(ping)});
    script.push_back(step::Sleep{20ms});
  }
  script.push_back(step::ExpectClose{});
  auto server = serve(std::move(script), std::nullopt);
  auto& clock = manual_clock_;
  start("127.0.0.1", server->port(), server->certificate().fingerprint(), login(), false, clock);
  ASSERT_TRUE(run_until([&] { return !events_of<Connected>().empty(); }, 10s));
  // The manual clock moves one second at a time, and the loop gets 50 ms of real time to react to
  // each step. Nineteen steps stay just under the limit; the single second after them makes
  // twenty.
  for (int second = 0; second < 19; ++second) {
    run_for(50ms);
    clock.advance(1s);
  }
  run_for(100ms);
  EXPECT_FALSE(outcome_.has_value()) << "19 s in";
  clock.advance(1s);
  auto& outcome = finish(5s);
  ASSERT_FALSE(outcome.has_value());
  // The constant traffic does not extend the deadline; only ServerSync would have ended the wait.
  EXPECT_EQ(outcome.error(), ConnectionError::timeout("waiting for Mumble login"))
      << outcome.error().debug();
}

TEST_F(LoopScript, FiveTextsAtOnceFourLeaveAndTheFifthLeavesByItselfWhenTheBucketAllows) {
  // The script expects five texts, so it cannot reach its closing step unless the delayed one
  // arrives as well.
  Script script;
  for (int i = 0; i < 5; ++i) {
    script.push_back(expect_skipping(kTextMessage));
    script.push_back(echo_ping());
  }
  script.push_back(step::ExpectClose{});
  auto& clock = manual_clock_;
  auto server = serve_synced(std::move(script), clock, login());
  ASSERT_TRUE(server);
  // The login's two messages drain from the bucket first.
  clock.advance(3s);
  run_for(50ms);
  // All five are queued within one instant of the manual clock, so the bucket regains nothing
  // between them.
  for (int i = 0; i < 5; ++i) {
    send_command({command::SendTextMessage{std::nullopt, "t" + std::to_string(i),
                                           session::connection::ChannelTarget{0}}});
  }
  using session::connection::event::ChatMessage;
  using session::connection::event::SendQueueWaiting;
  ASSERT_TRUE(run_until([&] { return !events_of<SendQueueWaiting>().empty(); }, 5s));
  run_for(100ms);
  EXPECT_EQ(events_of<ChatMessage>().size(), 4u) << "four fit under the threshold";
  // One more fits 1.25 s after the fourth; nothing but time passes.
  clock.advance(1200ms);
  run_for(100ms);
  EXPECT_EQ(events_of<ChatMessage>().size(), 4u);
  clock.advance(100ms);
  ASSERT_TRUE(run_until(
      [&] {
        // Waits for both the fifth text and the second queue report, because the checks below read
        // the two of them.
        return events_of<ChatMessage>().size() == 5 && events_of<SendQueueWaiting>().size() == 2;
      },
      5s));
  // The first four went out as they came (each pass left the queue empty); the fifth waited.
  const auto waiting = events_of<SendQueueWaiting>();
  ASSERT_EQ(waiting.size(), 2u);
  EXPECT_EQ(waiting[0], (SendQueueWaiting{0, 1}));
  EXPECT_EQ(waiting[1], (SendQueueWaiting{1, 1})) << "the drained queue clears the mark";

  const auto report = end_and_report(*server);
  // The events show what the client believes it sent; this count shows that all five reached the
  // server.
  EXPECT_EQ(count(report, kTextMessage), 5u);
}

TEST_F(LoopScript, AnUnconfirmedMuteIsSentAgainOnTheTickFiveTimesThenReported) {
  // The server keeps showing the own user self-muted and never applies the change.
  Script script;
  // Six expected frames: the toggle itself and its five re-sends. The UserState of the login has
  // already been consumed by the login part of the script.
  for (int i = 0; i < 6; ++i) script.push_back(expect_skipping(kUserState));
  script.push_back(step::ExpectClose{});
  auto& clock = manual_clock_;
  auto server = serve_synced(std::move(script), clock, login(), /*own_self_mute=*/true);
  ASSERT_TRUE(server);
  // Asks for the opposite of what the server shows. The script never sends a new UserState for the
  // own user, so the change stays unconfirmed.
  send_command({command::SetSelfMuteDeaf{false, false}});
  run_for(100ms);
  const auto unconfirmed = [&] {
    const auto notices = events_of<Notice>();
    return std::count_if(notices.begin(), notices.end(), [](const Notice& n) {
      return n.text == session::connection::kMuteUnconfirmed;
    });
  };
  // Re-sends come on the first ticks at or after each 1.5 s deadline: about every 2 s.
  for (int second = 0; second < 11; ++second) {
    clock.advance(1s);
    run_for(60ms);
  }
  EXPECT_EQ(unconfirmed(), 0) << "five re-sends take ten seconds";
  clock.advance(1s);
  ASSERT_TRUE(run_until([&] { return unconfirmed() == 1; }, 5s)) << "the sixth due check";
  // Longer than one more 1.5 s deadline, so a further re-send or a second notice would show up
  // here.
  clock.advance(2s);
  run_for(60ms);
  EXPECT_EQ(unconfirmed(), 1) << "given up: no more re-sends";
  const auto report = end_and_report(*server);
  // The login's UserState, the toggle, five re-sends.
  EXPECT_EQ(count(report, kUserState), 7u);
}

TEST_F(LoopScript, TheRuntimesIntentIsAdoptedAtLoginAndAWhisperDoesNotSurviveIt) {
  struct Case {
    std::uint32_t target;
    std::uint32_t adopted;
  };
  // The first number is the target in the cell before the login, the second the one expected after
  // it. Target 0 is normal talking and is kept; whisper target 3 becomes 31, the value for
  // suspended audio, because the new connection has no such target registered.
  for (const Case c : {Case{0, 0}, Case{3, 31}}) {
    SCOPED_TRACE(c.target);
    // The test keeps its own reference to the cell, which lets it read what the connection wrote
    // into it.
    auto cell = std::make_shared<session::connection::VoiceIntentCell>();
    cell->word = session::connection::intent_word(7, c.target);
    auto inputs = login();
    inputs.voice_intent = cell;
    auto server = serve_synced({step::ExpectClose{}}, runtime::steady_clock(), std::move(inputs));
    ASSERT_TRUE(server);
    // The revision stays at 7 in both cases; only the target part of the word may change.
    EXPECT_EQ(cell->word.load(), session::connection::intent_word(7, c.adopted));
    end_and_report(*server);
  }
}

TEST_F(LoopScript, AWhisperTargetThatLosesItsUserIsSuspendedAfterThatMessage) {
  using Type = session::proto::ControlMessageType;
  session::proto::UserRemove gone;
  gone.session = kPeerSession;
  // The peer is removed only after the server has received the VoiceTarget, so the target loses a
  // user it was registered with.
  Script script{expect_skipping(session::proto::type_number(Type::VoiceTarget)),
                send(Type::UserRemove, gone), step::ExpectClose{}};
  auto cell = std::make_shared<session::connection::VoiceIntentCell>();
  auto inputs = login();
  inputs.voice_intent = cell;
  auto& clock = manual_clock_;
  auto server = serve_synced(std::move(script), clock, std::move(inputs));
  ASSERT_TRUE(server);
  session::connection::VoiceTargetEntry peer;
  peer.sessions = {kPeerSession};
  // The last argument is the revision that reappears in the cell's word below.
  send_command({command::SubmitVoiceTarget{{peer}, 0, 1}});
  const std::string suspended =
      "The whisper target changed or became unavailable. Microphone audio is suspended; select "
      "a new target or normal talking.";
  ASSERT_TRUE(run_until(
      [&] {
        const auto notices = events_of<Notice>();
        return !notices.empty() && notices.back().text == suspended;
      },
      5s));
  // The revision is still the one that was submitted, and only the target has moved to 31. Speech
  // therefore cannot go on to the remaining listeners of a whisper or fall back to normal talking.
  EXPECT_EQ(cell->word.load(), session::connection::intent_word(1, 31));
  // The suspension is announced once, and neither the submission nor the removal adds another
  // notice.
  EXPECT_EQ(events_of<Notice>().size(), 1u);
  end_and_report(*server);
}

TEST_F(LoopScript, AVoiceSelectionAppliesOnlyTheCellsCurrentRevision) {
  auto cell = std::make_shared<session::connection::VoiceIntentCell>();
  // Set before the login, so the connection starts out having adopted revision 1.
  cell->word = session::connection::intent_word(1, 0);  // normal talking
  auto inputs = login();
  inputs.voice_intent = cell;
  auto& clock = manual_clock_;
  auto server = serve_synced({step::ExpectClose{}}, clock, std::move(inputs));
  ASSERT_TRUE(server);
  // A command whose answer shows that everything before it was handled.
  const auto handled = [&](std::size_t n) {
    send_command({command::EndToEndRequest{}});
    return run_until([&] { return events_of<session::connection::event::E2ee>().size() == n; }, 5s);
  };
  // The runtime moves on: revision 2, suspended until the connection applies it.
  ASSERT_EQ(session::connection::next_intent_revision(*cell), 2u);
  send_command({command::SelectVoiceTargetRevision{1, 0}});  // stale: refused
  send_command({command::SelectVoiceTargetRevision{2, 5}});  // never registered: no change
  ASSERT_TRUE(handled(1));
  // Neither command may lift the suspension: one has the wrong revision, the other the right
  // revision but a target that does not exist.
  EXPECT_EQ(cell->word.load(), session::connection::intent_word(2, 31));
  send_command({command::SelectVoiceTargetRevision{1, 0}});  // refused while suspended
  send_command({command::SelectVoiceTargetRevision{2, 0}});
  ASSERT_TRUE(handled(2));
  // The right revision together with normal talking is the only one of the four selections that
  // takes effect.
  EXPECT_EQ(cell->word.load(), session::connection::intent_word(2, 0));
  const auto notices = events_of<Notice>();
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].text,
            "This action expired; open it again for the current connection and target.");
  EXPECT_EQ(notices[1].text,
            "This action expired. Microphone audio is suspended; select a new voice target or "
            "normal talking.");
  end_and_report(*server);
}

TEST_F(LoopScript, VoiceFramesLeaveOnlyUnderTheRevisionTheConnectionApplied) {
  using Type = session::proto::ControlMessageType;
  const std::uint16_t tunnel = session::proto::type_number(Type::UDPTunnel);
  // Two tunnel frames are expected although four voice frames are submitted, because two of them
  // must not leave.
  Script script{expect_skipping(tunnel), expect_skipping(tunnel), step::ExpectClose{}};
  auto cell = std::make_shared<session::connection::VoiceIntentCell>();
  // The frames carry no revision themselves. Whether one leaves depends on the cell's word and on
  // what the connection has applied when it handles the frame.
  cell->word = session::connection::intent_word(1, 0);  // normal talking
  auto inputs = login();
  // The test needs an unmuted login, since it is about frames that do leave.
  inputs.muted = false;
  inputs.voice_intent = cell;
  auto& clock = manual_clock_;
  auto server = serve_synced(std::move(script), clock, std::move(inputs));
  ASSERT_TRUE(server);
  const Bytes opus{1, 2, 3};
  const auto frame = [&](std::uint64_t number) {
    command::SendVoiceFrame f;
    f.opus = opus;
    f.frame_number = number;
    return session::connection::SessionCommand{std::move(f)};
  };
  // A command whose answer shows that everything before it was handled.
  const auto handled = [&](std::size_t n) {
    send_command({command::EndToEndRequest{}});
    return run_until([&] { return events_of<session::connection::event::E2ee>().size() == n; }, 5s);
  };
  // Handled before the revision changes, so this frame goes out under revision 1. Without the wait
  // it would be handled only after the change.
  send_command(frame(2));
  ASSERT_TRUE(handled(1));
  // The runtime moves on: revision 2, suspended until the connection applies it.
  ASSERT_EQ(session::connection::next_intent_revision(*cell), 2u);
  // Frame 4 meets revision 2 while the connection still has revision 1 applied, and frame 6
  // follows a selection that was refused; both are dropped. Frame 8 comes after revision 2 was
  // applied and leaves.
  send_command(frame(4));
  send_command({command::SelectVoiceTargetRevision{1, 0}});  // stale: refused
  send_command(frame(6));
  send_command({command::SelectVoiceTargetRevision{2, 0}});
  send_command(frame(8));
  ASSERT_TRUE(handled(2));
  EXPECT_EQ(cell->word.load(), session::connection::intent_word(2, 0));
  // The one notice belongs to the stale selection. The dropped frames 4 and 6 cause none.
  ASSERT_EQ(events_of<Notice>().size(), 1u);
  EXPECT_EQ(events_of<Notice>()[0].text,
            "This action expired; open it again for the current connection and target.");

  const auto report = end_and_report(*server);
  std::vector<Bytes> tunnelled;
  for (const auto& f : report.received) {
    if (f.type == tunnel) tunnelled.push_back(f.body);
  }
  // The same value version_body() announces. The expected packets are encoded for the server's
  // version, so the two must agree.
  constexpr std::uint64_t kServerVersion = 0x0001'0005'0000'0000;
  const auto packet = [&](std::uint64_t number) {
    return *session::udp::encode_audio(kServerVersion, 0, session::udp::OpusFrame{opus, number});
  };
  // Compares the complete bodies in order, so a leaked frame, a changed frame number or a
  // different target would each fail here.
  EXPECT_EQ(tunnelled, (std::vector<Bytes>{packet(2), packet(8)}));
}

}  // namespace
}  // namespace marvek::test
