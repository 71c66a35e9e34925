// The desktop's crypto worker session under the real prlimit and bwrap of the crypto kind:
// against the real worker on a fresh store, through the desktop's own request path, and against
// a scripted worker for the exchanges that need a misbehaving peer.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime.hpp"
#include "build_paths.hpp"
#include "client/native/crypto/requests.hpp"
#include "session/crypto/worker_session.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"

namespace marvek::session::crypto {
namespace {

using namespace std::chrono_literals;
namespace rec = ipc::records::crypto;
namespace request = rec::request;

const std::filesystem::path kBin = MARVEK_BIN_DIR;
const std::filesystem::path kReal = kBin / "marvek-crypto-worker";
const std::filesystem::path kScripted = kBin / "marvek-scripted-crypto-worker";

// The sandbox root of the one worker the session runs (the test starts no other process).
std::vector<pid_t> workers() { return testing::children_of(::getpid()); }

class CryptoSession : public ::testing::Test {
 protected:
  void SetUp() override { ::signal(SIGPIPE, SIG_IGN); }

  // A session of its own on the runtime, joined by `finish`.
  void start(const std::filesystem::path& worker, CryptoSessionOptions options = {}) {
    auto [sender, receiver] = sync::channel<CryptoJob>(kCryptoJobCapacity);
    handle_.emplace(CryptoWorkerHandle{std::move(sender), counter_});
    auto launcher =
        std::make_unique<CryptoWorkerLauncher>(CryptoWorkerLauncher{dir_.path() / "keys", worker});
    task_ = rt_.spawn(run_crypto_worker_session(std::move(launcher), std::move(receiver), counter_,
                                                true, options));
  }
  void finish() {
    handle_.reset();
    ASSERT_TRUE(rt_.block_on(std::move(task_).join()));
  }
  void TearDown() override {
    if (handle_) finish();
  }

  CryptoResult ask(CryptoRequest r, std::optional<UniqueFd> descriptor = std::nullopt) {
    auto [slot, reply] = sync::oneshot<CryptoResult>();
    if (!handle_->requests.try_send(
            CryptoJob{std::move(r), std::move(slot), std::move(descriptor)})) {
      return fail(ConnectionError::worker("not queued"));
    }
    std::optional<CryptoResult> answer = rt_.block_on(runtime::recv(reply));
    if (!answer) return fail(ConnectionError::worker("no answer"));
    return std::move(*answer);
  }
  // The desktop's path: the error reply becomes "worker failed: …".
  client::native::CryptoOutcome ask_as_desktop(CryptoRequest r) {
    client::native::CryptoRequestInputs inputs{std::move(r), *handle_, {}};
    return rt_.block_on(client::native::ask_crypto_worker(inputs));
  }
  static CryptoRequest scripted(std::string word) {
    return request::CreateIdentity{std::move(word)};
  }
  static std::string text_of(const CryptoResult& r) {
    if (!r) return r.error().message();
    if (const auto* t = std::get_if<rec::reply::GossipResult>(&*r)) return t->result;
    return "reply " + std::to_string(r->index());
  }

