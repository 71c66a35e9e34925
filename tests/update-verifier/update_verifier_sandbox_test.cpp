// The two verifier programs confined the way their sandbox kinds run them: prlimit (256 MiB of
// address space, 5 s of CPU) around bwrap, with the program at /worker and no arguments.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <thread>

#include "sandbox/sandbox.hpp"
#include "support/processes.hpp"
#include "update_requests.hpp"

namespace marvek {
namespace {

using namespace std::chrono_literals;
using namespace marvek::testing;

// The command line of the program's kind, as argv for VerifierProcess (whose environment is
// empty, as the built command's is).
std::vector<std::string> confined(const std::string& program) {
  const sandbox::SandboxSpec spec = sandbox::spec::Update{program == kMlProgram};
  auto command = sandbox::build_command(program, spec);
  if (!command) {
    ADD_FAILURE() << command.error().message();
    return {"/nonexistent"};
  }
  EXPECT_TRUE(command->env.empty());
  std::vector<std::string> argv = {command->program};
  argv.insert(argv.end(), command->args.begin(), command->args.end());
  return argv;
}

// Why the sandbox cannot run here, or nothing: a valid request must come back accepted, and a
// failure is the machine's only when the sandbox tools themselves complained.
const std::optional<std::string>& sandbox_unavailable() {
  static const std::optional<std::string> reason = []() -> std::optional<std::string> {
    const EdKey ed;
    const Bytes msg = {'o', 'k'};
    const Outcome o = run_verifier(confined(kEdProgram), request(1, ed.pk, ed.sign(msg), msg));
    const std::string err(as_text(o.err));
    if (o.status != 0 && (err.starts_with("bwrap: ") || err.starts_with("prlimit: "))) return err;
    return std::nullopt;
  }();
  return reason;
}

class ConfinedVerifier : public ::testing::Test {
 protected:
  void SetUp() override {
    if (sandbox_unavailable()) GTEST_SKIP() << "no sandbox here: " << *sandbox_unavailable();
  }
};

bool accepted(const Outcome& o, ByteView reply) {
  return o.exited && o.status == 0 && o.out == Bytes(reply.begin(), reply.end()) && o.err.empty();
}

TEST_F(ConfinedVerifier, ValidRequestsGetTheirExactReply) {
  const EdKey ed;
  for (std::size_t n : {std::size_t{1}, std::size_t{263'554}}) {
    const Bytes msg = crypto::testing::pattern_bytes(n);
    const Bytes sent = request(1, ed.pk, ed.sign(msg), msg);
    const Outcome o = run_verifier(confined(kEdProgram), sent);
    EXPECT_TRUE(accepted(o, expected_reply(1, sent))) << "Ed25519 " << n << ": " << as_text(o.err);
  }
  for (const char* name : {"ML-DSA-44/update-context-1", "ML-DSA-44/update-context-263554"}) {
    const MlCase& c = ml(name);
    const Bytes sent = request(2, c.pk, c.sig, c.msg);
    const Outcome o = run_verifier(confined(kMlProgram), sent);
    EXPECT_TRUE(accepted(o, expected_reply(2, sent))) << name << ": " << as_text(o.err);
  }
}

TEST_F(ConfinedVerifier, RefusalsLookAsTheyDoUnconfined) {
  const EdKey ed;
  const Bytes msg = {'m', 'a', 'r', 'v', 'e', 'k'};
  Bytes changed = msg;
  changed[0] ^= 1;
  const Bytes ed_ok = request(1, ed.pk, ed.sign(msg), msg);
  const MlCase& good = ml("ML-DSA-44/update-context-text");
  const Bytes ml_ok = request(2, good.pk, good.sig, good.msg);
  const MlCase& other_context = ml("ML-DSA-44/signed-other-context");

  struct Case {
    std::string name;
    const std::string* program;
    Bytes input;
  };
  const std::vector<Case> cases = {
      {"ed: ML-DSA request", &kEdProgram, ml_ok},
      {"ed: message changed", &kEdProgram, request(1, ed.pk, ed.sign(msg), changed)},
      {"ed: message length 263555", &kEdProgram, request(1, ed.pk, ed.sign(msg), msg, 263'555)},
      {"ml: Ed25519 request", &kMlProgram, ed_ok},
      {"ml: short in signature", &kMlProgram, Bytes(ml_ok.begin(), ml_ok.begin() + 13 + 1312 + 9)},
      {"ml: trailing byte", &kMlProgram, concat({ml_ok, Bytes{0}})},
      {"ml: other context", &kMlProgram,
       request(2, other_context.pk, other_context.sig, other_context.msg)},
  };
  for (const Case& c : cases) expect_rejected(run_verifier(confined(*c.program), c.input), c.name);
}

// A caller that never closes the verifier's input: the verifier waits for the end of input and
// uses no CPU meanwhile, so the CPU limit never fires; the caller's own wall deadline kills it,
// and a run ended by a signal is a rejection, even for a request that would verify.
TEST_F(ConfinedVerifier, AnInputThatNeverEndsIsEndedByTheCallersDeadline) {
  const MlCase& c = ml("ML-DSA-44/update-context-1");
  const Bytes sent = request(2, c.pk, c.sig, c.msg);
  VerifierProcess p(confined(kMlProgram));
  ASSERT_TRUE(p.started());
  p.pump(sent, /*then_close=*/false, 500ms);
  EXPECT_TRUE(p.out_so_far().empty());
  ASSERT_TRUE(p.running());
  const std::vector<pid_t> sandboxed = descendants(::getpid());
  EXPECT_GE(sandboxed.size(), 2u);  // bwrap and what it started

  const Outcome o = p.finish(/*deadline=*/1s);
  EXPECT_FALSE(o.exited);
  EXPECT_EQ(o.status, SIGKILL);
  EXPECT_FALSE(accepted(o, expected_reply(2, sent)));
  EXPECT_TRUE(o.out.empty());

  // bwrap takes the confined verifier with it.
  bool all_gone = false;
  for (int i = 0; i < 500 && !all_gone; ++i) {
    all_gone = std::all_of(sandboxed.begin(), sandboxed.end(), gone_or_zombie);
    if (!all_gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(all_gone);
}

}  // namespace
}  // namespace marvek
