/*
 * Runs the history operations against a real client whose server and storage tasks are replaced by
 * recording hooks. A call goes through authorization, the registry and the coordinator, and the
 * tests then look at both ends: the coordinator's pending maps and the commands or storage
 * requests the hooks received. Further tests cover full channels, scoped actions, reconnects
 * racing with requests, and the same calls made through the handle. Recorded data is filled in by
 * other threads, so it is read under the mutex of the observed state, after waiting for it to
 * arrive.
 */
#include "client/native/history/requests.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "client/native/delivery.hpp"
#include "client/native/handle.hpp"
#include "client/native/scope/action_scope.hpp"
#include "client/native/test_support.hpp"

namespace marvek::client::native {
namespace {

namespace cmd = session::connection::command;
namespace proto = session::proto;
using Kind = HistoryPosition::Kind;
using testing::eventually;

HistoryKey key(std::uint8_t first) {
  HistoryKey k{};
  k[0] = first;
  return k;
}

// Starting is left to each test instead of SetUp, because some must change the observed settings
// before the client exists.
class HistoryRequests : public ::testing::Test {
 protected:
  void start() {
    auto [client, receiver] = start_native_client(rt_, session::layout::Profile{}, Settings{},
                                                  testing::recording_hooks(observed_));
    client_ = std::move(client);
    events_ = std::move(receiver);
  }
  void TearDown() override {
    client_.reset();
    // Dropping the client has to end its server tasks. Waiting for the count to reach zero makes a
    // leaked task fail the test that caused it.
    EXPECT_TRUE(eventually([&] { return observed_->server_tasks_alive.load() == 0; }));
  }
  // Returns the generation of the new connection, which tests compare with owners and sessions.
  // Connecting the same id again replaces the connection and raises the generation by one.
  std::uint64_t connect(const std::string& id) {
    return *connect_server(*client_, testing::server(id), std::nullopt, false);
  }
  std::string page(const std::string& server, HistoryPosition position = {Kind::After, 4},
                   std::uint64_t epoch = 0) {
    PageContext context;
    context.recovery_counter = epoch;
    auto sent = request_history_page(*client_, server, key(1), context, position);
    // Success and failure both become text, so one comparison checks the outcome and the exact
    // message.
    return sent ? std::string("sent") : sent.error().message();
  }
  // Without content this sends a deletion. The sequence is 9 in both forms.
  std::string edit(const std::string& server, std::optional<std::string> content,
                   std::optional<std::uint64_t> epoch = std::nullopt) {
    auto sent = request_history(*client_, HistoryRequest{server, key(1), content, 9, epoch});
    return sent ? std::string("sent") : sent.error().message();
  }
  std::vector<SessionCommand> commands(std::size_t count) {
    // Commands reach the recorder asynchronously, so this waits for at least count of them. It
    // then returns copies of all recorded so far, in order of arrival, and the caller can inspect
    // them without the lock.
    EXPECT_TRUE(eventually([&] {
      std::lock_guard lock(observed_->mutex);
      return observed_->commands.size() >= count;
    }));
    std::lock_guard lock(observed_->mutex);
    std::vector<SessionCommand> copy;
    for (const auto& c : observed_->commands) copy.push_back(clone_command(c));
    return copy;
  }

