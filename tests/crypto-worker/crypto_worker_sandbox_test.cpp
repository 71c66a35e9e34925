// The crypto worker confined the way the desktop starts it: prlimit around bwrap, the program at
// /worker and the data directory bound at /data, on a pipe and on a socket pair.
#include <gtest/gtest.h>

#include "crypto_requests.hpp"
#include "sandbox/sandbox.hpp"
#include "support/temp_dir.hpp"
#include "worker_process.hpp"

namespace marvek {
namespace {

using namespace marvek::testing;
namespace c = ipc::records::crypto;

// Uses the sandbox code's own command builder, so the tests run with the confinement it really
// produces and follow it when it changes.
std::vector<std::string> confined(const std::filesystem::path& data) {
  auto command = sandbox::build_command(kWorker, sandbox::spec::Crypto{data});
  if (!command) {
    ADD_FAILURE() << command.error().message();
    // The failure is already recorded. This path cannot be started, so the worker is not run
    // unconfined in place of the sandbox.
    return {"/nonexistent"};
  }
  std::vector<std::string> argv = {command->program};
  argv.insert(argv.end(), command->args.begin(), command->args.end());
  return argv;
}

// Why the sandbox cannot run here, or nothing.
const std::optional<std::string>& sandbox_unavailable() {
  // The trial run happens once per test process and its answer is kept for the later tests.
  static const std::optional<std::string> reason = []() -> std::optional<std::string> {
    TempDir dir;
    WorkerProcess p(confined(dir.path()), Input::Pipe);
    const Outcome o = p.finish();
    // A failure counts as a missing sandbox just when bwrap or prlimit reports it. If the worker
    // itself fails, its text has another prefix, so the tests run and show the fault instead of
    // being skipped.
    if (o.status != 0 && (o.err.starts_with("bwrap: ") || o.err.starts_with("prlimit: "))) {
      return o.err;
    }
    return std::nullopt;
  }();
  return reason;
}

class ConfinedCryptoWorker : public ::testing::Test {
 protected:
  void SetUp() override {
    if (sandbox_unavailable()) GTEST_SKIP() << "no sandbox here: " << *sandbox_unavailable();
  }
};

TEST_F(ConfinedCryptoWorker, AnswersOnAPipeAndOnASocketWithItsStoreAtData) {
  TempDir dir;
  // Both passes use the same directory, so the second one also starts on a store that an earlier
  // confined worker made.
  for (Input transport : {Input::Pipe, Input::Socket}) {
    WorkerProcess p(confined(dir.path()), transport);
    // A name of 513 bytes is refused with a reply, not with an exit, so request 6 must still be
    // answered.
    ASSERT_TRUE(p.send(request_frame(5, c::request::ForgetServer{std::string(513, 's')})));
    EXPECT_EQ(p.read_frame(), reply_frame(5, c::error_reply("out of bounds: server key")));
    ASSERT_TRUE(p.send(request_frame(6, c::request::IdentityStatus{})));
    EXPECT_EQ(p.read_frame(), reply_frame(6, c::reply::Status{}));
    const Outcome o = p.finish();
    EXPECT_TRUE(o.exited);
    EXPECT_EQ(o.status, 0) << o.err;
  }
  // Looked up from outside the sandbox: the key must have landed in the bound directory, not in
  // one that vanishes with the sandbox.
  EXPECT_EQ(std::filesystem::file_size(dir / "store.key"), 32u);
}

TEST_F(ConfinedCryptoWorker, ADescriptorPassedIntoTheSandboxReachesTheAttachOperation) {
  TempDir dir;
  WorkerProcess p(confined(dir.path()), Input::Socket);
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  UniqueFd mine(fds[0]), passed(fds[1]);
  const c::CryptoRequest attach = c::request::Call{1, c::call_action::AttachEndpoint{}};
  ASSERT_TRUE(p.send_with(request_frame(1, attach), {passed.get()}));
  // This text, and not "stale call generation", shows that the descriptor came through the sandbox
  // with the request.
  EXPECT_EQ(p.read_frame(), reply_frame(1, c::error_reply("no open call")));
  // No reply is read, because a descriptor with any request but an attach ends the worker.
  ASSERT_TRUE(p.send_with(request_frame(2, c::request::IdentityStatus{}), {passed.get()}));
  const Outcome o = p.finish();
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "marvek-crypto-worker: unexpected descriptor in crypto request\n");
}

// The reply inside a frame read from the worker.
c::CryptoReply reply_of(const std::optional<Bytes>& frame) {
  // A frame still has its four-byte length in front, which the decoder must not see. The size
  // check keeps the subspan below within the frame.
  if (!frame || frame->size() < 4) {
    ADD_FAILURE() << "no reply frame";
    // An error reply makes the std::get in the caller throw, so the test stops there and does not
    // go on with invented values.
    return c::error_reply("no reply");
  }
  auto decoded = ipc::framing::decode_frame<c::CryptoReply>(ByteView(*frame).subspan(4));
  if (!decoded) {
    ADD_FAILURE() << "undecodable reply frame";
    return c::error_reply("no reply");
  }
  return std::move(decoded->message);
}

TEST_F(ConfinedCryptoWorker, AnIdentityCreatedInTheSandboxOutlivesARestart) {
  TempDir dir;
  c::reply::Status created;
  std::string recovery;
  {
    // The block ends the first worker before the second starts, as two cannot hold the same store.
    // The values to compare are declared outside it.
    WorkerProcess p(confined(dir.path()), Input::Pipe);
    // A name of nothing but spaces is not kept; the device is called "Marvek" instead.
    ASSERT_TRUE(p.send(request_frame(1, c::request::CreateIdentity{"  "})));
    created = std::get<c::reply::Status>(reply_of(p.read_frame()));
    ASSERT_TRUE(p.send(request_frame(2, c::request::PendingRecoveryKey{})));
    recovery = std::get<c::reply::RecoveryKey>(reply_of(p.read_frame())).key;
    EXPECT_EQ(p.finish().status, 0);
  }
  ASSERT_TRUE(created.identity);
  EXPECT_EQ(created.identity->size(), 64u);
  EXPECT_EQ(created.device_name, "Marvek");
  EXPECT_TRUE(created.created && created.recovery_key_pending);
  EXPECT_FALSE(recovery.empty());

  WorkerProcess p(confined(dir.path()), Input::Pipe);
  ASSERT_TRUE(p.send(request_frame(1, c::request::IdentityStatus{})));
  auto status = std::get<c::reply::Status>(reply_of(p.read_frame()));
  EXPECT_EQ(status.identity, created.identity);
  EXPECT_EQ(status.device_name, "Marvek");
  // The created flag belongs to the reply that made the identity and is not stored, while the
  // pending recovery key survives the restart.
  EXPECT_FALSE(status.created);
  EXPECT_TRUE(status.recovery_key_pending);
  ASSERT_TRUE(p.send(request_frame(2, c::request::PendingRecoveryKey{})));
  EXPECT_EQ(std::get<c::reply::RecoveryKey>(reply_of(p.read_frame())).key, recovery);
  // A second CreateIdentity is no error: it reports the existing identity, and the name "Other" is
  // ignored.
  ASSERT_TRUE(p.send(request_frame(3, c::request::CreateIdentity{"Other"})));
  auto again = std::get<c::reply::Status>(reply_of(p.read_frame()));
  EXPECT_FALSE(again.created);
  EXPECT_EQ(again.device_name, "Marvek");
  EXPECT_EQ(p.finish().status, 0);
}

}  // namespace
}  // namespace marvek
