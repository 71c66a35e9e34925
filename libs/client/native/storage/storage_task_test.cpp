// The runtime's storage task and the client handle's history requests: the older storage
// requests turned into supervisor commands, the queue's bound, and a runtime whose worker cannot
// start.

// GCC 12 takes the frames of awaited coroutines for mismatched new/delete pairs.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client/native/handle.hpp"
#include "client/native/runtime.hpp"
#include "sandbox/host.hpp"
#include "support/temp_dir.hpp"

namespace marvek::client::native {
namespace {

using namespace std::chrono_literals;

// Builds a payload of nonce bytes 1, 2, 3 and so on, followed by the number in eight bytes. The
// nonce length is free so that tests can make payloads of the wrong size.
StorageRequest acknowledgement(std::uint8_t kind, std::size_t nonce_bytes, std::uint64_t seq) {
  StorageRequest request;
  request.kind = kind;
  for (std::size_t i = 0; i < nonce_bytes; ++i) {
    request.payload.push_back(static_cast<std::uint8_t>(i + 1));
  }
  // Highest byte first: 300 becomes six zero bytes, then 1 and 44.
  for (int shift = 56; shift >= 0; shift -= 8) {
    request.payload.push_back(static_cast<std::uint8_t>(seq >> shift));
  }
  return request;
}

TEST(StorageTask, AcknowledgementRequestsBecomeCommands) {
  const auto ack = acknowledgement_from(acknowledgement(7, 16, 300));
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->seq, 300);
  EXPECT_EQ(ack->nonce[0], 1);
  EXPECT_EQ(ack->nonce[15], 16);
  // The largest signed 64-bit value is still accepted; one more, in the refused list, is not.
  const auto largest = acknowledgement_from(acknowledgement(7, 16, 0x7FFF'FFFF'FFFF'FFFF));
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->seq, 0x7FFF'FFFF'FFFF'FFFF);

  struct Refused {
    const char* why;
    StorageRequest request;
  };
  // A good payload has 16 + 8 = 24 bytes. The cases with 15 and 17 nonce bytes give 23 and 25, one
  // off on either side.
  const std::vector<Refused> refused = {
      {"another kind", acknowledgement(6, 16, 300)},
      {"short nonce", acknowledgement(7, 15, 300)},
      {"long payload", acknowledgement(7, 17, 300)},
      {"beyond i64", acknowledgement(7, 16, 0x8000'0000'0000'0000)},
      {"empty",
       [] {
         StorageRequest request;
         // The kind is the accepted one, so the missing payload alone must cause the refusal.
         request.kind = 7;
         request.server_id = "s";
         request.generation = 1;
         return request;
       }()},
  };
  for (const auto& c : refused) EXPECT_FALSE(acknowledgement_from(c.request)) << c.why;
}

// Holds the supervisor's queue unread until the runtime ends the task.
boost::asio::awaitable<void> holding_storage_task(std::unique_ptr<StorageInputs> inputs) {
  // A timer set to the end of time does not fire by itself, so the wait ends only when it is
  // cancelled. as_tuple returns that error as a value instead of throwing it. Until then the
  // coroutine's frame owns the inputs, so the queue stays open but is not read.
  boost::asio::steady_timer never(co_await boost::asio::this_coro::executor,
                                  boost::asio::steady_timer::time_point::max());
  (void)co_await never.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  (void)inputs;
}

TEST(StorageTask, HandleRequestsNeverWaitAndAreRefusedWhenTheQueueIsFull) {
  runtime::Runtime rt;
  NativeHooks hooks;
  hooks.storage_task = holding_storage_task;
  auto [client, events] = start_native_client(rt, session::layout::Profile{}, Settings{}, hooks);
  const ClientHandle handle(client);
  // With no reader, exactly kCommandCapacity requests fit, and every one of them must be accepted
  // at once.
  for (std::size_t i = 0; i < storage::kCommandCapacity; ++i) {
    ASSERT_TRUE(handle.load_history_page(storage::LoadPage{})) << i;
  }
  const auto page = handle.load_history_page(storage::LoadPage{});
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error(), "History is busy; try again shortly.");
  // Searches share the queue with pages, so the pages alone are enough to have a search refused.
  const auto search = handle.search_local_history(storage::SearchHistory{});
  ASSERT_FALSE(search);
  EXPECT_EQ(search.error(), "History is busy; try again shortly.");
}

// Runs the real storage task against a host whose PATH holds a single helper, so that each attempt
// to start a worker fails in the same way. Tests send commands through the client and read the
// resulting history events one by one, in order.
class WithoutSandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    // prlimit is there, bwrap is not.
    std::filesystem::create_symlink("/usr/bin/prlimit", tools_.path() / "prlimit");
    host_.set_env("PATH", tools_.path().string());
    NativeHooks hooks;
    // Only the host is replaced, and it has to be set before the inputs are moved into the task.
    hooks.storage_task = [this](std::unique_ptr<StorageInputs> inputs) {
      inputs->options.host = &host_;
      return run_storage_task(std::move(inputs));
    };
    session::layout::Profile profile;
    profile.history = history_.path();
    auto [client, events] = start_native_client(rt_, profile, Settings{}, std::move(hooks));
    client_ = std::move(client);
    events_ = std::move(events);
  }

  // Waits for one event, at most ten seconds, so that a missing one fails the test instead of
  // hanging it. ASSERT cannot be used in a function that returns a value, so after a failed check
  // an empty notice is returned and nothing absent is dereferenced.
  storage::HistoryEvent next() {
    auto event = rt_.block_on(runtime::with_deadline(events_.receive(), 10s));
    EXPECT_TRUE(event && *event && (*event)->history) << "no history event";
    if (!event || !*event || !(*event)->history) return storage::HistoryNotice{};
    EXPECT_EQ((*event)->kind, storage::kHistoryEventKind);
    return *(*event)->history;
  }
  std::string notice() {
    // The event is kept in a local because get_if points into it.
    const auto event = next();
    const auto* held = std::get_if<storage::HistoryNotice>(&event);
    EXPECT_NE(held, nullptr) << "event kind " << event.index();
    return held ? held->text : std::string();
  }

  // The order matters: members are destroyed last to first, so the events, client and runtime go
  // before host_, which the storage task holds by pointer, and before the folders.
  testing::TempDir tools_;
  testing::TempDir history_;
  sandbox::OverlayHost host_;
  runtime::Runtime rt_;
  std::shared_ptr<ClientRuntime> client_;
  EventReceiver events_;
};

// Commands are handled one at a time, so the events come in a fixed order: first the failed start,
// which each command tries again, then whatever the command itself reports.
TEST_F(WithoutSandbox, EveryCommandReportsTheStartFailureAndMessagesStillReachTheDesktop) {
  const ClientHandle handle(client_);
  const std::string start_failure = "worker failed: required sandbox helper bwrap is unavailable";

  ASSERT_TRUE(handle.load_history_page(storage::LoadPage{}));
  EXPECT_EQ(notice(), start_failure);
  // The second notice comes from the page load itself, which finds no worker; no page follows.
  EXPECT_EQ(notice(), "worker failed: Local history is unavailable.");

  ASSERT_TRUE(handle.search_local_history(storage::SearchHistory{{}, {"srv"}, {}, "x", 5}));
  EXPECT_EQ(notice(), start_failure);
  // A search without a worker answers with a result instead of a second notice: the error text
  // takes the place of the page, and token 5 tells the asker which search it was.
  const auto results = next();
  const auto* found = std::get_if<storage::LocalSearchResults>(&results);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->token, 5U);
  EXPECT_EQ(std::get<std::string>(found->result), "worker failed: Local history is unavailable.");