  testing::TempDir dir_;
  runtime::Runtime rt_;
  CounterCell counter_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::optional<CryptoWorkerHandle> handle_;
  runtime::Task<void> task_;
};

TEST_F(CryptoSession, TheRealWorkerKeepsServingAcrossItsOwnRefusals) {
  start(kReal);
  EXPECT_TRUE(workers().empty()) << "the worker starts with the first request";
  auto status = ask(request::IdentityStatus{});
  ASSERT_TRUE(status) << status.error().debug();
  ASSERT_TRUE(std::holds_alternative<rec::reply::Status>(*status));
  EXPECT_FALSE(std::get<rec::reply::Status>(*status).identity);
  const std::vector<pid_t> first = workers();
  ASSERT_EQ(first.size(), 1u);
  // Out of the desktop's group, the terminal's Ctrl+C does not reach the sandbox.
  EXPECT_EQ(::getpgid(first[0]), first[0]) << "the worker leads a process group of its own";
  EXPECT_TRUE(std::filesystem::is_directory(dir_.path() / "keys"));

  auto refused = ask_as_desktop(request::PendingRecoveryKey{});
  ASSERT_TRUE(std::holds_alternative<std::string>(refused));
  EXPECT_TRUE(std::get<std::string>(refused).starts_with("worker failed: "))
      << std::get<std::string>(refused);

  auto created = ask(request::CreateIdentity{"laptop"});
  ASSERT_TRUE(created) << created.error().debug();
  ASSERT_TRUE(std::holds_alternative<rec::reply::Status>(*created));
  const auto& made = std::get<rec::reply::Status>(*created);
  EXPECT_TRUE(made.identity);
  ASSERT_TRUE(made.recovery_key_pending);
  auto key = ask_as_desktop(request::PendingRecoveryKey{});
  ASSERT_TRUE(std::holds_alternative<rec::CryptoReply>(key));
  const auto* shown = std::get_if<rec::reply::RecoveryKey>(&std::get<rec::CryptoReply>(key));
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->key.size(), 69u) << shown->key;
  EXPECT_EQ(workers(), first) << "one worker answered every request";
}

TEST_F(CryptoSession, RequestIdsGrowAcrossReplacedWorkers) {
  start(kScripted);
  EXPECT_EQ(text_of(ask(scripted("id"))), "1");
  EXPECT_EQ(text_of(ask(scripted("id"))), "2");
  const std::vector<pid_t> first = workers();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(text_of(ask(scripted("wrong-id"))), "worker failed: crypto worker protocol mismatch");
  EXPECT_TRUE(workers().empty()) << "stopped and reaped before the error came";
  EXPECT_EQ(text_of(ask(scripted("id"))), "4");
  EXPECT_NE(workers(), first);
  // The worker's own refusal is a reply, and the worker stays.
  auto refusal = ask(request::IdentityStatus{});
  ASSERT_TRUE(refusal);
  EXPECT_EQ(std::get<rec::reply::Error>(*refusal).message, "scripted");
  EXPECT_EQ(text_of(ask(scripted("id"))), "6");
}

// A worker killed while idle is no worker: the next request goes to a fresh one instead of
// failing on the dead one's socket.
TEST_F(CryptoSession, AWorkerThatDiedWhileIdleIsReplacedBeforeTheNextRequest) {
  start(kScripted);
  EXPECT_EQ(text_of(ask(scripted("id"))), "1");
  const std::vector<pid_t> first = workers();
  ASSERT_EQ(first.size(), 1u);
  const std::vector<pid_t> inside = testing::descendants(first[0]);
  ASSERT_FALSE(inside.empty());
  // The worker program itself, the innermost process of its sandbox.
  ASSERT_EQ(::kill(inside.back(), SIGKILL), 0);
  for (int i = 0; i < 400 && !workers().empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(workers().empty()) << "the sandbox outlived its worker";

  EXPECT_EQ(text_of(ask(scripted("id"))), "2");
  const std::vector<pid_t> second = workers();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(second, first);
}

TEST_F(CryptoSession, FailedExchangesStopTheWorker) {
  start(kScripted);
  const auto keyed = [](const char* word) -> CryptoRequest {
    const std::string w = word;
    return request::Call{0, rec::call_action::KeyMessage{3, Bytes(w.begin(), w.end())}};
  };
  // A reply of exactly the call reply limit is read; one byte more is refused unread.
  auto exact = ask(keyed("exact"));
  ASSERT_TRUE(exact) << exact.error().debug();
  EXPECT_EQ(std::get<rec::reply::Error>(*exact).message.size() + 6,
            ipc::framing::limits::kCryptoCallReply);
  struct Case {
    CryptoRequest request;
    ConnectionError::Kind kind;
    std::string text;
  };
  const std::vector<Case> cases{
      {keyed("over"), ConnectionError::Kind::Worker,
       "worker failed: worker frame exceeds its size limit"},
      {scripted("eof-payload"), ConnectionError::Kind::Io, "early eof"},
      {scripted("eof-length"), ConnectionError::Kind::Io, "unexpected end of file"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(ask(scripted("id")));
    auto r = ask(c.request);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().kind(), c.kind) << c.text;
    EXPECT_EQ(r.error().message(), c.text);
    if (c.kind == ConnectionError::Kind::Io) {
      EXPECT_EQ(r.error().io_error().kind(), IoErrorKind::UnexpectedEnd);
    }
    EXPECT_TRUE(workers().empty()) << c.text;
  }
  // A request too large to frame fails before anything is written; the worker started for it
  // is stopped again.
  auto huge = ask(request::CreateIdentity{std::string(ipc::framing::limits::kCryptoRequest, 'a')});
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().message(), "worker failed: worker frame exceeds its size limit");
  EXPECT_TRUE(workers().empty());
}

// The sandbox forks its inner process at once. A worker stopped in its first milliseconds must
// take that process along: left running, it would go on to start the worker, which takes the
// store lock from the worker started for the next job.
TEST_F(CryptoSession, WorkersStoppedDuringTheirStartLeaveNothingBehind) {
  // Orphans come to this process instead of pid 1, so that the test can see them.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const CryptoRequest unframable =
      request::CreateIdentity{std::string(ipc::framing::limits::kCryptoRequest, 'a')};
  for (auto limit = 0us; limit <= 20'000us; limit += 500us) {
    // The deadline stops the worker at another moment of its start each time; a worker that
    // outlived its sandbox would read the request and sleep on.
    start(kScripted, CryptoSessionOptions{nullptr, limit, nullptr});
    EXPECT_FALSE(ask(scripted("silent")));
    finish();
    // First exchanges that fail at once, each stopping the worker just started for it; the
    // worker of the next request must find the store free.
    start(kReal);
    EXPECT_FALSE(ask(unframable));
    EXPECT_FALSE(ask(request::Call{0, rec::call_action::AttachEndpoint{}}, UniqueFd()));
    auto status = ask(request::IdentityStatus{});
    EXPECT_TRUE(status) << "after " << limit.count() << " us: " << status.error().debug();
    finish();
  }
  // What a stopped sandbox leaves goes within moments; a worker that outlived it sleeps on.
  const auto none_running = [] {
    bool running = false;
    for (pid_t orphan : workers()) {
      if (testing::process_state(orphan) == 'Z') {
        ::waitpid(orphan, nullptr, 0);
      } else {
        running = true;
      }
    }
    return !running;
  };
  bool none_left = none_running();
  for (int i = 0; i < 1000 && !none_left; ++i) {
    std::this_thread::sleep_for(10ms);
    none_left = none_running();
  }
  const std::vector<pid_t> left = workers();
  for (pid_t orphan : left) {
    ::kill(orphan, SIGKILL);
    ::waitpid(orphan, nullptr, 0);
  }
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 0), 0);
  EXPECT_TRUE(none_left) << left.size() << " processes outlived their sandbox";
}

