/*
 * Tests crypto requests against a fake worker session that receives one job over a real channel
 * and answers it as the test chooses. ask_crypto_worker is run to completion and its outcome
 * compared as text. Further tests cover requests that no worker answers and the event posted by
 * the task.
 */
#include "client/native/crypto/requests.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime.hpp"

namespace marvek::client::native {
namespace {

namespace rec = ipc::records::crypto;
using session::ConnectionError;
using session::crypto::CryptoJob;
using session::crypto::CryptoResult;

// Serves the one job a request queues the way `answer` says, on a thread of its own.
struct FakeSession {
  std::function<void(CryptoJob)> answer;
  std::optional<sync::Sender<CryptoJob>> sender;
  std::thread thread;

  // The thread captures this to call answer, so the object must stay where it was built.
  explicit FakeSession(std::function<void(CryptoJob)> how) : answer(std::move(how)) {
    auto [tx, rx] = sync::channel<CryptoJob>(session::crypto::kCryptoJobCapacity);
    sender.emplace(std::move(tx));
    thread = std::thread([this, receiver = std::move(rx)]() mutable {
      auto job = sync::recv_blocking(receiver);
      if (job) answer(std::move(*job));
    });
  }
  // A job must be queued before destruction: sender is still held during the join, so the thread
  // would otherwise keep waiting in recv_blocking.
  ~FakeSession() { thread.join(); }
};

// Shows a reply by its position in the CryptoReply variant, so reordering that variant changes the
// expected texts.
std::string text(const CryptoOutcome& outcome) {
  if (const auto* t = std::get_if<std::string>(&outcome)) return *t;
  return "reply " + std::to_string(std::get<rec::CryptoReply>(outcome).index());
}

TEST(CryptoRequests, OutcomesReachTheDesktopAsReplyOrText) {
  struct Case {
    std::string what;
    std::function<void(CryptoJob)> answer;
    std::string outcome;
  };
  const auto reply = [](CryptoResult r) {
    return [r](CryptoJob job) { (void)std::move(job.reply).send(r); };
  };
  // Every case sends the same recovery key request. A Done reply still passes through, as the
  // reply's kind is not compared with the request. The timeout text has no "worker failed" prefix
  // because a failed exchange keeps its own message.
  const std::vector<Case> cases{
      {"the key", reply(rec::reply::RecoveryKey{"ABCD"}), "reply 2"},
      {"a status answered with another kind", reply(rec::reply::Done{}), "reply 11"},
      {"the worker's refusal", reply(rec::error_reply("out of bounds: server key")),
       "worker failed: out of bounds: server key"},
      {"a failed exchange", reply(fail(ConnectionError::timeout("waiting for the crypto worker"))),
       "timed out while waiting for the crypto worker"},
      {"a slot dropped unanswered", [](CryptoJob) {}, "worker failed: the crypto worker is gone"},
  };
  runtime::Runtime rt;
  for (const Case& c : cases) {
    FakeSession fake(c.answer);
    CryptoRequestInputs inputs{rec::request::PendingRecoveryKey{},
                               {*fake.sender, std::make_shared<std::atomic<std::uint64_t>>(0)},
                               {}};
    EXPECT_EQ(text(rt.block_on(ask_crypto_worker(inputs))), c.outcome) << c.what;
  }
}

TEST(CryptoRequests, CallsAndAnEndedSessionNeverReachAWorker) {
  runtime::Runtime rt;
  auto [sender, receiver] = sync::channel<CryptoJob>(session::crypto::kCryptoJobCapacity);
  auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  CryptoRequestInputs call{rec::request::Call{0, rec::call_action::Tick{}}, {sender, counter}, {}};
  EXPECT_EQ(text(rt.block_on(ask_crypto_worker(call))),
            "worker failed: use the call signaling interface");
  // The call was turned away before the channel was used, although the receiver was still open.
  EXPECT_FALSE(receiver.try_recv()) << "nothing was queued";

  // Closing the receiver makes queueing itself fail, unlike the dropped slot above, where the job
  // had been delivered.
  receiver.reset();
  CryptoRequestInputs status{rec::request::IdentityStatus{}, {sender, counter}, {}};
  EXPECT_EQ(text(rt.block_on(ask_crypto_worker(status))),
            "worker failed: the crypto worker is gone");
}

TEST(CryptoRequests, TheTaskPostsClientEventOne) {
  runtime::Runtime rt;
  auto [events, event_receiver] = connection::make_channel<ClientEvent>(rt.executor(), 4);
  FakeSession fake(
      [](CryptoJob job) { (void)std::move(job.reply).send(rec::reply::RecoveryKey{"KEY"}); });
  auto inputs = std::make_unique<CryptoRequestInputs>(
      CryptoRequestInputs{rec::request::PendingRecoveryKey{},
                          {*fake.sender, std::make_shared<std::atomic<std::uint64_t>>(0)},
                          std::move(events)});
  // Returns once the event has been sent, so the receive below does not need to wait.
  rt.block_on(crypto_request_task(std::move(inputs)));
  std::optional<ClientEvent> event = event_receiver.try_receive();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->kind, 1);
  ASSERT_TRUE(event->record && event->record->crypto);
  const auto& answer = std::get<rec::CryptoReply>(*event->record->crypto);
  EXPECT_EQ(std::get<rec::reply::RecoveryKey>(answer).key, "KEY");
}

}  // namespace
}  // namespace marvek::client::native
