// The per-server task and its driver against the scripted TLS server playing a marvek server:
// the security record written after a login with a Hello, a full policy file, an unreadable
// one, a Reject, and a cut connection retried after its back-off delay.

#include <algorithm>
#include <fstream>

#include "runtime_fixture.hpp"
#include "session/policy/store.hpp"
#include "session/proto/control.hpp"
#include "session/proto/hello.hpp"
#include "session/proto/messages.hpp"
#include "session/proto/wire.hpp"
#include "support/script_server.hpp"

namespace marvek::test {
namespace {

using namespace std::chrono_literals;
namespace ev = connection::event;
namespace proto = session::proto;
namespace upd = client::client::update;
using proto::ControlMessageType;

constexpr std::uint16_t kVersion = proto::type_number(ControlMessageType::Version);
constexpr std::uint16_t kAuthenticate = proto::type_number(ControlMessageType::Authenticate);
constexpr std::uint16_t kReject = proto::type_number(ControlMessageType::Reject);
constexpr std::uint16_t kServerSync = proto::type_number(ControlMessageType::ServerSync);
constexpr std::uint16_t kChannelState = proto::type_number(ControlMessageType::ChannelState);
constexpr std::uint16_t kUserState = proto::type_number(ControlMessageType::UserState);
// Used in both the UserState and the ServerSync of a scripted login, so the user entry sent first
// is the one ServerSync then names as the client's own.
constexpr std::uint32_t kOwnSession = 5;

Bytes marvek_version(std::vector<std::string> capabilities) {
  proto::Version version;
  version.version_v2 = 0x0001'0005'0000'0000;
  version.release = "marvek-script";
  proto::Hello hello;
  hello.protocol = 1;
  hello.capabilities = std::move(capabilities);
  hello.client_version = "1.0.0";
  auto frame = proto::encode_version_frame(version, hello);
  // The encoded frame starts with Mumble's header, a two-byte type and a four-byte length.
  // SendFrame is given the type separately and a bare body, as with the other messages, so those 6
  // bytes are dropped.
  return Bytes(frame->begin() + 6, frame->end());
}

step::ExpectFrame expect(std::uint16_t type) { return step::ExpectFrame{type, true, {}}; }

// Version with a Hello, the root channel, the own user and ServerSync.
Script login(std::vector<std::string> capabilities) {
  proto::ChannelState root;
  root.channel_id = 0;
  root.name = "Root";
  proto::UserState me;
  me.session = kOwnSession;
  me.name = "driver-user";
  me.channel_id = 0;
  proto::ServerSync sync;
  sync.session = kOwnSession;
  sync.max_bandwidth = 72'000;
  // The order matters: Authenticate is awaited before any state is sent, and ServerSync goes last
  // so that the root channel and the own user are already known when the login completes.
  return {expect(kVersion),
          step::SendFrame{kVersion, marvek_version(std::move(capabilities))},
          expect(kAuthenticate),
          step::SendFrame{kChannelState, proto::wire::encode(root)},
          step::SendFrame{kUserState, proto::wire::encode(me)},
          step::SendFrame{kServerSync, proto::wire::encode(sync)}};
}

// A login whose connection is then cut without close_notify, once what was sent has arrived.
Script cut_after_login(std::vector<std::string> capabilities) {
  Script script = login(std::move(capabilities));
  // The client's first Ping comes from its loop; a cut with frames still unread would lose them.
  script.push_back(expect(proto::type_number(ControlMessageType::Ping)));
  script.push_back(step::Sleep{300ms});
  script.push_back(step::Drop{});
  return script;
}

Script then(Script script, Step last) {
  script.push_back(std::move(last));
  return script;
}

class DriverScript : public RuntimeFixture {
 protected:
  // Connections take the scripts in the order given, so a test lists one per expected attempt. An
  // ASSERT cannot be used in a function that returns a value, so a failed start is recorded here
  // and the null server is returned.
  std::unique_ptr<ScriptServer> serve(std::vector<Script> scripts) {
    std::string error;
    auto server = ScriptServer::start(ServerOptions{}, std::move(scripts), error);
    EXPECT_TRUE(server) << error;
    return server;
  }
  // Passing the server's own fingerprint as the pin spares the test a certificate confirmation.
  // This also starts the runtime, so a test that connects again calls native::connect_server
  // directly.
  void connect(const ScriptServer& server) {
    start_runtime();
    ASSERT_TRUE(native::connect_server(
        *client_, target(server.port(), server.certificate().fingerprint()), std::nullopt, false));
  }
  // Counts all synchronisations collected so far, not new ones: after a first login, waiting for
  // the second takes a count of 2.
  bool synced(std::size_t count = 1) {
    return eventually([&] { return session_events<ev::ServerSynced>().size() >= count; });
  }
  std::filesystem::path policy_file() const {
    return profile_.policy_dir / session::policy::kPolicyFile;
  }
  void write_policy(const std::string& text) {
    // The temporary stream is closed at the end of the statement, so the whole text is in the file
    // before the test connects. The directory must already exist.
    std::ofstream(policy_file(), std::ios::binary) << text;
  }
  // Reads the store from disk on each call, which lets a test poll it until the driver has written
  // the record.
  session::policy::Requirement record_of(std::uint16_t port) {
    auto store = session::policy::load(profile_.policy_dir);
    EXPECT_TRUE(store.has_value());
    return store ? session::policy::lookup(*store, "127.0.0.1", port)
                 : session::policy::Requirement{};
  }
  bool has_kind(std::uint8_t kind) { return event_of_kind(kind).has_value(); }
};

TEST_F(DriverScript, ALoginWithAHelloRecordsTheServer) {
  // The record grows from two capabilities to three when the second login adds typing/1. The third
  // script offers history/1 alone, so subscribe/1 and typing/1 are missing against the record and
  // the attempt is refused.
  auto server =
      serve({then(login({"history/1", "subscribe/1"}), step::ExpectClose{20'000ms}),
             then(login({"history/1", "subscribe/1", "typing/1"}), step::ExpectClose{20'000ms}),
             then(login({"history/1"}), step::ExpectClose{})});
  connect(*server);
  ASSERT_TRUE(synced());
  // Having synchronised does not show that the record is on disk yet, so the file is polled.
  ASSERT_TRUE(eventually([&] { return record_of(server->port()).marvek; }));
  const auto first = record_of(server->port());
  EXPECT_EQ(first.capabilities, (std::set<std::string>{"history/1", "subscribe/1"}));

  // A second login that offers more adds to the record; what the server once offered stays.
  ASSERT_TRUE(native::connect_server(
      *client_, target(server->port(), server->certificate().fingerprint()), std::nullopt, false));
  ASSERT_TRUE(
      eventually([&] { return record_of(server->port()).capabilities.contains("typing/1"); }));
  EXPECT_TRUE(record_of(server->port()).capabilities.contains("history/1"));

  // The record is read before every attempt: a server that offers less is refused.
  ASSERT_TRUE(native::connect_server(
      *client_, target(server->port(), server->certificate().fingerprint()), std::nullopt, false));
  ASSERT_TRUE(eventually([&] { return has_kind(18); }));
  EXPECT_NE(event_of_kind(18)->text.find("no longer offers"), std::string::npos);
}

TEST_F(DriverScript, AFullPolicyFileIsReportedAndTheConnectionStays) {
  session::policy::PolicyRecords records;
  for (int i = 0; i < 4'096; ++i) {
    records["other-" + std::to_string(i) + ":64738"] = session::policy::Requirement{true, {}};
  }
  std::filesystem::create_directories(profile_.policy_dir);
  write_policy(*session::policy::records_text(records));
  auto server = serve({then(login({"history/1"}), step::ExpectClose{20'000ms})});
  connect(*server);
  ASSERT_TRUE(synced());
  ASSERT_TRUE(eventually([&] { return !session_events<ev::Notice>().empty(); }));
  EXPECT_EQ(session_events<ev::Notice>()[0].text,
            "Could not save this server's security record: too many Marvek policy records");
  // An absence cannot be waited for; the pause gives an end (kind 4) or a loss (kind 5) time to
  // show up.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(has_kind(4));
  EXPECT_FALSE(has_kind(5));
}

TEST_F(DriverScript, AnUnreadablePolicyFileStopsBeforeConnecting) {
  std::filesystem::create_directories(profile_.policy_dir);
  write_policy("{ not json");
  // The script would allow a full login, so an accepted count of zero means the client never
  // opened a connection.
  auto server = serve({then(login({}), step::ExpectClose{})});
  connect(*server);
  ASSERT_TRUE(eventually([&] { return has_kind(4); }));
  std::this_thread::sleep_for(300ms);
  const auto all = events();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].generation, 1u);
  EXPECT_TRUE(all[0].text.starts_with("Marvek's server security records could not be read: "))
      << all[0].text;
  // No server took part in this ending, so there is no reject type to pass on, unlike the Reject
  // test, where reason is 3.
  EXPECT_EQ(std::get<upd::ConnectionEnded>(all[0].update->value).reason, upd::kNoReason);
  EXPECT_EQ(server->accepted(), 0u);
}

TEST_F(DriverScript, ARejectEndsWithItsType) {
  proto::Reject reject;
  reject.type = 3;
  reject.reason = "Wrong password";
  // The Reject takes the place of the channel, user and ServerSync messages, so this login never
  // synchronises.
  auto server = serve(
      {{expect(kVersion), step::SendFrame{kVersion, marvek_version({})}, expect(kAuthenticate),
        step::SendFrame{kReject, proto::wire::encode(reject)}, step::Close{}}});
  connect(*server);
  ASSERT_TRUE(eventually([&] { return has_kind(4); }));
  const auto ended = std::get<upd::ConnectionEnded>(event_of_kind(4)->update->value);
  EXPECT_EQ(ended.reason, 3);
  EXPECT_NE(ended.text.find("Wrong password"), std::string::npos) << ended.text;
  // Kind 5 announces a loss with a retry to follow; a rejected login must end without one.
  EXPECT_FALSE(has_kind(5));
}

// The one real-time back-off: a cut after a login is retried after one second.
TEST_F(DriverScript, ACutAfterALoginIsRetriedAfterOneSecond) {
  // The test connects only once; the second script is there for the driver's own retry.
  auto server = serve(
      {cut_after_login({"history/1"}), then(login({"history/1"}), step::ExpectClose{20'000ms})});
  connect(*server);
  ASSERT_TRUE(synced()) << events().size();
  ASSERT_TRUE(eventually([&] { return has_kind(5); }));
  // The clock starts when the test sees the loss, slightly after the back-off began, so the check
  // below accepts 900 ms for a delay of 1 s.
  const auto cut = std::chrono::steady_clock::now();
  const auto lost = std::get<upd::ConnectionLost>(event_of_kind(5)->update->value);
  EXPECT_EQ(lost.attempt, 1u);
  EXPECT_EQ(lost.delay_s, 1u);
  ASSERT_TRUE(synced(2));
  EXPECT_GE(std::chrono::steady_clock::now() - cut, 900ms);
  // The next login reports the gap.
  ASSERT_TRUE(eventually([&] { return has_kind(6); }));
  const auto back = std::get<upd::Reconnected>(event_of_kind(6)->update->value);
  EXPECT_LE(back.offline_since, back.back_since);
  // Two unset zero times would pass the comparison above, so the start of the gap must also be
  // nonzero.
  EXPECT_GT(back.offline_since, 0u);
}

}  // namespace
}  // namespace marvek::test