  // Declared first and so destroyed last: the client is started on this runtime and must not
  // outlive it.
  runtime::Runtime rt_;
  std::shared_ptr<testing::Observed> observed_ = std::make_shared<testing::Observed>();
  std::shared_ptr<ClientRuntime> client_;
  EventReceiver events_;
};

TEST_F(HistoryRequests, PagesEditsAndDeletionsGoOutAndWaitForTheirAnswers) {
  start();
  EXPECT_EQ(page("s"), "Server is not connected.");
  EXPECT_EQ(edit("s", "new"), "Server is not connected.");
  // The failed calls stop before registration, because without an entry there is no generation to
  // register under.
  EXPECT_TRUE(client_->history->pending_pages().empty());
  EXPECT_TRUE(client_->history->pending_requests().empty());

  const auto gen = connect("s");
  ASSERT_EQ(page("s", {Kind::After, 4}), "sent");
  ASSERT_EQ(page("s", {Kind::Before, -3}), "sent");
  ASSERT_EQ(page("s", {Kind::Latest, 8}), "sent");
  ASSERT_EQ(edit("s", "new"), "sent");
  ASSERT_EQ(edit("s", std::nullopt), "sent");

  const auto pages = client_->history->pending_pages();
  ASSERT_EQ(pages.size(), 3U);
  // The map is ordered by id and ids grow with each request, so its first element belongs to the
  // first page sent.
  const auto& [first_id, first] = *pages.begin();
  EXPECT_EQ(first.owner, (HistoryOwner{"s", gen}));
  EXPECT_EQ(first.position, (HistoryPosition{Kind::After, 4}));
  const auto requests = client_->history->pending_requests();
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_GT(requests.begin()->first, pages.rbegin()->first);  // one counter for both

  const auto sent = commands(5);
  const auto request = [&](std::size_t i) {
    return std::get<cmd::ExtensionRequest>(sent[i].value).request;
  };
  // The form key(1) takes in a command: sixteen bytes, the first one 1 and the others 0.
  const Bytes conversation(16, 0);
  Bytes one = conversation;
  one[0] = 1;
  using Anchor = proto::HistoryAnchor;
  EXPECT_EQ(request(0), proto::ExtensionRequest(proto::FetchHistory{
                            first_id, one, Anchor{Anchor::Kind::After, 4}, 50}));
  // A number below 1 goes out as 0; the newest page carries the flag only.
  EXPECT_EQ(std::get<proto::FetchHistory>(request(1)).anchor, (Anchor{Anchor::Kind::Before, 0}));
  EXPECT_EQ(std::get<proto::FetchHistory>(request(2)).anchor, (Anchor{Anchor::Kind::Latest, 1}));
  EXPECT_EQ(request(3), proto::ExtensionRequest(proto::EditMessage{requests.begin()->first, one, 9,
                                                                   0, Bytes{'n', 'e', 'w'}}));
  EXPECT_EQ(request(4),
            proto::ExtensionRequest(proto::DeleteMessage{requests.rbegin()->first, one, 9}));

  // A reconnect ends the old connection's edits and deletions; its pages wait on.
  connect("s");
  // Both the edit and the deletion were owned by generation gen. The three pages have that owner
  // too and remain.
  EXPECT_TRUE(client_->history->pending_requests().empty());
  EXPECT_EQ(client_->history->pending_pages().size(), 3U);
  EXPECT_FALSE(is_current_connection(*client_, "s", gen));
  EXPECT_TRUE(is_current_connection(*client_, "s", gen + 1));
  disconnect_server(*client_, "s");
  EXPECT_FALSE(is_current_connection(*client_, "s", gen + 1));
}

TEST_F(HistoryRequests, FullCommandChannelLeavesNothingPending) {
  // Must be set before start: with nobody reading, the commands stay in the channel and fill it.
  observed_->read_commands = false;
  start();
  connect("s");
  // These 32 commands fill the channel, so the next offer is refused.
  for (int i = 0; i < 32; ++i) {
    ASSERT_TRUE(send_server_command(*client_, "s", cmd::JoinChannel{1})) << i;
  }
  EXPECT_EQ(page("s"), "Connection is busy or has ended; reconnect to try again.");
  EXPECT_EQ(edit("s", "x"), "Connection is busy or has ended; reconnect to try again.");
  // Both requests had been registered before their commands were offered, so empty maps show that
  // the refusal took the entries back.
  EXPECT_TRUE(client_->history->pending_pages().empty());
  EXPECT_TRUE(client_->history->pending_requests().empty());
}

TEST_F(HistoryRequests, SessionsOfTheServerDecideWhatMayStillBeAsked) {
  start();
  const auto gen = connect("s");
  mark_history_current(*client_, "unknown", 5);
  EXPECT_FALSE(client_->history->is_current_session("unknown", 0, 5));

  mark_history_current(*client_, "s", 3);
  EXPECT_TRUE(is_current_session(*client_->history, "s", gen, 3));
  // Epochs 3, 2 and none are all accepted while (gen, 3) is current. Moving to epoch 4 then drops
  // the three together, since none is bound to 4.
  ASSERT_EQ(edit("s", "bound", 3), "sent");
  ASSERT_EQ(edit("s", "old epoch", 2), "sent");
  ASSERT_EQ(edit("s", "unbound"), "sent");
  mark_history_current(*client_, "s", 2);  // older: nothing changes
  EXPECT_EQ(client_->history->pending_requests().size(), 3U);
  mark_history_current(*client_, "s", 4);
  EXPECT_TRUE(client_->history->pending_requests().empty());
  EXPECT_TRUE(is_current_session(*client_->history, "s", gen, 4));

  // The server answers on a newer connection than this entry's (its driver recorded it).
  client_->history->mark_current("s", gen + 1, 0);
  // The registry entry still has generation gen while the coordinator has recorded gen + 1, so
  // registration is refused before anything is offered to the connection.
  EXPECT_EQ(page("s"), "The history request belongs to an ended connection attempt.");
  // The epoch matters here: the coordinator turns away an older generation for a request that
  // carries one.
  EXPECT_EQ(edit("s", "x", 1), "The history request belongs to an ended connection attempt.");
  EXPECT_TRUE(client_->history->pending_pages().empty());
  EXPECT_TRUE(client_->history->pending_requests().empty());
}

TEST_F(HistoryRequests, ScopedRequestsNameAnAllowedConversationOfTheScopesConnection) {
  start();
  const auto gen = connect("s");
  ActionScope scope;
  scope.actor_session = 4;
  scope.actor_authority = 40;
  {
    // While the guard lives, calls on this client are judged by the scope. Its list of
    // conversations is still empty, so even the connected server is refused.
    ActionScopeGuard guard(*client_, "s", gen, scope);
    EXPECT_EQ(page("s"), "This action does not cover the requested targets.");
  }
  scope.allowed_conversations.push_back(key(1));
  {
    ActionScopeGuard guard(*client_, "s", gen, scope);
    EXPECT_EQ(page("s"), "sent");
    EXPECT_EQ(edit("s", "x"), "sent");
    // Server t is not connected either, yet the message is about authorization, which shows that
    // the scope is checked before the connection is looked up.
    EXPECT_EQ(page("t"), "This action does not authorize that request.");
  }
  const auto sent = commands(2);
  for (const auto& command : sent) {
    // Under a scope the command travels wrapped, together with a snapshot of what the scope
    // allowed. Its own_session is the 4 set as actor_session above.
    const auto* scoped = std::get_if<cmd::Scoped>(&command.value);
    ASSERT_NE(scoped, nullptr);
    EXPECT_EQ(scoped->snapshot.conversations,
              (std::vector<session::connection::ConversationId>{key(1)}));
    EXPECT_EQ(scoped->snapshot.own_session, 4U);
  }
  connect("s");  // the scope's connection is replaced
  {
    // The guard names gen, but the entry is now at gen + 1. The conversation is still allowed, so
    // the generation alone causes the refusal.
    ActionScopeGuard guard(*client_, "s", gen, scope);
    EXPECT_EQ(page("s"), "This action belongs to an older connection.");
  }
  // The page sent under the second guard outlives the reconnect; the refused calls added nothing.
  EXPECT_EQ(client_->history->pending_pages().size(), 1U);
}

TEST_F(HistoryRequests, StorageRequestsNeverWait) {
  observed_->read_storage = false;
  start();
  // With the storage reader off, 128 requests fill the channel, and the next one fails at once
  // instead of blocking.
  for (int i = 0; i < 128; ++i) ASSERT_TRUE(send_storage_request(*client_, StorageRequest{})) << i;
  EXPECT_EQ(send_storage_request(*client_, StorageRequest{}).error().message(),
            "History is busy; try again shortly.");
  // A search is refused the same way, because it uses the same channel.
  EXPECT_EQ(search_history(*client_, SearchRequest{{"k"}, std::nullopt, "q"}).error().message(),
            "History is busy; try again shortly.");
}

TEST_F(HistoryRequests, SearchesReachTheStorageTask) {
  start();
  const SearchRequest search{{"a", "b"}, std::string("c"), "hello"};
  ASSERT_TRUE(search_history(*client_, search));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(observed_->mutex);
    return observed_->storage.size() == 1;
  }));
  std::lock_guard lock(observed_->mutex);
  EXPECT_EQ(observed_->storage[0].search, search);
}

