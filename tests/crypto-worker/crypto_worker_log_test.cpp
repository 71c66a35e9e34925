// The crypto worker program following a server's key-transparency log with real signed heads:
// opening, audits, gossip, the newest head across a restart, forgetting the server, and the own
// labels checked with real history proofs.
#include <gtest/gtest.h>

#include <map>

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

c::CryptoRequest open_request() {
  c::request::OpenServer open;
  open.server_key = "server";
  open.server_label = "Server";
  open.descriptor = vector("descriptor", "main");
  open.account_id = Bytes(16, 0xa1);
  open.head = vector("head", "e3");
  open.settings.max_age_hours = 24;
  return open;
}

TEST(CryptoWorkerLog, SignedHeadsAreCheckedStoredAndPassedOn) {
  TempDir dir;
  const c::CryptoReply verified3 = check(sc::HeadVerified{3, c::witness_status::WitnessingOff{}});
  {
    WorkerProcess worker({kWorker, "--data", dir.path()}, Input::Pipe);
    ASSERT_TRUE(worker.started());
    ASSERT_TRUE(worker.send(request_frame(1, open_request())));
    EXPECT_EQ(worker.read_frame(), reply_frame(1, verified3));

    // A known head needs no proof; a newer one needs an audit response that decodes.
    ASSERT_TRUE(
        worker.send(request_frame(2, c::request::Audit{"server", vector("head", "e3"), {1}})));
    EXPECT_EQ(worker.read_frame(), reply_frame(2, verified3));
    ASSERT_TRUE(
        worker.send(request_frame(3, c::request::Audit{"server", vector("head", "e5"), {}})));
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
    // The head outlived the process; a second root for epoch 3 is the server's misbehaviour.
    WorkerProcess worker({kWorker, "--data", dir.path()}, Input::Pipe);
    ASSERT_TRUE(worker.send(request_frame(1, c::request::NewestHead{"server", {}, {}})));
    EXPECT_EQ(worker.read_frame(), reply_frame(1, c::reply::Head{vector("head", "e3")}));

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
  std::map<std::string, Bytes> directory;
  const auto file =
      crypto::testing::read_vector_file(std::string(MARVEK_VECTOR_DIR) + "/kt_directory.txt");
  ASSERT_TRUE(file);
  for (const auto& r : *file)
    directory[r.at(0) + " " + r.at(1)] = *crypto::testing::from_hex(r.at(2));

  TempDir dir;
  WorkerProcess worker({kWorker, "--data", dir.path()}, Input::Pipe);
  ASSERT_TRUE(worker.started());
  c::CryptoRequest open = open_request();
  std::get<c::request::OpenServer>(open).descriptor = directory.at("descriptor main");
  std::get<c::request::OpenServer>(open).head = directory.at("head 4");
  ASSERT_TRUE(worker.send(request_frame(1, open)));
  EXPECT_EQ(worker.read_frame(),
            reply_frame(1, check(sc::HeadVerified{4, c::witness_status::WitnessingOff{}})));

  ASSERT_TRUE(worker.send(request_frame(
      2, c::request::Audit{"server", directory.at("head 5"), directory.at("audit 4-5")})));
  EXPECT_EQ(worker.read_frame(),
            reply_frame(2, check(sc::HeadVerified{5, c::witness_status::WitnessingOff{}})));

  ASSERT_TRUE(worker.send(request_frame(
      3, c::request::Audit{"server", directory.at("head 10"), directory.at("audit 0-10")})));
  EXPECT_EQ(worker.read_frame(),
            reply_frame(3, check(sc::MisbehaviourFound{
                               "the server cannot prove that epoch 10 extends epoch 5: the "
                               "response covers other epochs"})));
  EXPECT_EQ(worker.finish().status, 0);
}

// The directory's account label "bob" (two versions by epoch 7) and registration number 7 (three
// versions by epoch 10), monitored as this user's own labels. Their values are not this device's,
// so the log is consistent but shows none of its bindings.
TEST(CryptoWorkerLog, OwnLabelsAreCheckedWithRealHistoryProofs) {
  std::map<std::string, Bytes> directory;
  const auto file =
      crypto::testing::read_vector_file(std::string(MARVEK_VECTOR_DIR) + "/kt_directory.txt");
  ASSERT_TRUE(file);
  for (const auto& r : *file)
    directory[r.at(0) + " " + r.at(1)] = *crypto::testing::from_hex(r.at(2));
  const auto bob = test::kt_directory::seed_bytes(50);

  TempDir dir;
  WorkerProcess worker({kWorker, "--data", dir.path()}, Input::Pipe);
  ASSERT_TRUE(worker.started());
  c::CryptoRequest open = open_request();
  auto& request = std::get<c::request::OpenServer>(open);
  request.descriptor = directory.at("descriptor main");
  request.head = directory.at("head 10");
  request.account_id = Bytes(bob.begin(), bob.begin() + 16);
  request.registration = c::Registration{7, "bob"};
  ASSERT_TRUE(worker.send(request_frame(1, open)));
  EXPECT_EQ(worker.read_frame(),
            reply_frame(1, check(sc::HeadVerified{10, c::witness_status::WitnessingOff{}})));

  namespace own = c::own_label_check;
  auto own_label = [](c::OwnLabelCheck outcome) {
    return c::CryptoReply(c::reply::OwnLabel{std::move(outcome)});
  };
  ASSERT_TRUE(worker.send(request_frame(
      2, c::request::MonitorOwnAccount{"server", directory.at("history bob-7"), {}})));
  EXPECT_EQ(worker.read_frame(), reply_frame(2, own_label(own::OwnLabelConsistent{2, false})));
  ASSERT_TRUE(worker.send(request_frame(
      3, c::request::MonitorOwnName{"server", {}, directory.at("history reg7-10"), {}})));
  EXPECT_EQ(worker.read_frame(), reply_frame(3, own_label(own::OwnLabelConsistent{3, false})));

  // Another label's history proves nothing against the server.
  ASSERT_TRUE(worker.send(request_frame(
      4, c::request::MonitorOwnAccount{"server", directory.at("history alice-10"), {}})));
  EXPECT_EQ(
      worker.read_frame(),
      reply_frame(4, own_label(own::OwnLabelUnverified{kt::KtError::wrong_label().message()})));
  EXPECT_EQ(worker.finish().status, 0);
}

}  // namespace
}  // namespace marvek
