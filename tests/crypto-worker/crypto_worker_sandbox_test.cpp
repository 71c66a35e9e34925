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

std::vector<std::string> confined(const std::filesystem::path& data) {
  auto command = sandbox::build_command(kWorker, sandbox::spec::Crypto{data});
  if (!command) {
    ADD_FAILURE() << command.error().message();
    return {"/nonexistent"};
  }
  std::vector<std::string> argv = {command->program};
  argv.insert(argv.end(), command->args.begin(), command->args.end());
  return argv;
}

// Why the sandbox cannot run here, or nothing.
const std::optional<std::string>& sandbox_unavailable() {
  static const std::optional<std::string> reason = []() -> std::optional<std::string> {
    TempDir dir;
    WorkerProcess p(confined(dir.path()), Input::Pipe);
    const Outcome o = p.finish();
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
  for (Input transport : {Input::Pipe, Input::Socket}) {
    WorkerProcess p(confined(dir.path()), transport);
    ASSERT_TRUE(p.send(request_frame(5, c::request::ForgetServer{std::string(513, 's')})));
    EXPECT_EQ(p.read_frame(), reply_frame(5, c::error_reply("out of bounds: server key")));
    ASSERT_TRUE(p.send(request_frame(6, c::request::IdentityStatus{})));
    EXPECT_EQ(p.read_frame(), reply_frame(6, c::error_reply("unsupported request")));
    const Outcome o = p.finish();
    EXPECT_TRUE(o.exited);
    EXPECT_EQ(o.status, 0) << o.err;
  }
  EXPECT_EQ(std::filesystem::file_size(dir / "store.key"), 32u);
}

TEST_F(ConfinedCryptoWorker, ADescriptorPassedIntoTheSandboxReachesTheAttachOperation) {
  TempDir dir;
  WorkerProcess p(confined(dir.path()), Input::Socket);
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  UniqueFd mine(fds[0]), passed(fds[1]);
  const c::CryptoRequest attach = c::request::Call{c::call_action::AttachEndpoint{}, 1};
  ASSERT_TRUE(p.send_with(request_frame(1, attach), {passed.get()}));
  EXPECT_EQ(p.read_frame(), reply_frame(1, c::error_reply("no open call")));
  ASSERT_TRUE(p.send_with(request_frame(2, c::request::IdentityStatus{}), {passed.get()}));
  const Outcome o = p.finish();
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "marvek-crypto-worker: unexpected descriptor in crypto request\n");
}

}  // namespace
}  // namespace marvek