TEST_F(CryptoSession, CallGenerationsAndDescriptors) {
  start(kScripted);
  counter_->store(5);
  auto stale = ask(request::Call{4, rec::call_action::OpenLink{}});
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().message(), "worker failed: stale call generation");
  EXPECT_TRUE(workers().empty()) << "a stale call starts no worker";
  // Ending a call is sent whatever its generation.
  auto ended = ask(request::Call{4, rec::call_action::EndCall{}});
  ASSERT_TRUE(ended) << ended.error().debug();
  EXPECT_EQ(std::get<rec::reply::CallReply>(*ended).generation, 4u);

  // The endpoint travels with the request's first byte.
  Pipe endpoint = make_pipe().value();
  auto attached =
      ask(request::Call{5, rec::call_action::AttachEndpoint{}}, std::move(endpoint.write));
  ASSERT_TRUE(attached) << attached.error().debug();
  char note[16] = {};
  EXPECT_EQ(::read(endpoint.read.get(), note, sizeof note), 8);
  EXPECT_STREQ(note, "attached");
  EXPECT_EQ(workers().size(), 1u);

  auto unopened = ask(request::Call{5, rec::call_action::AttachEndpoint{}}, UniqueFd());
  ASSERT_FALSE(unopened);
  EXPECT_EQ(unopened.error().message(), "invalid crypto worker descriptor");
  EXPECT_TRUE(workers().empty());
}

TEST_F(CryptoSession, ASilentWorkerTimesOutAndIsReaped) {
  start(kScripted, CryptoSessionOptions{nullptr, 400ms, nullptr});
  const auto started = std::chrono::steady_clock::now();
  auto r = ask(scripted("silent"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ConnectionError::Kind::Timeout);
  EXPECT_EQ(r.error().message(), "timed out while waiting for the crypto worker");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 400ms);
  EXPECT_TRUE(workers().empty());
  EXPECT_EQ(text_of(ask(scripted("id"))), "2");
}

TEST_F(CryptoSession, DroppingEveryHandleReapsTheWorker) {
  start(kScripted);
  EXPECT_EQ(text_of(ask(scripted("id"))), "1");
  const std::vector<pid_t> running = workers();
  ASSERT_EQ(running.size(), 1u);
  const std::vector<pid_t> inside = testing::descendants(running[0]);
  ASSERT_FALSE(inside.empty());
  finish();
  EXPECT_FALSE(testing::process_state(running[0])) << "reaped";
  // The sandbox's processes go a moment after the reaped one, each in its own time.
  auto all_gone = [&] {
    return std::all_of(inside.begin(), inside.end(), testing::gone_or_zombie);
  };
  for (int i = 0; i < 3000 && !all_gone(); ++i) std::this_thread::sleep_for(10ms);
  for (pid_t pid : inside) EXPECT_TRUE(testing::gone_or_zombie(pid));
}

TEST_F(CryptoSession, StartCryptoWorkerEndsWithItsLastHandle) {
  // The handle start_crypto_worker gives serves requests; with its last clone gone the session
  // ends and so does the worker.
  auto handle =
      start_crypto_worker(rt_, CryptoWorkerLauncher{dir_.path() / "keys", kScripted}, true);
  handle_.emplace(handle);
  EXPECT_EQ(text_of(ask(scripted("id"))), "1");
  const std::vector<pid_t> running = workers();
  ASSERT_EQ(running.size(), 1u);
  handle_.reset();
  { auto gone = std::move(handle); }
  for (int i = 0; i < 500 && testing::process_state(running[0]); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(testing::process_state(running[0]));
}

}  // namespace
}  // namespace marvek::session::crypto