TEST_F(HistoryRequests, ConcurrentReconnectsLeaveNoEditOfAnEndedConnection) {
  start();
  constexpr int kCalls = 4'000;
  std::atomic<bool> stop{false};
  std::thread lifecycle([&] {
    for (int i = 0; i < kCalls; ++i) {
      // Every fourth call disconnects, and 3 and 4 share no factor, so the disconnects rotate over
      // the servers: call 3 hits s0, call 7 hits s1 and call 11 hits s2.
      const std::string id = "s" + std::to_string(i % 3);
      if (i % 4 == 3) {
        disconnect_server(*client_, id);
      } else {
        (void)connect_server(*client_, testing::server(id), std::nullopt, false);
      }
    }
    stop = true;
  });
  int sent = 0;
  // Runs for at least kCalls rounds and on until the other thread is done, so requests keep coming
  // throughout the reconnects.
  for (int i = 0; i < kCalls || !stop; ++i) {
    const std::string id = "s" + std::to_string(i % 3);
    // The same remainder picks server and action: edits go to s0, pages to s1 and epoch marks to
    // s2. Refusals are expected whenever a server is disconnected or busy, and are simply not
    // counted.
    switch (i % 3) {
      case 0:
        sent += edit(id, "x", i % 5) == "sent";
        break;
      case 1:
        sent += page(id, {Kind::After, i}, i % 5) == "sent";
        break;
      default:
        mark_history_current(*client_, id, i % 5);
        break;
    }
  }
  lifecycle.join();
  // Without at least one accepted request, the empty map checked below would prove nothing.
  EXPECT_GT(sent, 0);
  // Done after the join, so no later connect can bring a server back before the maps are checked.
  for (int i = 0; i < 3; ++i) disconnect_server(*client_, "s" + std::to_string(i));
  // Every edit was registered under the registry's lock for a live connection, so every one
  // went with its connection.
  EXPECT_TRUE(client_->history->pending_requests().empty());
  // Pages survive the end of their connection, so they may pile up here; the bound on the map is
  // what limits them.
  EXPECT_LE(client_->history->pending_pages().size(), kMaxPendingHistory);
}

