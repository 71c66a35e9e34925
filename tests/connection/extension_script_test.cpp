// The extension protocol through the whole connection task, against the scripted server playing
// a marvek server: the Hello both ways, the subscriptions after ServerSync, a channel text that
// leaves as an extension chat send into the channel's conversation, its acknowledgement, a send
// the server asks to retry, and an unacknowledged send carried over to the next connection.

#include <algorithm>
#include <mutex>

#include "loop_fixture.hpp"
#include "session/proto/control.hpp"
#include "session/proto/extension.hpp"
#include "session/proto/extension_decode.hpp"
#include "session/proto/extension_messages.hpp"
#include "session/proto/extension_requests.hpp"
#include "session/proto/hello.hpp"
#include "session/proto/wire.hpp"
#include "support/script_server.hpp"

namespace marvek::session::proto::wire {
// The server's reading of two requests; the client only writes them.
template <>
struct Schema<SendChat> {
  // Field numbers and order follow the message as the client writes it. A number that differs here
  // would make the scripted server lose or misread that field, and the tests would then fail on
  // the request rather than on the client's behaviour.
  static constexpr std::string_view kName = "SendChat";
  static constexpr Syntax kSyntax = Syntax::Proto3;
  static constexpr auto kFields = std::tuple{field(1, "request_id", &SendChat::request_id),
                                             field(2, "conversation", &SendChat::conversation),
                                             field(3, "key", &SendChat::key),
                                             field(4, "format", &SendChat::format),
                                             field(5, "content", &SendChat::content),
                                             field(6, "reply_to", &SendChat::reply_to)};
};
template <>
struct Schema<ListDirects> {
  static constexpr std::string_view kName = "ListDirects";
  static constexpr Syntax kSyntax = Syntax::Proto3;
  // The request id is all the script needs, as the answer has to echo it.
  static constexpr auto kFields = std::tuple{field(1, "request_id", &ListDirects::request_id)};
};
}  // namespace marvek::session::proto::wire

