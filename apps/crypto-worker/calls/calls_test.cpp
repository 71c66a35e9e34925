/*
 * Drives real crypto workers through whole calls inside one process and checks the replies and the
 * media key records they write. Worker pushes each action through the request and reply frames,
 * while Reader holds the other end of the media socket and decodes what arrives there. Time stands
 * still until a test assigns its clock variable, and scheduled key changes happen only when a Tick
 * is sent, so a test sets the clock first and ticks second. The tests relay opaque messages
 * between publisher and subscribers by hand, as the desktop would.
 */
#include "crypto-worker/calls/calls.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "crypto-worker/calls/media.hpp"
#include "crypto-worker/main/main.hpp"
#include "crypto-worker/worker/handle.hpp"
#include "ipc/framing.hpp"
#include "stream/link.hpp"

namespace marvek::crypto_worker::calls {
namespace {

namespace c = marvek::ipc::records::crypto;
namespace ca = c::call_action;
namespace cr = c::call_result;

// Milliseconds, like now_ms; the tests state their times as offsets from this value.
constexpr std::uint64_t kStart = 1'700'000'000'000;
constexpr std::string_view kHost = "calls.example";

// Bytes count up from the argument, so counting(0x80) is 0x80 to 0x9f. The first key byte equals
// the argument, which lets a test tell keys apart by key[0].
stream::Key32 counting(std::uint8_t from) {
  std::array<std::uint8_t, 32> bytes{};
  for (std::size_t i = 0; i < 32; ++i) bytes[i] = static_cast<std::uint8_t>(from + i);
  return stream::Key32(std::span<const std::uint8_t, 32>(bytes));
}

stream::link::CallLink creator_link() {
  stream::link::CallLink link{
      .host = std::string(kHost), .key = counting(0x80), .host_key = {}, .page = counting(0)};
  // The host key must be the digest of the key derived from this same page;
  // GenerationAndRoleChecks expects it back as the verifier. The page has to be set first.
  link.host_key = stream::link::host_digest(stream::derive_host_key(*link.page));
  return link;
}

// The same call in two forms: the shared link leaves out the page, the creator link carries it.
// Only the creator form yields a host proof on Admit.
const std::string kShared = stream::link::call_link(creator_link());
const std::string kCreator = *stream::link::call_link_with_page(creator_link());

// What the RTC worker reads: 56-byte records.
struct Record {
  std::uint8_t kind = 0;
  std::uint64_t generation = 0, peer = 0;
  std::uint32_t epoch = 0;
  std::array<std::uint8_t, 32> key{};
};

// Reads n bytes, most significant first, so 00 00 01 02 gives 258. With n above 8 the top bytes
// would be shifted out.
std::uint64_t be(const std::uint8_t* p, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

struct Reader {
  UniqueFd fd;
  // Every record available now; `eof` is set when the writer closed.
  std::vector<Record> drain(bool* eof = nullptr) {
    std::vector<Record> records;
    Bytes pending;
    for (;;) {
      // The socket is a byte stream without record borders, so everything is gathered before it is
      // split. With MSG_DONTWAIT an empty socket returns -1 and ends the loop, while 0 means the
      // writer closed.
      std::uint8_t buffer[4096];
      const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
      if (n == 0 && eof != nullptr) *eof = true;
      if (n <= 0) break;
      pending.insert(pending.end(), buffer, buffer + n);
    }
    // A remainder would mean that a record was written only in part.
    EXPECT_EQ(pending.size() % kMediaRecordSize, 0u);
    for (std::size_t at = 0; at + kMediaRecordSize <= pending.size(); at += kMediaRecordSize) {
      const std::uint8_t* r = pending.data() + at;
      EXPECT_EQ(r[0], 0);
      EXPECT_EQ(r[1], 1);
      EXPECT_EQ(r[3], 0);
      // Layout after the four header bytes: generation at 4, peer at 12, epoch at 20 and the key
      // from 24 to 55.
      Record record{
          r[2], be(r + 4, 8), be(r + 12, 8), static_cast<std::uint32_t>(be(r + 20, 4)), {}};
      std::copy(r + 24, r + 56, record.key.begin());
      records.push_back(record);
    }
    return records;
  }
  // Discards any records still waiting, so drain and check those first.
  bool closed() {
    bool eof = false;
    drain(&eof);
    return eof;
  }
};

// By convention here the test keeps the first end and hands the second to the worker.
std::pair<UniqueFd, UniqueFd> socket_pair() {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Deterministic randomness, so a run can be repeated.
stream::exchange::RandomFill seeded(std::uint64_t seed) {
  // The state is shared, so copies of the returned function continue one sequence instead of
  // repeating it. The +1 gives seed 0 a nonzero state; xorshift would stay at zero forever.
  auto state = std::make_shared<std::uint64_t>(seed * 0x9E3779B97F4A7C15ULL + 1);
  return [state](std::span<std::uint8_t> out) {
    for (auto& b : out) {
      *state ^= *state << 13;
      *state ^= *state >> 7;
      *state ^= *state << 17;
      b = static_cast<std::uint8_t>(*state >> 24);
    }
    return true;
  };
}

// One crypto worker on its own temporary store, with the clock and randomness replaced. The clock
// is borrowed and must outlive the worker.
class Worker {
 public:
  explicit Worker(std::uint64_t seed, std::uint64_t* clock) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "marvek-crypto-calls-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the pattern holds the real path only after
    // this call.
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    auto opened = store::open_store(dir_, dir_ / store::kKeyFile);
    EXPECT_TRUE(opened);
    auto loaded = state::load_worker_state(std::move(*opened));
    EXPECT_TRUE(loaded);
    worker_.emplace(std::move(*loaded));
    worker_->now_ms = [clock] { return *clock; };
    // Workers in the same test need different seeds, or both sides of an exchange would draw the
    // same bytes.
    worker_->call.random = seeded(seed);
  }
  ~Worker() {
    // The worker goes first, so that it no longer exists when its store directory is deleted.
    worker_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Through the worker's frames both ways, as the request loop reads and writes them.
  c::CryptoReply call(c::CallAction action, std::uint64_t generation = 1) {
    const c::CryptoRequest request = c::request::Call{generation, std::move(action)};
    auto frame = marvek::ipc::framing::encode_frame(++id_, request, main::kFrameLimit);
    EXPECT_TRUE(frame);
    // decode_frame is given the frame without its first four bytes, here and for the reply.
    auto decoded =
        marvek::ipc::framing::decode_frame<c::CryptoRequest>(ByteView(*frame).subspan(4));
    EXPECT_TRUE(decoded);
    const c::CryptoReply reply = worker::handle_request(*worker_, std::move(decoded->message));
    // Requests are held to kFrameLimit, but the reply is encoded without a practical limit.
    auto reply_frame = marvek::ipc::framing::encode_frame(id_, reply, SIZE_MAX);
    EXPECT_TRUE(reply_frame);
    auto back =
        marvek::ipc::framing::decode_frame<c::CryptoReply>(ByteView(*reply_frame).subspan(4));
    EXPECT_TRUE(back);
    return std::move(back->message);
  }
  // The call result, failing the test on an error reply.
  c::CallResult ok(c::CallAction action, std::uint64_t generation = 1) {
    auto reply = call(std::move(action), generation);
    if (const auto* e = std::get_if<c::reply::Error>(&reply)) {
      ADD_FAILURE() << e->message;
      // Done lets the test run on after the recorded failure; a caller that then asks for another
      // alternative with std::get throws.
      return cr::Done{};
    }
    return std::get<c::reply::CallReply>(reply).result;
  }
  std::string error(c::CallAction action, std::uint64_t generation = 1) {
    auto reply = call(std::move(action), generation);
    const auto* e = std::get_if<c::reply::Error>(&reply);
    // An unexpected success becomes a text that matches no expected error, so the comparison fails
    // readably.
    return e ? e->message : "no error";
  }
  Reader open_with_endpoint(const std::string& link = kShared, std::uint64_t generation = 1) {
    // The link must be opened first, because attaching without an open call is refused. The
    // generation has to match in both steps.
    ok(ca::OpenLink{link, std::string(kHost), false}, generation);
    auto [ours, theirs] = socket_pair();
    // Called directly, since AttachEndpoint sent as a Call action is refused.
    auto reply = attach_media_endpoint(*worker_, generation, std::move(theirs));
    EXPECT_TRUE(std::holds_alternative<c::reply::CallReply>(reply));
    return Reader{std::move(ours)};
  }
  state::CryptoWorker& state() { return *worker_; }

 private:
  std::filesystem::path dir_;
  std::optional<state::CryptoWorker> worker_;
  std::uint64_t id_ = 0;
};

Bytes sent_data(const c::CallResult& result) {
  const auto* send = std::get_if<cr::Send>(&result);
  EXPECT_NE(send, nullptr);
  return send ? send->data : Bytes{};
}

// A tick with nothing to hand out answers Done, which counts as an empty batch; any other result
// fails the test.
std::vector<cr::BatchItem> batch(const c::CallResult& result) {
  if (const auto* b = std::get_if<cr::Batch>(&result)) return b->items;
  EXPECT_TRUE(std::holds_alternative<cr::Done>(result));
  return {};
}

TEST(CallFlow, OnePublisherFiveSubscribersAndAPeerThatLeaves) {
  std::uint64_t now = kStart;
  constexpr std::uint64_t kPublisher = 100;
  Worker publisher(1, &now);
  Reader publisher_records = publisher.open_with_endpoint(kCreator);
  std::vector<std::unique_ptr<Worker>> subscribers;
  std::vector<Reader> records;
  // The loop number is also the peer number the publisher knows a subscriber by, so peer 3 sits at
  // index 2 in both vectors.
  for (std::uint64_t i = 1; i <= 5; ++i) {
    subscribers.push_back(std::make_unique<Worker>(10 + i, &now));
    records.push_back(subscribers.back()->open_with_endpoint());
  }

  // Publishing writes the publisher's own epoch 1 key at once, without a tick.
  publisher.ok(ca::Publish{kPublisher});
  auto own = publisher_records.drain();
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0].kind, 1);
  EXPECT_EQ(own[0].generation, 1u);
  EXPECT_EQ(own[0].peer, kPublisher);
  EXPECT_EQ(own[0].epoch, 1u);

  for (std::uint64_t i = 1; i <= 5; ++i) {
    const Bytes request = sent_data(subscribers[i - 1]->ok(ca::Subscribe{kPublisher}));
    // The request is only noted here: the publisher answers Done, and the key goes out with a
    // later tick.
    EXPECT_TRUE(std::holds_alternative<cr::Done>(publisher.ok(ca::KeyMessage{i, request})));
  }

  // Delivers a tick's batch and returns who got a message.
  const auto deliver = [&](const std::vector<cr::BatchItem>& items) {
    std::vector<std::uint64_t> reached;
    for (const auto& item : items) {
      reached.push_back(item.peer);
      auto result = subscribers[item.peer - 1]->ok(ca::KeyMessage{kPublisher, item.data});
      // When a subscriber answers with a confirmation it goes straight back to the publisher,
      // which must attribute it to the same peer. The direct messages further down rely on this.
      if (const auto* confirm = std::get_if<cr::Send>(&result)) {
        EXPECT_TRUE(confirm->confirmation);
        EXPECT_EQ(
            std::get<cr::Confirmed>(publisher.ok(ca::KeyMessage{item.peer, confirm->data})).peer,
            item.peer);
      }
    }
    return reached;
  };

  // Epoch 2: staged at +1,000, handed out at +1,500, the publisher switches at +2,000.
  now = kStart + 1'000;
  EXPECT_TRUE(batch(publisher.ok(ca::Tick{})).empty());
  now = kStart + 1'500;
  EXPECT_EQ(deliver(batch(publisher.ok(ca::Tick{}))), (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
  // Subscribers already hold the epoch 2 key while the publisher has not switched, so they can be
  // ready before media uses it.
  EXPECT_TRUE(publisher_records.drain().empty());
  now = kStart + 2'000;
  EXPECT_TRUE(batch(publisher.ok(ca::Tick{})).empty());
  own = publisher_records.drain();
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0].epoch, 2u);
  for (auto& reader : records) {
    auto got = reader.drain();
    // Exactly one record, for epoch 2: the epoch 1 key that predates their requests is never given
    // to them.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, 2);
    EXPECT_EQ(got[0].peer, kPublisher);
    EXPECT_EQ(got[0].epoch, 2u);
    EXPECT_EQ(got[0].key, own[0].key);
  }

  // Peer 3 leaves: the next epoch reaches only the other four.
  publisher.ok(ca::PeerLeft{3});
  now = kStart + 3'000;
  publisher.ok(ca::Tick{});
  now = kStart + 3'500;
  EXPECT_EQ(deliver(batch(publisher.ok(ca::Tick{}))), (std::vector<std::uint64_t>{1, 2, 4, 5}));
  now = kStart + 4'000;
  publisher.ok(ca::Tick{});
  own = publisher_records.drain();
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0].epoch, 3u);
  for (std::size_t i = 0; i < records.size(); ++i) {
    auto got = records[i].drain();
    // Index 2 is peer 3. It got no message, so it has no record for epoch 3 either.
    if (i == 2) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].epoch, 3u);
    EXPECT_EQ(got[0].key, own[0].key);
  }

  // Direct signaling both ways over the confirmed channel of peer 1.
  const Bytes to_one = sent_data(publisher.ok(ca::SendDirect{1, true, Bytes{1, 2, 3}}));
  auto opened = std::get<cr::DirectSignal>(subscribers[0]->ok(ca::KeyMessage{kPublisher, to_one}));
  EXPECT_FALSE(opened.from_subscriber);
  EXPECT_EQ(opened.data, (Bytes{1, 2, 3}));
  const Bytes back = sent_data(subscribers[0]->ok(ca::SendDirect{kPublisher, false, Bytes{9}}));
  opened = std::get<cr::DirectSignal>(publisher.ok(ca::KeyMessage{1, back}));
  EXPECT_TRUE(opened.from_subscriber);
  EXPECT_EQ(opened.data, Bytes{9});
  // The very same bytes a second time are refused, although they opened correctly the first time.
  EXPECT_EQ(publisher.error(ca::KeyMessage{1, back}), "replayed");

  // A subscriber whose publisher left retires its keys; the end of the call closes the endpoint.
  subscribers[1]->ok(ca::PeerLeft{kPublisher});
  // Read before the call ends, since closed() below would swallow the record. Epoch 0 and a zero
  // key are what the record rules demand of a retirement.
  auto retired = records[1].drain();
  ASSERT_EQ(retired.size(), 1u);
  EXPECT_EQ(retired[0].kind, 3);
  EXPECT_EQ(retired[0].epoch, 0u);
  EXPECT_EQ(retired[0].key, (std::array<std::uint8_t, 32>{}));
  subscribers[1]->ok(ca::EndCall{});
  EXPECT_TRUE(records[1].closed());
}

