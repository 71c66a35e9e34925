// The two verifier programs, run for real on pipes.
#include <gtest/gtest.h>

#include "update_requests.hpp"

namespace marvek {
namespace {

using namespace std::chrono_literals;
using namespace marvek::testing;

// Covers both ends of the accepted message length: 1 and 263554 bytes pass here, while 0 and
// 263555 are refused in EveryRefusalLooksTheSame.
TEST(UpdateVerifierProgram, ValidRequestsGetTheReplyBoundToThem) {
  const EdKey ed;
  for (std::size_t n : {std::size_t{1}, std::size_t{1000}, std::size_t{263'554}}) {
    const Bytes msg = crypto::testing::pattern_bytes(n);
    // The request is kept in a variable because the expected reply hashes these same bytes; a
    // reply computed for another request would not match.
    const Bytes sent = request(1, ed.pk, ed.sign(msg), msg);
    const Outcome o = run_verifier({kEdProgram}, sent);
    EXPECT_TRUE(o.exited && o.status == 0) << "Ed25519 " << n << ": " << as_text(o.err);
    EXPECT_TRUE(o.err.empty());
    EXPECT_EQ(o.out, expected_reply(1, sent)) << "Ed25519 " << n;
  }
  for (const char* name : {"ML-DSA-44/update-context-1", "ML-DSA-44/update-context-text",
                           "ML-DSA-44/update-context-263554"}) {
    const MlCase& c = ml(name);
    const Bytes sent = request(2, c.pk, c.sig, c.msg);
    const Outcome o = run_verifier({kMlProgram}, sent);
    EXPECT_TRUE(o.exited && o.status == 0) << name << ": " << as_text(o.err);
    EXPECT_TRUE(o.err.empty());
    EXPECT_EQ(o.out, expected_reply(2, sent)) << name;
  }
}

TEST(UpdateVerifierProgram, SameRequestTwiceGivesTheSameBytes) {
  const MlCase& c = ml("ML-DSA-44/update-context-33");
  const Bytes sent = request(2, c.pk, c.sig, c.msg);
  const Outcome first = run_verifier({kMlProgram}, sent);
  const Outcome second = run_verifier({kMlProgram}, sent);
  // Stops here on failure, since two failed runs would both have empty output and compare as
  // equal.
  ASSERT_EQ(first.status, 0);
  // 9 bytes of reply magic and algorithm plus a 32-byte SHA-256 digest.
  EXPECT_EQ(first.out.size(), 41u);
  EXPECT_EQ(first.out, second.out);
}

// Each case departs from a request that would verify, or swaps in another key or signature, and
// must end in the same status, empty output and error text. A caller therefore can't tell from the
// result which check refused it.
TEST(UpdateVerifierProgram, EveryRefusalLooksTheSame) {
  const EdKey ed;
  const Bytes msg = {'m', 'a', 'r', 'v', 'e', 'k'};
  const Bytes ed_sig = ed.sign(msg);
  const Bytes ed_ok = request(1, ed.pk, ed_sig, msg);
  const MlCase& good = ml("ML-DSA-44/update-context-text");
  const Bytes ml_ok = request(2, good.pk, good.sig, good.msg);

  // These helpers take or build a copy, so ed_ok and ml_ok stay intact for the later cases.
  auto with_byte = [](Bytes b, std::size_t at, std::uint8_t v) {
    b[at] = v;
    return b;
  };
  auto cut = [](const Bytes& b, std::size_t size) {
    return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(size));
  };
  auto plus = [](Bytes b, std::uint8_t v) {
    b.push_back(v);
    return b;
  };
  // Read as little-endian, a 1 followed by zeros is y = 1, the neutral element of the curve.
  Bytes identity_key(32, 0);
  identity_key[0] = 1;
  // The prime p is ED, thirty FF bytes, then 7F in little-endian order, so EE in front is p + 1.
  // Reduced modulo p it would name the same point as identity_key, which is why the encoding
  // itself has to be refused.
  Bytes non_canonical_key(32, 0xFF);
  non_canonical_key[0] = 0xEE;  // y = 1 + p
  non_canonical_key[31] = 0x7F;
  Bytes changed_msg = msg;
  // Flips the lowest bit, turning 'm' into 'l'; the length stays the same, so only the signature
  // check can notice.
  changed_msg[0] ^= 1;

  // extra_args go after the program path on the command line. Even an empty string there counts as
  // an argument, which the "empty argument" case relies on.
  struct Case {
    std::string name;
    const std::string* program;
    Bytes input;
    std::vector<std::string> extra_args;
  };
  // The cut points follow the layout. For Ed25519 the header ends at 13, the key at 45 and the
  // signature at 109, so 12, 40 and 100 each stop inside a different part. For ML-DSA-44 the key
  // takes 1312 bytes and the signature 2420, so 1311 and 2419 leave each one byte short.
  const std::vector<Case> cases = {
      {"ed: message length 0", &kEdProgram, request(1, ed.pk, ed_sig, msg, 0), {}},
      {"ed: message length 263555", &kEdProgram, request(1, ed.pk, ed_sig, msg, 263'555), {}},
      {"ed: ML-DSA request", &kEdProgram, ml_ok, {}},
      {"ed: algorithm 3", &kEdProgram, with_byte(ed_ok, 8, 3), {}},
      {"ed: reply magic", &kEdProgram, with_byte(ed_ok, 5, 'P'), {}},
      {"ed: eighth magic byte", &kEdProgram, with_byte(ed_ok, 7, '2'), {}},
      {"ed: short in header", &kEdProgram, cut(ed_ok, 12), {}},
      {"ed: short in key", &kEdProgram, cut(ed_ok, 40), {}},
      {"ed: short in signature", &kEdProgram, cut(ed_ok, 100), {}},
      {"ed: short in message", &kEdProgram, cut(ed_ok, ed_ok.size() - 1), {}},
      {"ed: trailing byte", &kEdProgram, plus(ed_ok, 0), {}},
      {"ed: empty argument", &kEdProgram, ed_ok, {""}},
      {"ed: message changed", &kEdProgram, request(1, ed.pk, ed_sig, changed_msg), {}},
      {"ed: identity key", &kEdProgram, request(1, identity_key, Bytes(64, 0), msg), {}},
      {"ed: non-canonical key", &kEdProgram, request(1, non_canonical_key, ed_sig, msg), {}},
      {"ml: message length 0", &kMlProgram, request(2, good.pk, good.sig, good.msg, 0), {}},
      {"ml: message length 263555",
       &kMlProgram,
       request(2, good.pk, good.sig, good.msg, 263'555),
       {}},
      {"ml: Ed25519 request", &kMlProgram, ed_ok, {}},
      {"ml: algorithm 0", &kMlProgram, with_byte(ml_ok, 8, 0), {}},
      {"ml: reply magic", &kMlProgram, with_byte(ml_ok, 5, 'P'), {}},
      {"ml: short in key", &kMlProgram, cut(ml_ok, 13 + 1311), {}},
      {"ml: short in signature", &kMlProgram, cut(ml_ok, 13 + 1312 + 2419), {}},
      {"ml: short in message", &kMlProgram, cut(ml_ok, ml_ok.size() - 1), {}},
      {"ml: trailing byte", &kMlProgram, plus(ml_ok, 0xFF), {}},
      {"ml: argument", &kMlProgram, ml_ok, {"--help"}},
      {"ml: message changed",
       &kMlProgram,
       with_byte(ml_ok, ml_ok.size() - 1, ml_ok.back() ^ 1),
       {}},
      {"ml: empty context",
       &kMlProgram,
       [] {
         // A request has no place for a context: c.context is not sent, and the verifier must
         // apply its own. This case and the next show that a signature made under a different one
         // does not pass.
         const MlCase& c = ml("ML-DSA-44/signed-without-context");
         return request(2, c.pk, c.sig, c.msg);
       }(),
       {}},
      {"ml: other context",
       &kMlProgram,
       [] {
         const MlCase& c = ml("ML-DSA-44/signed-other-context");
         return request(2, c.pk, c.sig, c.msg);
       }(),
       {}},
      {"ml: pre-hash form",
       &kMlProgram,
       [] {
         const MlCase& c = ml("ML-DSA-44/prehash-form");
         return request(2, c.pk, c.sig, c.msg);
       }(),
       {}},
      {"ml: hint malformed",
       &kMlProgram,
       [] {
         const MlCase& c = ml("ML-DSA-44/hint-count-over-omega");
         return request(2, c.pk, c.sig, c.msg);
       }(),
       {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> command = {*c.program};
    command.insert(command.end(), c.extra_args.begin(), c.extra_args.end());
    expect_rejected(run_verifier(command, c.input), c.name);
  }
}

TEST(UpdateVerifierProgram, AnswersOnlyAfterTheEndOfInput) {
  const MlCase& c = ml("ML-DSA-44/update-context-1");
  const Bytes sent = request(2, c.pk, c.sig, c.msg);
  testing::VerifierProcess p({kMlProgram});
  ASSERT_TRUE(p.started());
  // Both outputs stay open while the verifier waits, so pump runs for its full 300 ms. The whole
  // request has had that time to arrive, and silence afterwards means the verifier is waiting for
  // the end of input.
  p.pump(sent, /*then_close=*/false, 300ms);
  EXPECT_TRUE(p.out_so_far().empty());
  EXPECT_TRUE(p.running());
  p.close_input();
  // There is nothing left to write; this call only collects the reply until both outputs end. It
  // has to come before finish, which does not read the pipes itself.
  p.pump({}, true, 20s);
  const Outcome o = p.finish(20s);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, expected_reply(2, sent));
}

TEST(UpdateVerifierProgram, FailedReplyWriteIsARejection) {
  const EdKey ed;
  const Bytes msg = {1, 2, 3};
  testing::VerifierProcess p({kEdProgram});
  ASSERT_TRUE(p.started());
  // Closed before the request is sent, so the verifier cannot have replied already.
  p.close_output();  // the reply write now fails with EPIPE
  p.pump(request(1, ed.pk, ed.sign(msg), msg), true, 20s);
  const Outcome o = p.finish(20s);
  // A normal exit, rather than death by SIGPIPE, is what lets the program print its rejection
  // text.
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(as_text(o.err), kRejected);
}

}  // namespace
}  // namespace marvek
