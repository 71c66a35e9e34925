// The local history supervisor with the real storage worker (and, for a deadline, the scripted
// one) under the real sandbox: commands in, client events and render jobs out.

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime.hpp"
#include "build_paths.hpp"
#include "client/native/handle.hpp"
#include "client/native/render/chat_render.hpp"
#include "client/native/runtime.hpp"
#include "client/native/storage/chat_handover.hpp"
#include "client/native/storage/supervisor.hpp"
#include "sandbox/host.hpp"
#include "session/workers/storage.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"

namespace marvek::client::native::storage {
namespace {

using namespace std::chrono_literals;
namespace connection = session::connection;

const std::string kScriptedDir = std::string(MARVEK_BIN_DIR) + "/scripted-storage";

// The processes whose parent is this test.
std::size_t children() {
  std::size_t count = 0;
  const std::string me = std::to_string(::getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    std::string parent;
    rest >> state >> parent;
    if (parent == me) ++count;
  }
  return count;
}

Nonce nonce(std::uint8_t n) {
  Nonce out{};
  out[15] = n;
  return out;
}

StoreMessage chat(std::string text, std::optional<std::int64_t> seq = std::nullopt,
                  std::optional<Nonce> own = std::nullopt) {
  ChatRecord record{"srv",
                    "alice",
                    1'700'000'000'000,
                    ChannelTarget{12},
                    seq,
                    own,
                    ipc::records::kMarkupBody,
                    own.has_value(),
                    false,
                    "server-1",
                    3,
                    nullptr};
  return {std::move(text), std::move(record)};
}

// The model's record of the page request, handed back untouched.
PageRequester requester() {
  PageContext context;
  context.server_id = "server-1";
  context.storage_key = "srv";
  context.request_token = 5;
  return {42, 0, std::move(context)};
}

LoadPage newest() {
  return {{PageAnchor::Kind::Older, std::nullopt}, "req", "srv", "12", requester()};
}

class HistorySupervisor : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }

  void start(const std::string& program_dir, runtime::Clock& clock = runtime::steady_clock()) {
    host_.set_program_dir(program_dir);
    auto [commands, receiver] =
        connection::make_channel<StorageCommand>(rt_.executor(), kCommandCapacity);
    auto [events, event_receiver] =
        connection::make_channel<ClientEvent>(rt_.executor(), kClientEventCapacity);
    commands_.emplace(std::move(commands));
    events_.emplace(std::move(event_receiver));
    SupervisorOptions options;
    options.host = &host_;
    options.clock = &clock;
    options.start_render = [this](RenderReceiver jobs) { jobs_.emplace(std::move(jobs)); };
    task_ = rt_.spawn(run_storage_supervisor(dir_.path(), std::move(receiver), std::move(events),
                                             std::move(options)));
  }

  void send(StorageCommand command) { ASSERT_TRUE(commands_->try_send(std::move(command))); }

  template <class T>
  T next() {
    auto event = rt_.block_on(runtime::with_deadline(events_->receive(), 20s));
    EXPECT_TRUE(event && *event) << "no client event";
    if (!event || !*event) return T{};
    EXPECT_EQ((*event)->kind, kHistoryEventKind);
    const T* held = std::get_if<T>(&*(*event)->history);
    EXPECT_NE(held, nullptr) << "another event kind: " << (*event)->history->index();
    return held ? *held : T{};
  }

  RenderJob next_job() {
    auto job = rt_.block_on(runtime::with_deadline(jobs_->receive(), 20s));
    EXPECT_TRUE(job && *job) << "no render job";
    return job && *job ? std::move(**job) : RenderJob{};
  }

  // Stores one message and gives the pid of the worker program that stored it, the innermost
  // process of its sandbox (0 when that cannot be found).
  pid_t store_first(const std::string& text) {
    send(chat(text));
    next<LocalHistoryStored>();
    next<ConversationMessage>();
    const std::vector<pid_t> sandbox = testing::children_of(::getpid());
    EXPECT_EQ(sandbox.size(), 1U);
    if (sandbox.size() != 1) return 0;
    const std::vector<pid_t> inside = testing::descendants(sandbox[0]);
    EXPECT_FALSE(inside.empty());
    return inside.empty() ? 0 : inside.back();
  }

  // The bodies of the newest page, oldest first.
  std::vector<std::string> stored_bodies() {
    send(newest());
    const RenderJob job = next_job();
    std::vector<std::string> bodies;
    for (const auto& m : job.messages) bodies.push_back(m.message.body);
    return bodies;
  }

