/*
 * Covers both codecs at their limits and then the audit check itself. The codec tests build or
 * patch raw bytes, so they can hold counts and lengths that disagree. The check tests take real
 * responses from one shared Directory, damage a single part and expect the exact reason, which
 * also fixes the order in which the checks run. The last test swaps in a throwing checker.
 */
#include "kt/akd/audit.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "kt/akd/wire.hpp"
#include "support/kt_directory.hpp"

namespace marvek::kt {
namespace {

using test::kt_directory::Directory;

// Writes the bytes by hand rather than through the encoder, so count can contradict the two
// epochs. The roots are filler, 32 bytes of 0x5C each, since decoding does not look into them.
Bytes response_bytes(std::uint64_t from, std::uint64_t to, std::uint64_t count, Bytes proof = {}) {
  Bytes out{1, 5};
  wire::put_u64(out, from);
  wire::put_u64(out, to);
  wire::put_u32(out, count);
  out.resize(out.size() + 32 * count, 0x5C);
  wire::put_u32(out, proof.size());
  wire::put(out, proof);
  return out;
}

TEST(AuditResponseCodec, Limits) {
  // 4096 steps is the widest range accepted; the first refused case below has one more.
  const auto widest = codec::decode_audit_response(response_bytes(10, 10 + 4096, 4096));
  ASSERT_TRUE(widest);
  EXPECT_EQ(widest->roots.size(), 4096u);
  EXPECT_EQ(codec::encode_audit_response(*widest), response_bytes(10, 10 + 4096, 4096));
  // The highest epoch is itself a valid end.
  EXPECT_TRUE(codec::decode_audit_response(response_bytes(kMaxEpoch - 1, kMaxEpoch, 1)));

  struct Case {
    Bytes input;
    KtCodecError error;
  };
  Bytes trailing = response_bytes(1, 2, 1);
  trailing.push_back(0);
  // The length still says 3 while only 2 bytes follow.
  Bytes short_proof = response_bytes(1, 2, 1, Bytes(3));
  short_proof.pop_back();
  Bytes huge_proof = response_bytes(1, 2, 1);
  // The proof length starts at 54: 2 header bytes, two 8-byte epochs, a 4-byte count and one
  // 32-byte root. No body follows, so the length limit has to be applied before the body is read.
  huge_proof[22 + 32] = 0x02;  // 33,554,433 bytes announced
  huge_proof[22 + 32 + 3] = 0x01;
  // Several inputs break more than one rule and so pin the order of checks: 4097 roots for 7 to 9
  // is reported as too many, not as a mismatch with the epochs, and the oversized input is refused
  // for its size before its version byte is read.
  const Case cases[] = {
      {response_bytes(10, 10 + 4097, 4097), KtCodecError::invalid_value("audit.epochs")},
      {response_bytes(kMaxEpoch, kMaxEpoch + 1, 1), KtCodecError::invalid_value("audit.epochs")},
      {response_bytes(7, 7, 0), KtCodecError::invalid_value("audit.epochs")},
      {response_bytes(7, 9, 1), KtCodecError::invalid_value("audit.roots")},
      {response_bytes(7, 9, 4097), KtCodecError::too_many_entries("audit.roots", 4097, 4096)},
      {Bytes{1, 5, 0, 0}, KtCodecError::truncated("audit.from_epoch")},
      {Bytes{1, 9}, KtCodecError::wrong_type(5, 9)},
      {Bytes{2}, KtCodecError::unsupported_version(2)},
      {trailing, KtCodecError::trailing_bytes(1)},
      {short_proof, KtCodecError::truncated("proof")},
      {huge_proof, KtCodecError::field_too_long("proof", 33'554'433, 33'554'432)},
      {Bytes(kMaxAuditResponse + 1), KtCodecError::too_long(kMaxAuditResponse)},
  };
  for (const Case& c : cases) {
    const auto result = codec::decode_audit_response(c.input);
    ASSERT_FALSE(result) << c.error.message();
    EXPECT_EQ(result.error(), c.error) << result.error().message();
  }
  // The roots' count is checked against the bytes left before they are read.
  Bytes cut = response_bytes(7, 9, 2);
  // Leaves 40 bytes where two roots need 64. The error names the counted field, audit.roots, where
  // running out in the middle of a root would name audit.root.
  cut.resize(22 + 40);
  EXPECT_EQ(codec::decode_audit_response(cut).error(), KtCodecError::truncated("audit.roots"));
}

TEST(AppendOnlyProofCodec, Limits) {
  AppendOnlyProof proof;
  TreeElement element;
  element.label.bit_length = 256;
  // One step with both lists filled and one with neither, so the round trip covers empty lists
  // too.
  proof.steps = {AppendOnlyStep{{element}, {element, element}}, AppendOnlyStep{}};
  proof.epochs = {4, 5};
  const Bytes body = codec::encode_append_only_proof(proof);
  EXPECT_EQ(codec::decode_append_only_proof(body), proof);

  Bytes three_two;
  wire::put_u32(three_two, 3);
  // Eight zero bytes are the two zero counts of one step.
  for (int i = 0; i < 3; ++i) wire::put_u64(three_two, 0);  // three empty steps
  wire::put_u32(three_two, 2);
  wire::put_u64(three_two, 0);
  wire::put_u64(three_two, 1);
  Bytes label_257 = body;
  // Bytes 0 to 3 count the steps and 4 to 7 the first step's insertions, so the label starts at 8.
  // Its 256 is stored as 0x0100, and the change makes it 257.
  label_257[4 + 4] = 0x01;  // the first inserted element's bit length: 0x0101
  label_257[4 + 5] = 0x01;
  struct Case {
    Bytes input;
    KtCodecError error;
  };
  // The 4097 steps are refused by the limit although no bytes follow, so the limit is tested
  // before the bytes left. The last case announces nine elements, 594 bytes, with 4 remaining.
  const Case cases[] = {
      {Bytes{}, KtCodecError::truncated("audit.proofs")},
      {three_two, KtCodecError::invalid_value("audit.epochs")},
      {label_257, KtCodecError::invalid_value("node_label.len")},
      {Bytes{0, 0, 0x10, 0x01}, KtCodecError::too_many_entries("audit.proofs", 4097, 4096)},
      {Bytes{0, 0, 0, 1, 0, 0, 0, 9, 0, 0, 0, 0}, KtCodecError::truncated("audit.inserted")},
  };
  for (const Case& c : cases) {
    const auto result = codec::decode_append_only_proof(c.input);
    ASSERT_FALSE(result) << c.error.message();
    EXPECT_EQ(result.error(), c.error) << result.error().message();
  }
  // A bit length of 0 passes the decoder; it is tree_root that refuses such a label later.
  Bytes zero_length = body;
  zero_length[8] = 0;
  zero_length[9] = 0;
  EXPECT_TRUE(codec::decode_append_only_proof(zero_length));
}

// A directory of three labels over ten epochs, some epochs changing nothing.
const Directory& directory() {
  // Built once and shared by the check tests, so they must not change it. Epochs 3 and 9 publish
  // no updates: both are odd multiples of three, and neither is 1 or 7.
  static const Directory d = [] {
    Directory dir;
    const DirectoryLabel alice = NameLabel{"alice"}, bob = NameLabel{"bob"};
    const DirectoryLabel carol = RegistrationLabel{7};
    for (int e = 1; e <= 10; ++e) {
      std::vector<std::pair<DirectoryLabel, Bytes>> updates;
      if (e % 3 != 0) updates.emplace_back(alice, Bytes{0, 1, 0, 1, static_cast<std::uint8_t>(e)});
      if (e % 2 == 0) updates.emplace_back(bob, Bytes{0, 1, 0, 1, static_cast<std::uint8_t>(e)});
      if (e == 1 || e == 7) updates.emplace_back(carol, Bytes{0, 1, 0, 0});
      dir.publish(updates);
    }
    return dir;
  }();
  return d;
}

// Descriptor and heads come from the shared directory, so a test varies only the response or the
// checker.
Result<void, KtError> audit(std::uint64_t from, std::uint64_t to, const AuditResponse& response,
                            const proof_backend::AppendOnlyCheck& check = akd::check_append_only) {
  const Directory& d = directory();
  return verify::verify_audit(d.descriptor(), d.head(from), d.head(to), response, check);
}

TEST(AuditCheck, DirectoryAuditsVerify) {
  const Directory& d = directory();
  // A single step, a short range that starts at an epoch without updates, and the whole history
  // from epoch 0, which also crosses both empty epochs.
  for (const auto& [from, to] : {std::pair{4, 5}, std::pair{3, 5}, std::pair{0, 10}}) {
    const AuditResponse response = d.audit(from, to);
    const auto decoded = codec::decode_audit_response(codec::encode_audit_response(response));
    ASSERT_EQ(decoded, response);
    const auto result = audit(from, to, *decoded);
    // The streamed text is evaluated only on failure, so error() is not called on a success.
    EXPECT_TRUE(result) << from << ".." << to << ": " << display_error(result.error());
  }
}

TEST(AuditCheck, Refusals) {
  const Directory& d = directory();
  // Four steps, starting at epochs 2, 3, 4 and 5; roots[0] to roots[3] belong to epochs 3 to 6.
  const AuditResponse good = d.audit(2, 6);
  // Decodes the good proof, applies one change and encodes it again, so the bytes stay well formed
  // and the refusal comes from the tree check or the epoch check.
  auto with_proof = [&](auto change) {
    AppendOnlyProof proof = *codec::decode_append_only_proof(good.proof);
    change(proof);
    AuditResponse response = good;
    response.proof = codec::encode_append_only_proof(proof);
    return response;
  };
  AuditResponse other_root = good;
  // Index 1 is epoch 4, the tree after the second step, so the step from epoch 3 is the first that
  // fails.
  other_root.roots[1] = d.root(9);
  AuditResponse wrong_last = good;
  wrong_last.roots.back() = d.root(5);
  AuditResponse fewer_roots = good;
  // Putting the true last root back gets this past the end-head comparison; three roots for four
  // epochs is then what fails.
  fewer_roots.roots.pop_back();
  fewer_roots.roots.back() = good.roots.back();
  AuditResponse empty_proof = good;
  empty_proof.proof.clear();

  struct Case {
    const char* name;
    AuditResponse response;
    std::string reason;
  };
  // Index i of steps is the step from epoch 2 + i. A damaged unchanged node is caught when the
  // tree before the step is rebuilt, earlier than a damaged insertion, hence the different
  // reasons.
  const Case cases[] = {
      {"changed leaf", with_proof([](AppendOnlyProof& p) { p.steps[1].inserted[0].value[0] ^= 1; }),
       "the step from epoch 3 does not only add leaves"},
      {"dropped leaf", with_proof([](AppendOnlyProof& p) { p.steps[2].inserted.pop_back(); }),
       "the step from epoch 4 does not only add leaves"},
      {"changed unchanged node",
       with_proof([](AppendOnlyProof& p) { p.steps[0].unchanged[0].value[0] ^= 1; }),
       "the unchanged nodes of the step from epoch 2 do not give its root"},
      {"root of another epoch", other_root, "the step from epoch 3 does not only add leaves"},
      {"last root", wrong_last, "the last root differs from the end head"},
      {"shifted epochs", with_proof([](AppendOnlyProof& p) {
         // Turns 2, 3, 4, 5 into 3, 4, 5, 6, keeping the count right so that only the values are
         // wrong.
         for (auto& e : p.epochs) ++e;
       }),
       "the proof covers other epochs"},
      {"roots and epochs", fewer_roots, "the response's epochs and roots do not match"},
  };
  for (const Case& c : cases) {
    const auto result = audit(2, 6, c.response);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), KtError::extension_unproven(2, 6, c.reason))
        << c.name << ": " << display_error(result.error());
  }
  EXPECT_EQ(display_error(audit(2, 6, cases[0].response).error()),
            "the server cannot prove that epoch 6 extends epoch 2: the step from epoch 3 does "
            "not only add leaves");