// One publisher, known as 100, and one subscriber, known as peer 1, on a shared clock. Member
// order matters: both workers keep the address of now, and the readers are made by calling the
// workers. For the same reason a Schedule must stay where it was built.
struct Schedule {
  std::uint64_t now = kStart;
  Worker publisher{1, &now};
  Worker subscriber{2, &now};
  Reader own = publisher.open_with_endpoint();
  Reader theirs = subscriber.open_with_endpoint();
  Schedule() { publisher.ok(ca::Publish{100}); }
  void request_at(std::uint64_t at) {
    now = at;
    // Subscribing again to the same publisher can answer Done instead of a message, so a test
    // calls this once.
    const Bytes request = sent_data(subscriber.ok(ca::Subscribe{100}));
    publisher.ok(ca::KeyMessage{1, request});
  }
  // Counts the messages to subscribers, not the records; those are read from own.
  std::size_t tick_at(std::uint64_t at) {
    now = at;
    return batch(publisher.ok(ca::Tick{})).size();
  }
};

TEST(CallSchedule, ReleaseOnceThenCommit) {
  Schedule s;
  // Takes the epoch 1 record out, so that the counts below cover only the rekey.
  EXPECT_EQ(s.own.drain().size(), 1u);
  s.request_at(kStart + 200);
  const std::uint64_t staged = kStart + 1'000;
  EXPECT_EQ(s.tick_at(staged - 1), 0u);  // too soon after the first rekey: swallowed
  EXPECT_EQ(s.tick_at(staged), 0u);      // staged now
  struct Step {
    std::uint64_t after;
    std::size_t messages;
    std::size_t records;
  };
  // Offsets from the staging time. At 500 the one message goes out and 999 does not repeat it; at
  // 1,000 the publisher's record is written, and 1,400 adds nothing.
  const Step steps[] = {{499, 0, 0}, {500, 1, 0}, {999, 0, 0}, {1'000, 0, 1}, {1'400, 0, 0}};
  for (const auto& step : steps) {
    EXPECT_EQ(s.tick_at(staged + step.after), step.messages) << step.after;
    EXPECT_EQ(s.own.drain().size(), step.records) << step.after;
  }
}