namespace marvek::test {
namespace {

using namespace std::chrono_literals;
namespace proto = session::proto;
namespace event = session::connection::event;
namespace command = session::connection::command;

using proto::ControlMessageType;
constexpr std::uint16_t kVersion = proto::type_number(ControlMessageType::Version);
constexpr std::uint16_t kAuthenticate = proto::type_number(ControlMessageType::Authenticate);
constexpr std::uint16_t kServerSync = proto::type_number(ControlMessageType::ServerSync);
constexpr std::uint16_t kChannelState = proto::type_number(ControlMessageType::ChannelState);
constexpr std::uint16_t kUserState = proto::type_number(ControlMessageType::UserState);
constexpr std::uint16_t kTextMessage = proto::type_number(ControlMessageType::TextMessage);
constexpr std::uint16_t kError = proto::extension_type::kError;
constexpr std::uint16_t kChatSend = proto::extension_type::kSendChat;
constexpr std::uint16_t kChatAck = proto::extension_type::kChatAck;
constexpr std::uint16_t kSubscribe = proto::extension_type::kSubscribe;
constexpr std::uint16_t kListDirects = proto::extension_type::kListDirects;
constexpr std::uint16_t kDirectList = proto::extension_type::kDirectList;
// The top bit marks the request ids that the client picks for its own requests. The first such id
// is this value with 1 added, which the subscribe check relies on.
constexpr std::uint64_t kOwn = std::uint64_t{1} << 63;

constexpr std::uint32_t kOwnSession = 3;
constexpr std::uint32_t kBoundChannel = 6;
constexpr std::uint32_t kPlainChannel = 7;
// Sixteen bytes, bound to one channel by the scripted tree and then expected in the subscription,
// the sends and the events.
const Bytes kConversation{0xC0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// The Version of a marvek server, its Hello inside.
Bytes marvek_version() {
  proto::Version version;
  version.version_v2 = 0x0001'0005'0000'0000;
  version.release = "marvek-script";
  proto::Hello hello;
  hello.protocol = 1;
  // The same two names are expected back in the ServerHello event, in this order.
  hello.capabilities = {"history/1", "subscribe/1"};
  hello.client_version = "1.0.0";
  auto frame = proto::encode_version_frame(version, hello);
  // The encoder returns a whole frame; its 6-byte header (2 for the type, 4 for the length) is cut
  // off because the script's send step takes type and body separately.
  return Bytes(frame->begin() + 6, frame->end());
}

// The channel tree and the own user: the root, a channel bound to a conversation and a plain
// one; then ServerSync.
std::vector<Step> synced_world() {
  proto::ChannelState root;
  root.channel_id = 0;
  root.name = "Root";
  proto::ChannelState bound;
  bound.channel_id = kBoundChannel;
  bound.parent = 0;
  bound.name = "Talk";
  proto::ChannelStateExtension info;
  info.marvek.emplace().conversation = kConversation;
  Bytes bound_body = proto::wire::encode(bound);
  const Bytes info_body = proto::wire::encode(info);
  // Two encoded protobuf messages put end to end decode as one with the fields of both, so the
  // extension's conversation rides in an ordinary ChannelState. The plain channel lacks this part,
  // and its texts therefore go as TextMessages.
  bound_body.insert(bound_body.end(), info_body.begin(), info_body.end());
  proto::ChannelState plain;
  plain.channel_id = kPlainChannel;
  plain.parent = 0;
  plain.name = "Lobby";
  proto::UserState me;
  // The same session number as in ServerSync below, which is how the client can tell that this
  // user is itself.
  me.session = kOwnSession;
  me.name = "ext-tester";
  me.channel_id = 0;
  proto::ServerSync sync;
  sync.session = kOwnSession;
  // ServerSync comes last: the tests wait for the synced event before sending, and by then the
  // channels and their binding must be known.
  return {step::SendFrame{kChannelState, proto::wire::encode(root)},
          step::SendFrame{kChannelState, std::move(bound_body)},
          step::SendFrame{kChannelState, proto::wire::encode(plain)},
          step::SendFrame{kUserState, proto::wire::encode(me)},
          step::SendFrame{kServerSync, proto::wire::encode(sync)}};
}

step::ExpectFrame expect(std::uint16_t type, std::function<bool(ByteView)> check = {}) {
  return step::ExpectFrame{type, true, std::move(check)};
}

// The chat sends the server read, in order (written by the server's thread).
struct SeenSends {
  std::mutex mutex;
  std::vector<proto::SendChat> sends;
  void add(proto::SendChat send) {
    std::lock_guard lock(mutex);
    sends.push_back(std::move(send));
  }
  // Returns a copy made under the lock, so the caller can go through it while the server adds
  // more.
  std::vector<proto::SendChat> all() {
    std::lock_guard lock(mutex);
    return sends;
  }
};

// Reads one chat send and acknowledges it with `seq`, echoing its request id.
step::Reply acknowledge(std::shared_ptr<SeenSends> seen, std::uint64_t seq) {
  return step::Reply{kChatSend,
                     [seen, seq](ByteView body) -> std::vector<ScriptFrame> {
                       auto send = proto::wire::decode<proto::SendChat>(body);
                       // A body that does not decode gets no acknowledgement, so the test fails at
                       // its wait for one.
                       if (!send) return {};
                       // Built before the send is moved away on the next line, as it takes the
                       // request id and conversation from it.
                       proto::ChatAck ack{send->request_id, send->conversation, seq, 1'000};
                       seen->add(std::move(*send));
                       return {{kChatAck, proto::wire::encode(ack)}};
                     },
                     true};
}

// Joins the scripted server to the loop fixture: a test writes its scripts, serves them, connects
// and sends through the command channel. Ending the attempt drops the command sender, so each
// start allows one orderly end.
class ExtensionScript : public LoopFixture {
 protected:
  std::unique_ptr<ScriptServer> serve(std::vector<Script> scripts) {
    std::string error;
    auto server = ScriptServer::start(ServerOptions{}, std::move(scripts), error);
    EXPECT_TRUE(server) << error;
    return server;
  }
  void connect_to(const ScriptServer& server) {
    // The server's own fingerprint is given along, so its generated certificate is the one the
    // client expects.
    start("127.0.0.1", server.port(), server.certificate().fingerprint(), login("ext-tester"),
          true);
  }
  // Sent the way the driver sends commands, waiting for room.
  // Drops the command sender: the attempt must then end cleanly.
  void end_attempt() {
    // The attempt sees the command channel close and winds down; the script's last step waits for
    // that close. The outcome must be a success, as any error here means the connection broke off.
    commands_.reset();
    auto& outcome = finish();
    EXPECT_TRUE(outcome.has_value()) << outcome.error().debug();
  }

  void send_text(std::string text, std::uint32_t channel) {
    command::SendTextMessage message{std::nullopt, std::move(text),
                                     session::connection::ChannelTarget{channel}};
    // Empty while the send is still waiting, then true or false, so a refused command is told
    // apart from one that is not yet through.
    std::optional<bool> sent;
    // The handler writes to a local by reference, so the function runs the loop until the result
    // has arrived before it returns.
    boost::asio::co_spawn(io_,
                          commands_->send(session::connection::SessionCommand{std::move(message)}),
                          [&sent](std::exception_ptr, bool ok) { sent = ok; });
    ASSERT_TRUE(run_until([&] { return sent.has_value(); }, 10s));
    ASSERT_TRUE(*sent);
  }
};

// The login and sync of a marvek server: the client's Version must carry its Hello.
Script marvek_login() {
  Script script{expect(kVersion,
                       [](ByteView body) {
                         auto hello = proto::decode_version_hello(body);
                         // Both are needed: the body must decode, and the optional inside must
                         // hold a Hello. A plain client's Version would pass the first test and
                         // fail the second.
                         return hello && *hello;
                       }),
                step::SendFrame{kVersion, marvek_version()}, expect(kAuthenticate),
                expect(kUserState)};
  // Sent only after the client's own UserState has been read, so each test's further steps start
  // from a finished login.
  for (auto& s : synced_world()) script.push_back(std::move(s));
  return script;
}

// Sends one text to the bound channel and one to the plain channel over the same connection. The
// script fixes the order of the frames, and the test's waits keep the client in step with it; the
// events and the server's report are compared afterwards.
TEST_F(ExtensionScript, BoundChannelTextGoesAsAnExtensionSendAndItsAckReachesTheDesktop) {
  // Encoded by the client's own encoder and compared byte by byte, so the request id, the single
  // conversation and their encoding must all match.
  const Bytes subscribe =
      proto::encode_extension_request(proto::Subscribe{kOwn | 1, {kConversation}}).body;
  auto seen = std::make_shared<SeenSends>();
  Script script = marvek_login();
  script.push_back(expect(kSubscribe, [subscribe](ByteView body) {
    return Bytes(body.begin(), body.end()) == subscribe;
  }));
  // Answers the client's list request with no entries. The id is copied from the request, since
  // the answer is matched by it.
  script.push_back(step::Reply{kListDirects,
                               [](ByteView body) -> std::vector<ScriptFrame> {
                                 auto asked = proto::wire::decode<proto::ListDirects>(body);
                                 if (!asked) return {};
                                 proto::DirectList none;
                                 none.request_id = asked->request_id;
                                 return {{kDirectList, proto::wire::encode(none)}};
                               },
                               true});
  // The number 41 is what the acknowledgement event must carry at the end.
  script.push_back(acknowledge(seen, 41));
  // The plain channel's text is a Mumble TextMessage.
  script.push_back(expect(kTextMessage));
  // Keeps the connection alive with an answered ping before the script waits for the close.
  script.push_back(echo_ping());
  script.push_back(step::ExpectClose{});
  auto server = serve({std::move(script)});
  connect_to(*server);
  ASSERT_TRUE(run_until([&] { return !events_of<event::ServerSynced>().empty(); }, 10s));
  send_text("into the conversation", kBoundChannel);
  // Waiting for the acknowledgement here keeps the lobby text from overtaking it, as the script
  // takes the two in that order.
  ASSERT_TRUE(run_until([&] { return !events_of<event::OwnRequestAcknowledged>().empty(); }, 10s));
  send_text("into the lobby", kPlainChannel);
  // The desktop gets an echo of each own text, whether it went as an extension send or as a
  // TextMessage.
  ASSERT_TRUE(run_until([&] { return events_of<event::ChatMessage>().size() >= 2; }, 10s));
  end_attempt();

  const auto reports = server->wait_for(1, 10s);
  ASSERT_EQ(reports.size(), 1u);
  const ConnectionReport& report = reports[0];
  // The message after the check is only evaluated on failure, when the list has a first entry.
  EXPECT_TRUE(report.failures.empty()) << report.failures.front();
  EXPECT_EQ(report.selected_alpn, "marvek/1");
  // The conversation's text never went as a TextMessage: the only one is the lobby's.
  EXPECT_EQ(std::ranges::count_if(report.received,
                                  [](const ScriptFrame& f) { return f.type == kTextMessage; }),
            1);
  const auto hellos = events_of<event::ServerHello>();
  ASSERT_EQ(hellos.size(), 1u);
  EXPECT_EQ(hellos[0].outcome.capabilities, (std::vector<std::string>{"history/1", "subscribe/1"}));

  const auto sends = seen->all();
  ASSERT_EQ(sends.size(), 1u);
  const proto::SendChat& sent = sends[0];
  // The id must lie in the client's own range, with the top bit set.
  EXPECT_NE(sent.request_id & kOwn, 0u);
  EXPECT_EQ(sent.conversation, kConversation);
  EXPECT_EQ(sent.format, 1);
  // The text travels as raw bytes, 21 of them, not as a Mumble string.
  EXPECT_EQ(sent.content, (Bytes{'i', 'n', 't', 'o', ' ', 't', 'h', 'e', ' ', 'c', 'o',
                                 'n', 'v', 'e', 'r', 's', 'a', 't', 'i', 'o', 'n'}));
  // The key identifies the message across resends; its length is checked first because it is
  // compared with the desktop's message id below.
  ASSERT_EQ(sent.key.size(), 16u);

  // The desktop keeps the send until the ack names the same message.
  const auto unacknowledged = events_of<event::UnacknowledgedSend>();
  ASSERT_EQ(unacknowledged.size(), 1u);
  // The message id that the desktop stores is the key on the wire. This lets a later
  // acknowledgement or resend be tied to the stored entry.
  EXPECT_EQ(Bytes(unacknowledged[0].message.begin(), unacknowledged[0].message.end()), sent.key);
  EXPECT_EQ(Bytes(unacknowledged[0].conversation.begin(), unacknowledged[0].conversation.end()),
            kConversation);
  EXPECT_EQ(unacknowledged[0].payload, sent.content);
  const auto acks = events_of<event::OwnRequestAcknowledged>();
  ASSERT_EQ(acks.size(), 1u);
  // Compares the whole event: the same message id and the sequence number the script gave.
  EXPECT_EQ(acks[0], (event::OwnRequestAcknowledged{unacknowledged[0].message, 41}));
  const auto chats = events_of<event::ChatMessage>();
  ASSERT_EQ(chats.size(), 2u);
  // The first echo belongs to the conversation and still names the channel it was typed in.
  EXPECT_TRUE(chats[0].from_me);
  EXPECT_EQ(chats[0].conversation, kConversation);
  EXPECT_EQ(chats[0].target.id, kBoundChannel);
  // An empty conversation is how the desktop tells an ordinary channel text from a conversation's
  // message.
  EXPECT_TRUE(chats[1].conversation.empty());
  EXPECT_EQ(chats[1].target.id, kPlainChannel);
}

// The next frame of `type`, passing over the others (the client's pings).
std::optional<ScriptFrame> read_until(ScriptConnection& connection, std::uint16_t type) {
  // The 10 seconds apply to each frame and not to the whole search, so passing frames such as
  // pings extend it. A read that gives nothing, by timeout or close, ends it.
  while (auto frame = connection.read_frame(10s)) {
    if (frame->type == type) return frame;
  }
  return std::nullopt;
}

std::optional<proto::SendChat> read_chat_send(ScriptConnection& connection) {
  auto frame = read_until(connection, kChatSend);
  if (!frame) return std::nullopt;
  auto send = proto::wire::decode<proto::SendChat>(frame->body);
  // A frame of the right type that does not decode counts as no send, and the script step that
  // asked for it returns false.
  if (!send) return std::nullopt;
  return std::move(*send);
}

// The one connection the server took ran its script through.
void expect_script_passed(ScriptServer& server) {
  // Waits until the server has reported a connection, so the failures are read after the script is
  // over.
  const auto reports = server.wait_for(1, 10s);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(reports[0].failures.empty()) << reports[0].failures.front();
}

// The server refuses the first send as rate limited and acknowledges the second. The test only
// waits in between, so the resend has to come from the client's own timer. Afterwards the two
// sends are compared, and the events must look as if the text had been sent once.
TEST_F(ExtensionScript, ARetriedSendGoesAgainUnderANewIdAndIsAcknowledgedOnce) {
  auto seen = std::make_shared<SeenSends>();
  Script script = marvek_login();
  script.push_back(expect(kSubscribe));
  // Read and left unanswered; sending a text must not depend on the list having arrived.
  script.push_back(expect(kListDirects));
  script.push_back(step::Run{[seen](ScriptConnection& connection) {
    auto send = read_chat_send(connection);
    if (!send) return false;
    proto::Error busy;
    // Names the refused request, so the client can tell which of its sends to repeat.
    busy.request_id = send->request_id;
    busy.code = static_cast<std::int32_t>(proto::ExtensionErrorCode::RateLimited);
    busy.detail = "slow down";
    // Recorded only after the error has taken its request id, because this moves the send away.
    seen->add(std::move(*send));
    if (!connection.send_frame(kError, proto::wire::encode(busy))) return false;
    auto resend = read_chat_send(connection);
    if (!resend) return false;
    // Acknowledges the new request id. The old one ended with the error, so an answer to it would
    // not belong to a pending request.
    proto::ChatAck ack{resend->request_id, resend->conversation, 42, 2'000};
    seen->add(std::move(*resend));
    return connection.send_frame(kChatAck, proto::wire::encode(ack));
  }});
  script.push_back(step::ExpectClose{});
  auto server = serve({std::move(script)});
  connect_to(*server);
  ASSERT_TRUE(run_until([&] { return !events_of<event::ServerSynced>().empty(); }, 10s));
  send_text("try again", kBoundChannel);
  // Nothing else happens: the send queue's own wake-up sends it again.
  ASSERT_TRUE(run_until([&] { return !events_of<event::OwnRequestAcknowledged>().empty(); }, 10s));
  end_attempt();
  expect_script_passed(*server);

  const auto sends = seen->all();
  ASSERT_EQ(sends.size(), 2u);
  // The key stays the same so that both sends stand for one message, while each request needs an
  // id of its own.
  EXPECT_EQ(sends[1].key, sends[0].key);
  EXPECT_EQ(sends[1].content, sends[0].content);
  EXPECT_NE(sends[1].request_id, sends[0].request_id);
  EXPECT_NE(sends[1].request_id & kOwn, 0u);
  // One unacknowledged send, one echo, and the ack for the same message.
  const auto unacknowledged = events_of<event::UnacknowledgedSend>();
  // The resend must not be reported as a second unacknowledged message, or the desktop would hold
  // the text twice.
  ASSERT_EQ(unacknowledged.size(), 1u);
  EXPECT_EQ(Bytes(unacknowledged[0].message.begin(), unacknowledged[0].message.end()),
            sends[0].key);
  EXPECT_EQ(events_of<event::OwnRequestAcknowledged>(),
            (std::vector<event::OwnRequestAcknowledged>{{unacknowledged[0].message, 42}}));
  // A refusal that is retried stays inside the client; the user is shown no notice for it.
  EXPECT_TRUE(events_of<event::ConversationNotice>().empty());
  const auto chats = events_of<event::ChatMessage>();
  ASSERT_EQ(chats.size(), 1u);
  EXPECT_EQ(chats[0].conversation, kConversation);
}

// Runs two connections against two servers. The first takes the send and closes without an
// acknowledgement; what the desktop was told is then handed to the second as a carried send. The
// second script has no text sent by the test, so its one chat send can only be the carried one.
TEST_F(ExtensionScript, ACarriedSendGoesAgainAfterAReconnectWithoutASecondReport) {
  // The first connection takes the send and ends before acknowledging it.
  auto seen = std::make_shared<SeenSends>();
  Script first = marvek_login();
  // Success is returned without an acknowledgement, which leaves the message open when the
  // connection ends.
  first.push_back(step::Run{[seen](ScriptConnection& connection) {
    auto send = read_chat_send(connection);
    if (!send) return false;
    seen->add(std::move(*send));
    return true;
  }});
  first.push_back(step::ExpectClose{});
  auto server = serve({std::move(first)});
  connect_to(*server);
  ASSERT_TRUE(run_until([&] { return !events_of<event::ServerSynced>().empty(); }, 10s));
  send_text("carried over", kBoundChannel);
  // The server's record is polled, not an event, because the client gets no sign that the frame
  // has arrived. Ending the attempt earlier could drop the text before it was sent.
  ASSERT_TRUE(run_until([&] { return seen->all().size() == 1; }, 10s));
  end_attempt();
  // Copied out now: the second start begins with no events, as the empty checks at the end
  // require, and these values are still needed for the carried send and the last comparison.
  const auto unacknowledged = events_of<event::UnacknowledgedSend>();
  ASSERT_EQ(unacknowledged.size(), 1u);
  EXPECT_TRUE(events_of<event::OwnRequestAcknowledged>().empty());

  // The next connection is handed what the desktop still holds; after ServerSync the send goes
  // again by itself, and this time it is acknowledged.
  Script second = marvek_login();
  // Reads the carried send with no text command given, and acknowledges it with 43.
  second.push_back(step::Run{[seen](ScriptConnection& connection) {
    auto send = read_chat_send(connection);
    if (!send) return false;
    proto::ChatAck ack{send->request_id, send->conversation, 43, 3'000};
    seen->add(std::move(*send));
    return connection.send_frame(kChatAck, proto::wire::encode(ack));
  }});
  second.push_back(step::ExpectClose{});
  auto again = serve({std::move(second)});
  // Made purely from the event's fields, as the desktop would do it; the message id is what keeps
  // the key the same on the wire.
  session::connection::CarriedSend carried{unacknowledged[0].payload,
                                           unacknowledged[0].conversation,
                                           unacknowledged[0].message, unacknowledged[0].target};
  // A new start with fresh login data; the carried send is passed in the last argument, before the
  // connection exists.
  start("127.0.0.1", again->port(), again->certificate().fingerprint(), login("ext-tester"), true,
        runtime::steady_clock(), {std::move(carried)});
  ASSERT_TRUE(run_until([&] { return !events_of<event::OwnRequestAcknowledged>().empty(); }, 10s));
  end_attempt();
  // Both scripts are checked, since a failure in the first would leave the second test half
  // without meaning.
  expect_script_passed(*server);
  expect_script_passed(*again);

  const auto sends = seen->all();
  ASSERT_EQ(sends.size(), 2u);
  // The same key and content on both connections let the server recognise a message it may already
  // have stored. Request ids are not compared, as each connection numbers its own.
  EXPECT_EQ(sends[1].key, sends[0].key);
  EXPECT_EQ(sends[1].content, sends[0].content);
  EXPECT_EQ(sends[1].conversation, kConversation);
  // The desktop already holds it: no second report and no second echo.
  EXPECT_TRUE(events_of<event::UnacknowledgedSend>().empty());
  EXPECT_TRUE(events_of<event::ChatMessage>().empty());
  // Exactly one acknowledgement, for the message id reported on the first connection, so the
  // desktop can clear the entry it kept.
  EXPECT_EQ(events_of<event::OwnRequestAcknowledged>(),
            (std::vector<event::OwnRequestAcknowledged>{{unacknowledged[0].message, 43}}));
}

}  // namespace
}  // namespace marvek::test