  // Heads that are not the two the response is about.
  EXPECT_EQ(audit(2, 7, good).error(),
            KtError::extension_unproven(2, 7, "the response covers other epochs"));
  // Both epochs differ from the response's as well; the order of the heads is tested first.
  EXPECT_EQ(audit(6, 2, good).error(),
            KtError::extension_unproven(6, 2, "the end is not after the start"));
  // Bytes that do not decode are reported as malformed, unlike the refusals above.
  EXPECT_EQ(audit(2, 6, empty_proof).error(),
            KtError::malformed(KtCodecError::truncated("audit.proofs")));

  // Heads of another log: the start head is named first.
  Directory other(60);
  // An empty publish still makes an epoch, which head(1) needs.
  other.publish({});
  const auto wrong = verify::verify_audit(d.descriptor(), other.head(0), other.head(1), good);
  EXPECT_EQ(wrong.error(), KtError::wrong_log(codec::log_id(d.descriptor()), other.head(0).log_id));
}

TEST(AuditCheck, ThrowingVerifierIsAFailureText) {
  const AuditResponse response = directory().audit(1, 3);
  // Left uncaught in the audit thread, this exception would end the process; the test expects an
  // ordinary error.
  const proof_backend::AppendOnlyCheck throws =
      [](const akd::AppendOnlyInput&) -> std::optional<std::string> {
    throw std::out_of_range("index");
  };
  EXPECT_EQ(audit(1, 3, response, throws).error(),
            KtError::extension_unproven(1, 3, "the audit verifier panicked on this proof"));
  // The same response passes with the real check, so the failure came from the checker alone.
  EXPECT_TRUE(audit(1, 3, response));
}

}  // namespace
}  // namespace marvek::kt