  // Ends the supervisor and waits until it has reaped its worker.
  void stop() {
    commands_.reset();
    ASSERT_TRUE(rt_.block_on(std::move(task_).join()));
  }

  std::vector<std::string> log() {
    std::ifstream in(dir_.path() / "log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  testing::TempDir dir_;
  sandbox::OverlayHost host_;
  runtime::Runtime rt_;
  std::optional<CommandSender> commands_;
  std::optional<EventReceiver> events_;
  std::optional<RenderReceiver> jobs_;
  runtime::Task<void> task_;
};

TEST_F(HistorySupervisor, StartsOnTheFirstCommandStoresThenForwardsAndReapsAtTheEnd) {
  start(MARVEK_BIN_DIR);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(children(), 0U) << "an idle supervisor started a worker";

  send(chat("hello"));
  next<LocalHistoryStored>();
  auto forwarded = next<ConversationMessage>();
  EXPECT_EQ(children(), 1U);
  EXPECT_EQ(forwarded.storage_key, "12");
  EXPECT_EQ(forwarded.message.text, "hello");
  ASSERT_TRUE(forwarded.reference);

  send(newest());
  RenderJob job = next_job();
  ASSERT_EQ(job.messages.size(), 1U);
  EXPECT_EQ(job.messages[0].id, *forwarded.reference);
  EXPECT_EQ(job.requester_key, "req");
  EXPECT_EQ(job.requester, requester());

  SearchHistory search{std::nullopt, {"srv"}, std::nullopt, "hello", 9};
  ASSERT_TRUE(search_local_history(*commands_, search));
  auto results = next<LocalSearchResults>();
  EXPECT_EQ(results.token, 9U);
  const auto* page = std::get_if<ipc::storage::reply::SearchPage>(&results.result);
  ASSERT_NE(page, nullptr);
  ASSERT_EQ(page->hits.size(), 1U);
  EXPECT_EQ(page->hits[0].message.body, "hello");

  stop();
  EXPECT_EQ(children(), 0U);
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "history.sqlite3"));
}