TEST(CallSchedule, AnOlderStagedKeyCommittedWithAFreshOneIsRecordedFirst) {
  Schedule s;
  EXPECT_EQ(s.own.drain().size(), 1u);
  s.request_at(kStart + 200);
  EXPECT_EQ(s.tick_at(kStart + 1'000), 0u);  // epoch 2 staged for peer 1
  // Leaving after the staging marks another change and leaves the publisher with no subscriber.
  s.publisher.ok(ca::PeerLeft{1});
  (void)s.own.drain();
  // Epoch 2 is due; the change rekeys to 3 and, with nobody bound, commits it too.
  s.tick_at(kStart + 2'000);
  const auto records = s.own.drain();
  // The order is what counts: the reader meets epoch 2 before 3, so the last record it sees is the
  // newest key.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].kind, 1);
  EXPECT_EQ(records[0].epoch, 2u);
  EXPECT_EQ(records[1].kind, 1);
  EXPECT_EQ(records[1].epoch, 3u);
  EXPECT_NE(records[0].key, records[1].key);
}

TEST(CallSchedule, AChangeSoonAfterARekeyWaitsForTheSecond) {
  Schedule s;
  s.request_at(kStart + 300);
  for (std::uint64_t at : {300, 600, 999}) {
    EXPECT_EQ(s.tick_at(kStart + at), 0u) << at;
    // A tick that comes too soon must leave the flag set, or the waiting subscriber would not be
    // given a key.
    EXPECT_TRUE(s.publisher.state().call.call->publisher->exchange.changed);
  }
  EXPECT_EQ(s.tick_at(kStart + 1'000), 0u);
  // Staging consumes the change; the message still waits another 500 ms, until +1,500.
  EXPECT_FALSE(s.publisher.state().call.call->publisher->exchange.changed);
  EXPECT_EQ(s.tick_at(kStart + 1'500), 1u);
}

TEST(CallSchedule, WithoutSubscribersTheFifteenMinuteRekeyCommitsAtOnce) {
  Schedule s;
  EXPECT_EQ(s.own.drain().size(), 1u);
  // 900,000 ms is kRekeyEvery, so one millisecond earlier nothing may happen.
  EXPECT_EQ(s.tick_at(kStart + 899'999), 0u);
  EXPECT_TRUE(s.own.drain().empty());
  // With nobody to hand the key to, staging and commit fall into the same tick: no message, but a
  // record at once.
  EXPECT_EQ(s.tick_at(kStart + 900'000), 0u);
  auto records = s.own.drain();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].epoch, 2u);
  EXPECT_EQ(s.tick_at(kStart + 900'500), 0u);
  EXPECT_TRUE(s.own.drain().empty());  // once
}

TEST(CallRequests, GenerationAndRoleChecks) {
  std::uint64_t now = kStart;
  Worker w(1, &now);
  // Before any call was opened the answer is the stale text; after EndCall at the end of this test
  // it is "no open call".
  EXPECT_EQ(w.error(ca::Publish{1}), "stale call generation");
  // Ending a call that is not open is accepted, even with an unknown generation.
  EXPECT_TRUE(std::holds_alternative<cr::Done>(w.ok(ca::EndCall{}, 77)));
  // The last OpenLink field is true here, and the direct signaling refusals below depend on it;
  // CallFlow passes false and can send direct messages.
  auto opened = std::get<cr::Opened>(w.ok(ca::OpenLink{kCreator, std::string(kHost), true}, 5));
  EXPECT_EQ(opened.verifier, creator_link().host_key);
  EXPECT_EQ(opened.room, stream::derive_stream_keys(counting(0x80)).stream_id);
  // For key messages the second byte selects the path: 5 and 6 meet the direct signaling check, 1
  // needs a local publisher and 2 needs a subscription to the sender. A message too short to have
  // that byte ends at the unknown publisher refusal.
  const std::pair<c::CallAction, std::string> refusals[] = {
      {ca::OpenLink{kCreator, std::string(kHost), false}, "call generation is already in use"},
      {ca::AttachEndpoint{}, "invalid call action"},
      {ca::SendDirect{1, true, Bytes{1}}, "direct signaling disabled"},
      {ca::KeyMessage{1, Bytes{1, 5, 0}}, "direct signaling disabled"},
      {ca::KeyMessage{1, Bytes{1, 6, 0}}, "direct signaling disabled"},
      {ca::KeyMessage{1, Bytes{1, 1, 0}}, "call has no local publisher"},
      {ca::KeyMessage{1, Bytes{1, 2, 0}}, "unknown call publisher"},
      {ca::KeyMessage{1, Bytes{1}}, "unknown call publisher"},
  };
  for (const auto& [action, expected] : refusals) EXPECT_EQ(w.error(action, 5), expected);
  EXPECT_EQ(w.error(ca::Tick{}, 4), "stale call generation");
  // A new generation with a bad link must not disturb the open call: generation 5 still answers
  // below.
  EXPECT_EQ(w.error(ca::OpenLink{"https://calls.example/x", std::string(kHost), false}, 9),
            "malformed link page");

  auto admission = std::get<cr::Admission>(w.ok(ca::Admit{}, 5));
  EXPECT_TRUE(admission.host_proof);
  ASSERT_TRUE(admission.create);
  const stream::Key32 host_key = stream::derive_host_key(counting(0));
  // In the create pair the admission key comes first and the host key second.
  EXPECT_TRUE(
      std::equal(host_key.view().begin(), host_key.view().end(), admission.create->second.begin()));
  const stream::StreamKeys keys = stream::derive_stream_keys(counting(0x80));
  EXPECT_TRUE(std::equal(keys.admit.view().begin(), keys.admit.view().end(),
                         admission.create->first.begin()));

  EXPECT_FALSE(std::get<cr::Send>(w.ok(ca::Subscribe{7}, 5)).data.empty());
  EXPECT_TRUE(std::holds_alternative<cr::Done>(w.ok(ca::Subscribe{7}, 5)));  // nothing again
  // Peer 7 is already subscribed to, so it cannot be the local publisher as well; the check for 8
  // below is the mirror case.
  EXPECT_EQ(w.error(ca::Publish{7}, 5), "invalid call publisher");
  // Peer 7 is known by now, so the message gets as far as parsing and fails there.
  EXPECT_EQ(w.error(ca::KeyMessage{7, Bytes{1, 4, 0}}, 5), "malformed truncated");
  w.ok(ca::Publish{8}, 5);
  EXPECT_EQ(w.error(ca::Publish{9}, 5), "invalid call publisher");
  EXPECT_EQ(w.error(ca::Subscribe{8}, 5), "invalid call subscription");
  // Peers 10 to 56 are 47 subscriptions; with peer 7 that makes 48, which is kMaxSubscriptions.
  for (std::uint64_t peer = 10; peer < 57; ++peer) w.ok(ca::Subscribe{peer}, 5);
  EXPECT_EQ(w.error(ca::Subscribe{57}, 5), "invalid call subscription");  // the 49th
  EXPECT_TRUE(std::holds_alternative<cr::Done>(w.ok(ca::PeerLeft{999}, 5)));

  // A new call replaces the old one; the shared link proves no host secret.
  w.ok(ca::OpenLink{kShared, std::string(kHost), false}, 6);
  EXPECT_EQ(w.error(ca::Tick{}, 5), "stale call generation");
  auto plain = std::get<cr::Admission>(w.ok(ca::Admit{}, 6));
  EXPECT_FALSE(plain.host_proof);
  EXPECT_FALSE(plain.create);
  // A tick is valid in a call that has no publisher yet.
  EXPECT_TRUE(std::holds_alternative<cr::Done>(w.ok(ca::Tick{}, 6)));
  w.ok(ca::EndCall{}, 6);
  EXPECT_EQ(w.error(ca::Tick{}, 6), "no open call");
}

TEST(MediaEndpoint, AttachChecksAndRecordRules) {
  std::uint64_t now = kStart;
  Worker w(1, &now);
  const auto attach = [&](UniqueFd fd, std::uint64_t generation = 1) {
    auto reply = attach_media_endpoint(w.state(), generation, std::move(fd));
    const auto* e = std::get_if<c::reply::Error>(&reply);
    return e ? e->message : "ok";
  };
  auto [a, b] = socket_pair();
  EXPECT_EQ(attach(std::move(b)), "no open call");
  Reader closed_unused{std::move(a)};
  // End of file on our side shows that the worker's end was closed, not leaked.
  EXPECT_TRUE(closed_unused.closed());  // the refused descriptor was closed

  w.ok(ca::OpenLink{kShared, std::string(kHost), false});
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  UniqueFd pipe_read(pipe_fds[0]);
  // A pipe is a valid descriptor but not a socket.
  EXPECT_EQ(attach(UniqueFd(pipe_fds[1])), "invalid call media endpoint");
  auto [c1, c2] = socket_pair();
  EXPECT_EQ(attach(std::move(c2), 2), "stale call media generation");
  auto [d1, d2] = socket_pair();
  EXPECT_EQ(attach(std::move(d2)), "ok");
  Reader reader{std::move(d1)};
  auto [e1, e2] = socket_pair();
  EXPECT_EQ(attach(std::move(e2)), "call media endpoint is already committed");

  // The worker's end no longer reads.
  const std::uint8_t byte = 1;
  // The reading side was shut on attach, so sending towards the worker fails; MSG_NOSIGNAL yields
  // EPIPE instead of a signal that would end the test.
  EXPECT_EQ(::send(reader.fd.get(), &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT), -1);
  EXPECT_EQ(errno, EPIPE);

  // Refers into the worker's state and is valid only while this call is open, so the later blocks
  // fetch it again.
  OpenCall& call = *w.state().call.call;
  ASSERT_TRUE(write_media_epoch_record(call, 1, 2, 3, counting(1), RecordKind::Subscribed));
  const auto got = reader.drain();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].generation, 1u);
  EXPECT_EQ(got[0].peer, 2u);
  EXPECT_EQ(got[0].epoch, 3u);
  EXPECT_EQ(got[0].key[0], 1);

  struct Broken {
    std::uint64_t generation, peer;
    std::uint32_t epoch;
    std::uint8_t key_from;
    RecordKind kind;
  };
  // Each row breaks the rules: generation 0, peer 0, epoch 0 for a live key, then two retirements.
  // counting(0) runs from 0 to 31 and is not an all-zero key; in the last row the epoch is right
  // and only the key is refused.
  const Broken broken[] = {{0, 2, 1, 1, RecordKind::Own},    {1, 0, 1, 1, RecordKind::Own},
                           {1, 2, 0, 1, RecordKind::Own},    {1, 2, 0, 1, RecordKind::Subscribed},
                           {1, 2, 1, 0, RecordKind::Retire}, {1, 2, 0, 1, RecordKind::Retire}};
  // A refused record writes nothing and keeps the endpoint: the next valid record arrives.
  for (const auto& r : broken) {
    auto written =
        write_media_epoch_record(call, r.generation, r.peer, r.epoch, counting(r.key_from), r.kind);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "invalid media epoch record");
    ASSERT_TRUE(call.endpoint);
    ASSERT_TRUE(write_media_epoch_record(call, 1, 2, 4, counting(2), RecordKind::Own));
    bool eof = false;
    const auto next = reader.drain(&eof);
    EXPECT_FALSE(eof);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].epoch, 4u);
    EXPECT_EQ(next[0].key[0], 2);
  }

  // A reader that went away: the write fails and the endpoint is dropped.
  auto [gone, endpoint] = socket_pair();
  // Set directly, bypassing attach; closing the other end before the write makes the send fail at
  // once.
  call.endpoint = std::move(endpoint);
  gone.reset();
  EXPECT_EQ(write_media_epoch_record(call, 1, 2, 3, counting(1), RecordKind::Own).error(),
            "RTC media endpoint closed");
  EXPECT_FALSE(call.endpoint);

  // A reader that stopped reading: the bounded write gives up instead of stalling the worker.
  {
    ASSERT_EQ(w.ok(ca::EndCall{}).index(), c::CallResult(cr::Done{}).index());
    w.ok(ca::OpenLink{kShared, std::string(kHost), false}, 3);
    auto [stalled, passed] = socket_pair();
    // This one must go through attach, which sets the 100 ms write bound. An endpoint assigned
    // directly would block in the write below.
    ASSERT_EQ(attach(std::move(passed), 3), "ok");
    OpenCall& open = *w.state().call.call;
    const Bytes filler(4096, 0);
    // Fills the socket buffer without blocking until no more fits, so that the next record finds
    // no room.
    while (::send(open.endpoint.get(), filler.data(), filler.size(), MSG_DONTWAIT | MSG_NOSIGNAL) >
           0) {
    }
    EXPECT_EQ(write_media_epoch_record(open, 3, 2, 3, counting(1), RecordKind::Own).error(),
              "RTC media endpoint closed");
    EXPECT_FALSE(open.endpoint);
  }

  // A new call closes the endpoint of the old one.
  OpenCall& reopened = *w.state().call.call;
  auto [f1, f2] = socket_pair();
  reopened.endpoint = std::move(f2);
  Reader old{std::move(f1)};
  // No EndCall comes before this; opening generation 4 alone has to release the previous endpoint.
  w.ok(ca::OpenLink{kShared, std::string(kHost), false}, 4);
  EXPECT_TRUE(old.closed());
}

}  // namespace
}  // namespace marvek::crypto_worker::calls
