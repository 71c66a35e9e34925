// The crypto worker program following a server's key-transparency log with real signed heads:
// opening, audits, gossip, the newest head across a restart, forgetting the server, and the own
// labels checked with real history proofs.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

#include "build_paths.hpp"
#include "crypto/test_vectors.hpp"
#include "crypto_requests.hpp"
#include "kt/codec/messages.hpp"
#include "kt/testing/vectors.hpp"
#include "support/kt_directory.hpp"
#include "support/temp_dir.hpp"
#include "worker_process.hpp"

namespace marvek {
namespace {

using namespace marvek::testing;
namespace c = ipc::records::crypto;
namespace sc = c::server_check;

const Bytes& vector(const std::string& kind, const std::string& name) {
  return kt::testing::vectors().get(kind, name);
}

c::CryptoReply check(c::ServerCheck outcome) {
  return c::CryptoReply(c::reply::ServerCheckReply{std::move(outcome)});
}

std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// The committed heads were signed long ago, and the worker takes an unwitnessed head only while
// it is at most 25 hours old: they are signed again by their log's key (seed `tag`, the seed the
// vector script used), issued a minute ago plus a second per epoch so that time runs forward.
kt::SignedHead signed_now(kt::SignedHead head, int tag, std::int64_t shift_ms = 0) {
  head.issued_at_ms =
      static_cast<std::uint64_t>(static_cast<std::int64_t>(now_ms()) - 60'000 + shift_ms) +
      head.epoch * 1000;
  return test::kt_directory::Directory(tag).sign(std::move(head));
}

Bytes fresh(const Bytes& head, int tag, std::int64_t shift_ms = 0) {
  return kt::codec::encode_signed_head(
      signed_now(kt::codec::decode_signed_head(head).value(), tag, shift_ms));
}

Bytes envelope(const Bytes& head) {
  return kt::codec::encode_head_envelope(kt::codec::decode_signed_head(head).value());
}

// A label proof message whose head is signed again, as `fresh`.
Bytes fresh_proof(const Bytes& proof, int tag) {
  auto message = kt::codec::decode_label_proof(proof).value();
  message.head = signed_now(std::move(message.head), tag);
  return kt::codec::encode_label_proof_message(message, kt::codec::MessageType::HistoryProof)
      .value();
}

// The text of a VerificationFailed reply, for failures whose numbers depend on the clock.
std::string failed_text(const std::optional<Bytes>& frame) {
  if (!frame || frame->size() < 4) return "no reply";
  auto decoded = ipc::framing::decode_frame<c::CryptoReply>(ByteView(*frame).subspan(4));
  if (!decoded) return "undecodable reply";
  const auto* reply = std::get_if<c::reply::ServerCheckReply>(&decoded->message);
  if (reply == nullptr) return "another reply";
  const auto* failed = std::get_if<sc::VerificationFailed>(&reply->outcome);
  return failed != nullptr ? failed->text : "another outcome";
}

// The signing seeds of tools/vectors/kt_heads.txt's main log and of kt_directory.txt's log.
constexpr int kHeadsLog = 1;
constexpr int kDirectoryLog = 40;

c::CryptoRequest open_request(Bytes head = fresh(vector("head", "e3"), kHeadsLog)) {
  c::request::OpenServer open;
  open.server_key = "server";
  open.server_label = "Server";
  open.descriptor = vector("descriptor", "main");
  open.account_id = Bytes(16, 0xa1);
  open.head = std::move(head);
  open.settings.max_age_hours = 24;
  return open;
}

std::map<std::string, Bytes> directory_vectors() {
  std::map<std::string, Bytes> directory;
  const auto file =
      crypto::testing::read_vector_file(std::string(MARVEK_VECTOR_DIR) + "/kt_directory.txt");
  EXPECT_TRUE(file);
  if (!file) return directory;
  for (const auto& r : *file)
    directory[r.at(0) + " " + r.at(1)] = *crypto::testing::from_hex(r.at(2));
  return directory;
}

TEST(CryptoWorkerLog, SignedHeadsAreCheckedStoredAndPassedOn) {
  TempDir dir;
  const c::CryptoReply verified3 = check(sc::HeadVerified{3, c::witness_status::WitnessingOff{}});
  const Bytes e3 = fresh(vector("head", "e3"), kHeadsLog);
  {
    WorkerProcess worker({kWorker, "--data", dir.path()}, Input::Pipe);
    ASSERT_TRUE(worker.started());
    ASSERT_TRUE(worker.send(request_frame(1, open_request(e3))));
    EXPECT_EQ(worker.read_frame(), reply_frame(1, verified3));

    // A known head needs no proof; a newer one needs an audit response that decodes.
    ASSERT_TRUE(worker.send(request_frame(2, c::request::Audit{"server", e3, {1}})));
    EXPECT_EQ(worker.read_frame(), reply_frame(2, verified3));
    ASSERT_TRUE(worker.send(
        request_frame(3, c::request::Audit{"server", fresh(vector("head", "e5"), kHeadsLog), {}})));
    EXPECT_EQ(worker.read_frame(),
              reply_frame(3, check(sc::VerificationFailed{
                                 "malformed key-transparency message: the input ends inside "
                                 "`version`"})));

    // Gossip of a head from another log is dropped.
    const auto other = kt::codec::decode_signed_head(vector("head", "other-e5"));
    ASSERT_TRUE(other);
    ASSERT_TRUE(worker.send(request_frame(
        4, c::request::GossipedHead{"server", kt::codec::encode_head_envelope(*other)})));
    const auto main = kt::codec::decode_log_descriptor(vector("descriptor", "main"));
    ASSERT_TRUE(main);
    const std::string wrong_log =
        kt::KtError::wrong_log(kt::codec::log_id(*main), other->log_id).message();
    EXPECT_EQ(worker.read_frame(), reply_frame(4, c::reply::GossipResult{"dropped: " + wrong_log}));
    EXPECT_EQ(worker.finish().status, 0);
  }
  {
    // The head outlived the process and is passed on as a head envelope; a second root for
    // epoch 3 is the server's misbehaviour.
    WorkerProcess worker({kWorker, "--data", dir.path()}, Input::Pipe);
    ASSERT_TRUE(worker.send(request_frame(1, c::request::NewestHead{"server", {}, {}})));
    EXPECT_EQ(worker.read_frame(), reply_frame(1, c::reply::Head{envelope(e3)}));

    const auto fork = kt::codec::decode_signed_head(vector("head", "fork-e3"));
    ASSERT_TRUE(fork);
    ASSERT_TRUE(worker.send(request_frame(
        2, c::request::GossipedHead{"server", kt::codec::encode_head_envelope(*fork)})));
    const std::string text = "the server signed two different roots for epoch 3";
    EXPECT_EQ(worker.read_frame(), reply_frame(2, c::reply::GossipResult{"misbehaviour: " + text}));

    ASSERT_TRUE(worker.send(request_frame(3, c::request::IdentityStatus{})));
    c::reply::Status status;
    status.alarms = {{"server", "Server", text}};
    EXPECT_EQ(worker.read_frame(), reply_frame(3, status));

    ASSERT_TRUE(worker.send(request_frame(4, c::request::ForgetServer{"server"})));
    EXPECT_EQ(worker.read_frame(), reply_frame(4, c::reply::Done{}));
    ASSERT_TRUE(worker.send(request_frame(5, c::request::NewestHead{"server", {}, {}})));
    EXPECT_EQ(
        worker.read_frame(),
        reply_frame(5, c::error_reply("not connected to this server's key-transparency log")));
    EXPECT_EQ(worker.finish().status, 0);
  }
}

// The key directory of tools/vectors/kt_directory.txt: a real append-only proof moves the log
// on; one for other epochs is the server's misbehaviour.
TEST(CryptoWorkerLog, AuditsCheckAppendOnlyProofs) {
  auto directory = directory_vectors();
  auto head = [&](int epoch) {
    return fresh(directory.at("head " + std::to_string(epoch)), kDirectoryLog);
  };

  TempDir dir;
  WorkerProcess worker({kWorker, "--data", dir.path()}, Input::Pipe);
  ASSERT_TRUE(worker.started());
  c::CryptoRequest open = open_request(head(4));
  std::get<c::request::OpenServer>(open).descriptor = directory.at("descriptor main");
  ASSERT_TRUE(worker.send(request_frame(1, open)));
  EXPECT_EQ(worker.read_frame(),
            reply_frame(1, check(sc::HeadVerified{4, c::witness_status::WitnessingOff{}})));

  ASSERT_TRUE(worker.send(
      request_frame(2, c::request::Audit{"server", head(5), directory.at("audit 4-5")})));
  EXPECT_EQ(worker.read_frame(),
            reply_frame(2, check(sc::HeadVerified{5, c::witness_status::WitnessingOff{}})));

  ASSERT_TRUE(worker.send(
      request_frame(3, c::request::Audit{"server", head(10), directory.at("audit 0-10")})));
  EXPECT_EQ(worker.read_frame(),
            reply_frame(3, check(sc::MisbehaviourFound{
                               "the server cannot prove that epoch 10 extends epoch 5: the "
                               "response covers other epochs"})));
  EXPECT_EQ(worker.finish().status, 0);
}

// A head beyond the stored ones waits for its audit; one below them, one too old and one from
// the future are refused; a server without heads takes a passed-on head as consistent.
TEST(CryptoWorkerLog, HeadsWaitForTheirAuditAndNeverGoBack) {
  auto directory = directory_vectors();
  std::map<int, Bytes> heads;
  for (int epoch : {3, 4, 5, 10}) {
    heads[epoch] = fresh(directory.at("head " + std::to_string(epoch)), kDirectoryLog);
  }
  auto open = [&](Bytes head, std::string key = "server") {
    c::CryptoRequest request = open_request(std::move(head));
    auto& fields = std::get<c::request::OpenServer>(request);
    fields.descriptor = directory.at("descriptor main");
    fields.server_key = std::move(key);
    return request;
  };
  auto audit = [](Bytes head, Bytes proof) {
    return c::CryptoRequest(c::request::Audit{"server", std::move(head), std::move(proof)});
  };
  auto rollback = [](std::uint64_t newest, std::uint64_t shown) {
    return check(sc::VerificationFailed{kt::KtError::epoch_rollback(newest, shown).message()});
  };
  const c::CryptoReply verified4 = check(sc::HeadVerified{4, c::witness_status::WitnessingOff{}});

  TempDir dir;
  WorkerProcess worker({kWorker, "--data", dir.path()}, Input::Pipe);
  ASSERT_TRUE(worker.started());
  struct Step {
    c::CryptoRequest request;
    c::CryptoReply reply;
  };
  const Step steps[] = {
      {open(heads[4]), verified4},
      {open(heads[10]), check(sc::AuditNeeded{4, 10})},
      {c::request::NewestHead{"server", {}, {}}, c::reply::Head{envelope(heads[4])}},
      {audit(heads[5], directory.at("audit 4-5")), check(sc::AuditNeeded{5, 10})},
      {open(heads[3]), rollback(5, 3)},
      {open(heads[4]), rollback(5, 4)},
      {audit(heads[4], {}), rollback(5, 4)},
  };
  std::uint64_t id = 0;
  for (const auto& step : steps) {
    ++id;
    ASSERT_TRUE(worker.send(request_frame(id, step.request)));
    EXPECT_EQ(worker.read_frame(), reply_frame(id, step.reply)) << "step " << id;
  }

  // Unwitnessed heads are judged by their age: the committed one is months old, the other was
  // signed two hours ahead of the clock.
  ASSERT_TRUE(worker.send(request_frame(++id, open(directory.at("head 5")))));
  const std::string stale = failed_text(worker.read_frame());
  EXPECT_TRUE(stale.starts_with("the head is ") && stale.ends_with(" ms old")) << stale;
  ASSERT_TRUE(worker.send(
      request_frame(++id, open(fresh(directory.at("head 5"), kDirectoryLog, 7'200'000)))));
  const std::string ahead = failed_text(worker.read_frame());
  EXPECT_TRUE(ahead.starts_with("the head was signed ") && ahead.ends_with(" ms in the future"))
      << ahead;

  // A server whose only head was refused holds none; a head passed on for it is consistent.
  ASSERT_TRUE(worker.send(request_frame(++id, open(directory.at("head 4"), "empty"))));
  EXPECT_TRUE(failed_text(worker.read_frame()).ends_with(" ms old"));
  ASSERT_TRUE(
      worker.send(request_frame(++id, c::request::GossipedHead{"empty", envelope(heads[4])})));
  EXPECT_EQ(worker.read_frame(), reply_frame(id, c::reply::GossipResult{"consistent"}));
  ASSERT_TRUE(worker.send(request_frame(++id, c::request::NewestHead{"empty", {}, {}})));
  EXPECT_EQ(worker.read_frame(), reply_frame(id, c::reply::Head{envelope(heads[4])}));
  EXPECT_EQ(worker.finish().status, 0);
}

// The directory's account label "bob" (versions at epochs 1 and 6) and registration number 7
// (three versions by epoch 10), monitored as this user's own labels with real history proofs.
// This device published none of bob's values, so nothing in his history is held against the
// server: there is no version to start the check from.
TEST(CryptoWorkerLog, OwnLabelsAreCheckedWithRealHistoryProofs) {
  auto directory = directory_vectors();
  const auto bob = test::kt_directory::seed_bytes(50);

  TempDir dir;
  WorkerProcess worker({kWorker, "--data", dir.path()}, Input::Pipe);
  ASSERT_TRUE(worker.started());
  auto open_at = [&](int epoch) {
    c::CryptoRequest open =
        open_request(fresh(directory.at("head " + std::to_string(epoch)), kDirectoryLog));
    auto& request = std::get<c::request::OpenServer>(open);
    request.descriptor = directory.at("descriptor main");
    request.account_id = Bytes(bob.begin(), bob.begin() + 16);
    request.registration = c::Registration{7, "bob"};
    return open;
  };
  ASSERT_TRUE(worker.send(request_frame(1, open_at(7))));
  EXPECT_EQ(worker.read_frame(),
            reply_frame(1, check(sc::HeadVerified{7, c::witness_status::WitnessingOff{}})));

  namespace own = c::own_label_check;
  auto own_label = [](c::OwnLabelCheck outcome) {
    return c::CryptoReply(c::reply::OwnLabel{std::move(outcome)});
  };
  const Bytes bob7 = fresh_proof(directory.at("history bob-7"), kDirectoryLog);
  const Bytes reg10 = fresh_proof(directory.at("history reg7-10"), kDirectoryLog);
  ASSERT_TRUE(worker.send(request_frame(2, c::request::MonitorOwnAccount{"server", bob7, {}})));
  EXPECT_EQ(worker.read_frame(), reply_frame(2, own_label(own::OwnLabelConsistent{2, false})));

  // Another label's history proves nothing against the server.
  ASSERT_TRUE(worker.send(request_frame(
      3, c::request::MonitorOwnAccount{"server", directory.at("history alice-10"), {}})));
  EXPECT_EQ(
      worker.read_frame(),
      reply_frame(3, own_label(own::OwnLabelUnverified{kt::KtError::wrong_label().message()})));

  // A history under a head beyond the stored ones waits for the audit, as an opening does.
  ASSERT_TRUE(worker.send(request_frame(4, c::request::MonitorOwnName{"server", {}, reg10, {}})));
  EXPECT_EQ(worker.read_frame(), reply_frame(4, c::reply::AuditRange{7, 10}));

  ASSERT_TRUE(worker.send(request_frame(5, c::request::ForgetServer{"server"})));
  EXPECT_EQ(worker.read_frame(), reply_frame(5, c::reply::Done{}));
  ASSERT_TRUE(worker.send(request_frame(6, open_at(10))));
  EXPECT_EQ(worker.read_frame(),
            reply_frame(6, check(sc::HeadVerified{10, c::witness_status::WitnessingOff{}})));
  ASSERT_TRUE(worker.send(request_frame(7, c::request::MonitorOwnName{"server", {}, reg10, {}})));
  EXPECT_EQ(worker.read_frame(), reply_frame(7, own_label(own::OwnLabelConsistent{3, false})));
  EXPECT_EQ(worker.finish().status, 0);
}

}  // namespace
}  // namespace marvek