TEST_F(HistoryRequests, TheHandleCarriesEveryHistoryAndBoundSend) {
  start();
  const ClientHandle handle(client_);
  const auto gen = *handle.connect_server(testing::server("s"), std::nullopt, false);
  ASSERT_TRUE(handle.request_history_page("s", key(1), PageContext{}, {Kind::After, 1}));
  ASSERT_TRUE(handle.request_history(HistoryRequest{"s", key(1), "x", 3, 0}));
  // The edit above is bound to epoch 0, so marking that same epoch keeps it, and one request is
  // still pending at the end.
  handle.mark_history_current("s", 0);
  EXPECT_TRUE(is_current_session(*client_->history, "s", gen, 0));
  ASSERT_TRUE(handle.send_storage_request(StorageRequest{}));
  ASSERT_TRUE(handle.search_history(SearchRequest{{"k"}, std::nullopt, "q"}));
  ASSERT_TRUE(handle.send_with_metadata("s", PluginMetadata{gen, 1, 2, 3, {{5, 50}}, {}},
                                        client_command::PluginData{"d", {}, {{5, 0}}}));
  PreviewSendRequest preview;
  preview.server_id = "s";
  preview.text = "t";
  preview.destination = {PreviewDestination::Kind::User, 5, std::nullopt, 50,
                         WrittenIn{WrittenIn::Kind::User, 5}};
  preview.attachment = PreviewAttachment{"card", {}};
  preview.local_id = 1;
  preview.generation = gen;
  preview.own_session = 1;
  preview.own_stamp = 2;
  ASSERT_TRUE(handle.send_with_preview(std::move(preview)));
  EXPECT_EQ(client_->history->pending_pages().size(), 1U);
  EXPECT_EQ(client_->history->pending_requests().size(), 1U);
  // The page, the edit, the metadata send and the preview send make four commands. Marking the
  // epoch sends none, and the storage request and the search are counted separately below.
  EXPECT_EQ(commands(4).size(), 4U);
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(observed_->mutex);
    return observed_->storage.size() == 2;
  }));
}

}  // namespace
}  // namespace marvek::client::native