// A worker that died while idle (killed from outside) is no worker: the next message goes to a
// fresh one and is stored, not lost to a write into the dead one's pipe.
TEST_F(HistorySupervisor, AWorkerThatDiedWhileIdleIsReplacedBeforeTheNextCommand) {
  start(MARVEK_BIN_DIR);
  const pid_t worker = store_first("before");
  ASSERT_NE(worker, 0);
  ASSERT_EQ(::kill(worker, SIGKILL), 0);
  for (int i = 0; i < 400 && children() != 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(children(), 0U) << "the sandbox outlived its worker";

  send(chat("after"));
  next<LocalHistoryStored>();
  EXPECT_TRUE(next<ConversationMessage>().reference);
  EXPECT_EQ(stored_bodies(), (std::vector<std::string>{"before", "after"}));
  stop();
}

// A worker that hangs under a message's store is given up at the deadline; the message it held
// goes to a fresh worker instead of being lost, so no notice is due.
TEST_F(HistorySupervisor, AMessageWhoseWorkerHungIsStoredByTheNextWorker) {
  runtime::ManualClock clock;
  start(MARVEK_BIN_DIR, clock);
  const pid_t worker = store_first("before");
  ASSERT_NE(worker, 0);
  ASSERT_EQ(::kill(worker, SIGSTOP), 0);

  send(chat("held"));
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(5s);
  next<LocalHistoryStored>();
  EXPECT_TRUE(next<ConversationMessage>().reference);
  EXPECT_EQ(stored_bodies(), (std::vector<std::string>{"before", "held"}));
  stop();
}

TEST_F(HistorySupervisor, AcknowledgementsBeforeAndAfterTheOwnMessage) {
  start(MARVEK_BIN_DIR);
  // Acknowledged after it was stored: AssignSeq.
  send(chat("late ack", std::nullopt, nonce(1)));
  next<LocalHistoryStored>();
  EXPECT_FALSE(next<ConversationMessage>().reference);
  send(AcknowledgeSent{nonce(1), 77});
  // Acknowledged first: the store carries the number.
  send(AcknowledgeSent{nonce(2), 88});
  send(chat("early ack", std::nullopt, nonce(2)));
  next<LocalHistoryStored>();
  EXPECT_FALSE(next<ConversationMessage>().reference);

  send(newest());
  RenderJob job = next_job();
  ASSERT_EQ(job.messages.size(), 2U);
  EXPECT_EQ(job.messages[0].message.body, "late ack");
  EXPECT_EQ(job.messages[0].seq, 77);
  EXPECT_EQ(job.messages[1].message.body, "early ack");
  EXPECT_EQ(job.messages[1].seq, 88);
  // Numbered later or at once, each row keeps the format it was filed with.
  EXPECT_EQ(job.messages[0].message.format, ipc::records::kMarkupBody);
  EXPECT_EQ(job.messages[1].message.format, ipc::records::kMarkupBody);
  EXPECT_TRUE(storage::stored_as_markup(job.messages[0]));
  // And each is still the user's own.
  EXPECT_EQ(job.messages[0].message.own, true);
  EXPECT_EQ(job.messages[1].message.own, true);
  stop();
}

// The own copy of a conversation send as the chat render task hands it over, then the driver's
// acknowledgement of that send: the row stored without a number is given one.
TEST_F(HistorySupervisor, AnOwnMessageHandedOverIsNumberedByItsAcknowledgement) {
  start(kScriptedDir);
  ChatRenderEntry entry;
  entry.server_id = "server-1";
  entry.generation = 3;
  entry.body = "own words";
  entry.author = "alice";
  entry.time_ms = 1'700'000'000'000;
  entry.origin = std::make_shared<ChatOrigin>();
  entry.origin->server_key = "srv";
  entry.origin->target = {connection::event::ChatTargetKind::Channel, 12, {}};
  entry.origin->own = true;
  entry.origin->nonce = nonce(4);
  StorageRequest handed_over;
  handed_over.kind = kStoreReceivedMessage;
  handed_over.entry = std::move(entry);
  std::optional<StorageCommand> store = store_command(std::move(handed_over));
  ASSERT_TRUE(store);
  send(std::move(*store));
  next<LocalHistoryStored>();
  EXPECT_FALSE(next<ConversationMessage>().reference) << "numbered later, not by its local id";

  // The driver's request: the send's message id, then the sequence number big-endian.
  StorageRequest request;
  request.kind = 7;
  const Nonce own = nonce(4);
  request.payload.assign(own.begin(), own.end());
  for (int shift = 56; shift >= 0; shift -= 8) request.payload.push_back((77ULL >> shift) & 0xFF);
  std::optional<AcknowledgeSent> acknowledged = acknowledgement_from(request);
  ASSERT_TRUE(acknowledged);
  send(*acknowledged);
  send(newest());
  next_job();
  // Append (request kind 0), AssignSeq (7), then the page (2).
  EXPECT_EQ(log(), (std::vector<std::string>{"1 0 0", "2 7 0", "3 2 0"}));
  stop();
}

TEST_F(HistorySupervisor, DeletionBeforeTheMessageMakesATombstone) {
  start(MARVEK_BIN_DIR);
  send(ChangeMessage{{{"srv", "12", 5}, std::nullopt, 1'700'000'000'500}, "server-1", 3, nullptr});
  auto deleted = next<MessageDeleted>();
  EXPECT_EQ(deleted.change.change.key.seq, 5);
  send(StoreServerHistory{
      {{{"srv", "12", "bob", 1'700'000'000'000, "secret", std::nullopt, std::nullopt}, 5, {}, {}},
       {{"srv", "12", "bob", 1'700'000'000'001, "kept", std::nullopt, std::nullopt}, 6, {}, {}}},
      {"server-1", 3}});
  // A stored message with its seq goes through the server store too.
  send(chat("with seq", 7));
  next<LocalHistoryStored>();
  EXPECT_EQ(next<ConversationMessage>().reference, 7);

  send(newest());
  RenderJob job = next_job();
  ASSERT_EQ(job.messages.size(), 3U);
  std::map<std::int64_t, ipc::storage::StoredMessage> by_seq;
  for (const auto& m : job.messages) by_seq[m.seq.value_or(-1)] = m;
  EXPECT_EQ(by_seq[5].deleted_ms, 1'700'000'000'500);
  EXPECT_EQ(by_seq[5].message.body, "");
  EXPECT_EQ(by_seq[6].message.body, "kept");
  EXPECT_FALSE(by_seq[6].deleted_ms);
  EXPECT_EQ(by_seq[7].message.body, "with seq");
  stop();
}

// A body over the storage limit is refused whether the message is numbered (a server store,
// which answers id 0 for it) or not: a notice, never a stored report, and no row; the desktop
// still gets the message.
TEST_F(HistorySupervisor, AMessageOverTheStorageLimitIsAFailure) {
  start(MARVEK_BIN_DIR);
  const std::optional<std::int64_t> seqs[] = {7, std::nullopt};
  for (const std::optional<std::int64_t>& seq : seqs) {
    send(chat(std::string(262'145, 'x'), seq));
    const HistoryNotice notice = next<HistoryNotice>();
    EXPECT_EQ(notice.text, "worker failed: history message exceeds the storage limits");
    EXPECT_TRUE(notice.messages_lost);
    EXPECT_EQ(next<ConversationMessage>().reference, seq);
  }
  send(newest());
  EXPECT_TRUE(next_job().messages.empty());
  stop();
}

// A message the history could not take (a full disk) is kept and stored after the next store
// that works, so nothing is lost and the notice says so; one that fails even then is lost.
TEST_F(HistorySupervisor, AMessageTheHistoryRefusedIsStoredAfterTheNextStoreThatWorks) {
  {
    std::ofstream script(dir_.path() / "script");
    script << "failed\nok\nok\nfailed\nok\nfailed\n";
  }
  start(kScriptedDir);
  send(chat("first"));
  HistoryNotice refused = next<HistoryNotice>();
  EXPECT_EQ(refused.text, "worker failed: disk full");
  EXPECT_FALSE(refused.messages_lost);
  EXPECT_FALSE(next<ConversationMessage>().reference);
  send(chat("second"));
  next<LocalHistoryStored>();
  EXPECT_TRUE(next<ConversationMessage>().reference);
  EXPECT_EQ(log().size(), 3U);  // first, second, first again

  send(chat("third"));
  EXPECT_FALSE(next<HistoryNotice>().messages_lost);
  next<ConversationMessage>();
  send(chat("fourth"));
  next<LocalHistoryStored>();
  EXPECT_TRUE(next<HistoryNotice>().messages_lost);  // the third, refused again
  next<ConversationMessage>();
  EXPECT_EQ(log().size(), 6U);
  stop();
}

TEST_F(HistorySupervisor, WithoutBwrapEveryCommandIsAnsweredAndMessagesStillReachTheDesktop) {
  testing::TempDir tools;
  std::filesystem::create_symlink("/usr/bin/prlimit", tools.path() / "prlimit");
  host_.set_env("PATH", tools.path().string());
  start(MARVEK_BIN_DIR);
  const std::string start_failure = "worker failed: required sandbox helper bwrap is unavailable";

  send(chat("numbered", 5));
  EXPECT_EQ(next<HistoryNotice>().text, start_failure);
  EXPECT_EQ(next<ConversationMessage>().reference, 5);
  send(chat("plain"));
  EXPECT_EQ(next<HistoryNotice>().text, start_failure);
  EXPECT_FALSE(next<ConversationMessage>().reference);

  ASSERT_TRUE(load_history_page(*commands_, newest()));
  EXPECT_EQ(next<HistoryNotice>().text, start_failure);
  EXPECT_EQ(next<HistoryNotice>().text, "worker failed: Local history is unavailable.");

  send(SearchHistory{std::nullopt, {"srv"}, std::nullopt, "x", 4});
  EXPECT_EQ(next<HistoryNotice>().text, start_failure);
  auto results = next<LocalSearchResults>();
  EXPECT_EQ(results.token, 4U);
  EXPECT_EQ(std::get<std::string>(results.result), "worker failed: Local history is unavailable.");
  stop();
  EXPECT_EQ(children(), 0U);
}

TEST_F(HistorySupervisor, StaleServerHistoryIsDroppedUnseen) {
  host_.set_program_dir(MARVEK_BIN_DIR);
  auto [commands, receiver] =
      connection::make_channel<StorageCommand>(rt_.executor(), kCommandCapacity);
  auto [events, event_receiver] = connection::make_channel<ClientEvent>(rt_.executor(), 8);
  SupervisorOptions options;
  options.host = &host_;
  options.is_current = [](std::string_view, std::uint64_t generation) { return generation == 2; };
  commands.try_send(StoreServerHistory{{}, {"server-1", 1}});
  commands.try_send(ApplyChanges{{{{"srv", "12", 1}, std::nullopt, 1}}, {"server-1", 1}});
  { auto closing = std::move(commands); }
  auto task = rt_.spawn(run_storage_supervisor(dir_.path(), std::move(receiver), std::move(events),
                                               std::move(options)));
  ASSERT_TRUE(rt_.block_on(std::move(task).join()));
  EXPECT_FALSE(event_receiver.try_receive());
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "history.sqlite3"));
}

TEST_F(HistorySupervisor, BusyQueueRefusesPageLoadsAndSearches) {
  auto [commands, receiver] = connection::make_channel<StorageCommand>(rt_.executor(), 128);
  for (int i = 0; i < 128; ++i) ASSERT_TRUE(load_history_page(commands, newest()));
  auto page = load_history_page(commands, newest());
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error(), "History is busy; try again shortly.");
  auto search = search_local_history(commands, SearchHistory{});
  ASSERT_FALSE(search);
  EXPECT_EQ(search.error(), "History is busy; try again shortly.");
}

TEST_F(HistorySupervisor, PageTimeoutGivesANoticeAndTheNextCommandANewWorker) {
  {
    std::ofstream script(dir_.path() / "script");
    script << "silent\nok\n";
  }
  runtime::ManualClock clock;
  start(kScriptedDir, clock);
  send(newest());
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  // Time moves only once the worker holds the request.
  for (int i = 0; i < 200 && log().empty(); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(log().size(), 1U);
  clock.advance(64s);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(events_->try_receive());
  clock.advance(1s);
  const HistoryNotice timed_out = next<HistoryNotice>();
  EXPECT_EQ(timed_out.text, "timed out while waiting for local history");
  // A page that failed loses nothing: the history works again with the next store.
  EXPECT_FALSE(timed_out.messages_lost);

  send(newest());
  RenderJob job = next_job();
  EXPECT_TRUE(job.messages.empty());
  EXPECT_EQ(job.older, 7);
  EXPECT_EQ(job.newer, 9);
  EXPECT_EQ(log(), (std::vector<std::string>{"1 2 0", "1 2 0"}));
  stop();
}

// The program's runtime: its storage task runs the supervisor, a server driver's acknowledgement
// request reaches it, the handle's search is answered, and the runtime's end reaps the worker.
TEST(RuntimeHistory, TheRuntimeSupervisesTheRealWorker) {
  std::signal(SIGPIPE, SIG_IGN);
  testing::TempDir history;
  sandbox::OverlayHost host;
  host.set_program_dir(MARVEK_BIN_DIR);
  runtime::Runtime rt;
  NativeHooks hooks;
  hooks.storage_task = [&host](std::unique_ptr<StorageInputs> inputs) {
    inputs->options.host = &host;
    return run_storage_task(std::move(inputs));
  };
  session::layout::Profile profile;
  profile.history = history.path();
  auto [client, events] = start_native_client(rt, profile, Settings{}, std::move(hooks));
  std::optional<ClientHandle> handle(client);
  auto next = [&]() -> HistoryEvent {
    auto event = rt.block_on(runtime::with_deadline(events.receive(), 20s));
    EXPECT_TRUE(event && *event && (*event)->history) << "no history event";
    return event && *event && (*event)->history ? *(*event)->history : HistoryEvent{};
  };

  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(children(), 0U) << "an idle runtime started a worker";

  ASSERT_TRUE(client->storage_commands.try_send(chat("own words", std::nullopt, nonce(1))));
  EXPECT_TRUE(std::holds_alternative<LocalHistoryStored>(next()));
  const HistoryEvent forwarded = next();
  ASSERT_TRUE(std::holds_alternative<ConversationMessage>(forwarded));
  EXPECT_FALSE(std::get<ConversationMessage>(forwarded).reference);
  EXPECT_EQ(children(), 1U);

  // The driver's acknowledgement: the nonce, then the sequence number big-endian.
  StorageRequest ack;
  ack.kind = 7;
  const Nonce own = nonce(1);
  ack.payload.assign(own.begin(), own.end());
  for (int shift = 56; shift >= 0; shift -= 8) ack.payload.push_back((77ULL >> shift) & 0xFF);
  ASSERT_TRUE(handle->send_storage_request(std::move(ack)));

  // The acknowledgement travels through its own queue first: search until it has landed.
  std::optional<std::int64_t> seq;
  for (std::uint64_t token = 1; token <= 50 && seq != 77; ++token) {
    ASSERT_TRUE(
        handle->search_local_history({std::nullopt, {"srv"}, std::nullopt, "words", token}));
    const HistoryEvent answer = next();
    const auto* results = std::get_if<LocalSearchResults>(&answer);
    ASSERT_NE(results, nullptr);
    EXPECT_EQ(results->token, token);
    const auto* page = std::get_if<ipc::storage::reply::SearchPage>(&results->result);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->hits.size(), 1U);
    seq = page->hits[0].seq;
    if (seq != 77) std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(seq, 77);

  handle.reset();
  client.reset();
  for (int i = 0; i < 200 && children() != 0; ++i) std::this_thread::sleep_for(25ms);
  EXPECT_EQ(children(), 0U) << "the worker outlived its runtime";
}

}  // namespace
}  // namespace marvek::client::native::storage