  // An acknowledgement from a server's driver reaches the supervisor as a command: it starts
  // (and fails to start) a worker too, and then a message carries nothing of it.
  ASSERT_TRUE(handle.send_storage_request(acknowledgement(7, 16, 41)));
  // This is the command's only event: its nonce matches no stored message, so the number 41 is
  // just kept for later.
  EXPECT_EQ(notice(), start_failure);

  // The record has sequence number 9 and no nonce, so the kept 41 cannot be matched to it.
  storage::ChatRecord record{"srv",
                             "bob",
                             1,
                             storage::ChannelTarget{3},
                             9,
                             std::nullopt,
                             ipc::records::kMarkdownBody,
                             false,
                             false,
                             "server-1",
                             2,
                             nullptr};
  // Goes straight into the command queue, with no handle request in between.
  ASSERT_TRUE(client_->storage_commands.try_send(storage::StoreMessage{"hi", record}));
  EXPECT_EQ(notice(), start_failure);
  // Without a worker the store is skipped without a notice of its own, so the message is the very
  // next event.
  const auto forwarded = next();
  const auto* message = std::get_if<storage::ConversationMessage>(&forwarded);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->storage_key, "3");
  // Nothing was stored, so there is no local id; the reference is the server's number from the
  // record.
  EXPECT_EQ(message->reference, 9);
}

}  // namespace
}  // namespace marvek::client::native
