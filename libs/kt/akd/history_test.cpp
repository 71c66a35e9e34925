/*
 * Builds one small directory in memory and checks history proofs drawn from it against the decoder
 * and the verifier. Genuine proofs must verify, and copies with one thing altered must fail with
 * an exact error, so a refusal for the wrong reason also fails the test. The order test puts a
 * caller's check in place of the verifier, which isolates the rules on versions and epochs. The
 * codec test works on raw bytes below the message envelope. The tests share a directory that is
 * built once and then only read, so they can run in any order.
 */
#include "kt/akd/history.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "kt/akd/wire.hpp"
#include "support/kt_directory.hpp"

namespace marvek::kt {
namespace {

using codec::MessageType;
using test::kt_directory::Directory;

// Three different label kinds, so the envelope and the label key are exercised for an identity, an
// account and a name.
const DirectoryLabel kAlice = IdentityLabel{{1, 2, 3}};
const DirectoryLabel kBob = AccountLabel{{9, 9}};
const DirectoryLabel kOdd = NameLabel{"odd"};

// alice: five versions at epochs 1, 2, 4, 5 and 8; bob: one at 3; odd: one at 6 that is not a
// directory value. Nine epochs in all.
const Directory& directory() {
  // The static local is filled on first use and is const afterwards. Each publish call makes one
  // epoch, so the calls' order fixes the epoch numbers that the tests below rely on.
  static const Directory d = [] {
    Directory dir;
    // The bytes decode as a two-byte 3, a two-byte length of 1 and the byte n. That is why the
    // test below expects DirectoryValue{3, {n}}.
    auto value = [](std::uint8_t n) { return Bytes{0, 3, 0, 1, n}; };
    dir.publish({{kAlice, value(1)}});
    dir.publish({{kAlice, value(2)}});
    dir.publish({{kBob, value(30)}});
    dir.publish({{kAlice, value(3)}});
    dir.publish({{kAlice, value(4)}});
    dir.publish({{kOdd, Bytes{0, 0}}});
    // An empty publish still advances the epoch. Here it makes epoch 7, so alice's fifth version
    // lands at 8; the one at the end makes epoch 9, a head later than her newest version.
    dir.publish({});
    dir.publish({{kAlice, value(5)}});
    dir.publish({});
    return dir;
  }();
  return d;
}

// Takes the route of a received message: envelope decoding first, then verification against the
// directory's descriptor. A decoding error is wrapped as malformed, so both stages report through
// KtError.
Result<VerifiedHistory, KtError> history(const DirectoryLabel& asked, ByteView bytes,
                                         const verify::HistoryCheck* check = nullptr) {
  const auto message = codec::decode_label_proof(bytes);
  if (!message) return fail(KtError::malformed(message.error()));
  return verify::verify_history_proof_with(directory().descriptor(), asked, *message, check);
}

// Puts an altered proof into an envelope for the given label and epoch, so that a refusal comes
// from the proof and not from what surrounds it.
Bytes with_body(const DirectoryLabel& label, std::uint64_t at, const HistoryProof& proof) {
  return directory().label_message(MessageType::HistoryProof, label, at,
                                   codec::encode_history_proof(proof));
}

TEST(HistoryCheck, CompleteHistoriesVerify) {
  const Directory& d = directory();
  const auto alice = history(kAlice, d.history_message(kAlice, 9));
  ASSERT_TRUE(alice) << display_error(alice.error());
  ASSERT_EQ(alice->updates.size(), 5u);
  const std::uint64_t epochs[] = {8, 5, 4, 2, 1};
  for (std::size_t i = 0; i < 5; ++i) {
    // Updates run from the newest to the oldest, so index 0 holds version 5 and index 4 holds
    // version 1.
    EXPECT_EQ(alice->updates[i].version, 5 - i);
    EXPECT_EQ(alice->updates[i].epoch, epochs[i]);
    EXPECT_EQ(alice->updates[i].value,
              (values::DirectoryValue{3, Bytes{static_cast<std::uint8_t>(5 - i)}}));
    EXPECT_EQ(alice->updates[i].label, kAlice);
  }
  EXPECT_EQ(alice->head, d.head(9));
  EXPECT_EQ(alice->label, kAlice);

  const auto bob = history(kBob, d.history_message(kBob, 9));
  ASSERT_TRUE(bob) << display_error(bob.error());
  ASSERT_EQ(bob->updates.size(), 1u);
  EXPECT_EQ(bob->updates[0].epoch, 3u);
  // Under the head of the epoch the version appeared in: no future markers.
  EXPECT_TRUE(history(kBob, d.history_message(kBob, 3)));
}

TEST(HistoryCheck, Refusals) {
  const Directory& d = directory();
  const HistoryProof good = d.history_proof(kAlice, 9);
  // Works on a copy of the good proof, so one case's change never reaches another.
  auto changed = [&](auto change) {
    HistoryProof proof = good;
    change(proof);
    return with_body(kAlice, 9, proof);
  };
  struct Case {
    const char* name;
    DirectoryLabel asked;
    Bytes message;
    KtError error;
  };
  // Removing index 2 hides version 3 and leaves four updates headed by version 5. The version at
  // the top then disagrees with the number of updates, and the reason names update 0.
  const Case cases[] = {
      {"one version hidden", kAlice,
       changed([](HistoryProof& p) { p.updates.erase(p.updates.begin() + 2); }),
       KtError::proof_failed(ProofKind::History, "update 0: version 5 at epoch 8")},
      {"newest version missing", kAlice,
       with_body(kAlice, 9,
                 [&] {
                   // What the directory showed at epoch 7, under the head of epoch 9.
                   HistoryProof p = d.history_proof(kAlice, 7);
                   // The paths must lead to the root of epoch 9, so the older versions are taken
                   // from the current proof. There version 5 sits at index 0, hence the shift by
                   // one.
                   const HistoryProof now = d.history_proof(kAlice, 9);
                   for (std::size_t i = 0; i < p.updates.size(); ++i)
                     p.updates[i] = now.updates[i + 1];
                   // Past marker 2; future markers 5 and 8, the first shown by the absence of 6.
                   p.past_markers = {now.past_markers[0]};
                   p.past_marker_paths = {now.past_marker_paths[0]};
                   // The VRF proof for version 5 is genuine, but the absence path beside it
                   // belongs to version 6. No absence path can be had for version 5, because it
                   // exists in the tree.
                   p.future_markers = {d.prove(Directory::label_key(kAlice), Freshness::Fresh, 5),
                                       now.future_markers[1]};
                   p.future_marker_paths = {now.future_marker_paths[0], now.future_marker_paths[1]};
                   return p;
                 }()),
       KtError::proof_failed(ProofKind::History, "marker version 5 is not shown absent")},
      {"another label", kBob, d.history_message(kAlice, 9), KtError::wrong_label()},
      {"changed value", kAlice, changed([](HistoryProof& p) { p.updates[3].value.back() ^= 1; }),
       KtError::proof_failed(ProofKind::History,
                             "version 2: the leaf does not commit to the value")},
      {"previous version not stale", kAlice,
       changed([](HistoryProof& p) { p.updates[0].previous = p.updates[1].existence; }),
       KtError::proof_failed(ProofKind::History,
                             "version 5: the previous version is not shown stale")},
      {"past marker dropped", kAlice, changed([](HistoryProof& p) {
         // Marker and path go together, since the decoder refuses lists of unequal length before
         // the verifier could count them. Between versions 1 and 5 the powers of two are 2 and 4,
         // hence the two expected.
         p.past_markers.pop_back();
         p.past_marker_paths.pop_back();
       }),
       KtError::proof_failed(ProofKind::History, "expected 2 past markers, got 1")},
      {"future marker present", kAlice, changed([&](HistoryProof& p) {
         // Version 6 is the next one after 5, so its absence has to be shown. The VRF proof put
         // here is for version 5, which exists.
         p.future_markers[0] = d.prove(Directory::label_key(kAlice), Freshness::Fresh, 5);
       }),
       KtError::proof_failed(ProofKind::History, "marker version 6 is not shown absent")},
      {"not a directory value", kOdd, d.history_message(kOdd, 9), KtError::bad_value()},
      {"no versions", kAlice, changed([](HistoryProof& p) { p.updates.clear(); }),
       KtError::proof_failed(ProofKind::History, "no versions")},
  };
  for (const Case& c : cases) {
    const auto result = history(c.asked, c.message);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name << ": " << display_error(result.error());
  }
}

// The order of versions and epochs is checked before the verifier runs.
TEST(HistoryCheck, VersionAndEpochOrder) {
  // Accepts whatever it is given and returns a fixed value that decodes, so a refusal in the table
  // below must come from the order rules.
  const verify::HistoryCheck accept = [](const HistoryProof& p) {
    std::vector<CheckedUpdate> out;
    for (const auto& u : p.updates) out.push_back({u.epoch, u.version, Bytes{0, 1, 0, 0}});
    return Result<std::vector<CheckedUpdate>, std::string>(std::move(out));
  };
  // The pairs are version first, then epoch.
  auto message = [](std::vector<std::pair<std::uint64_t, std::uint64_t>> versions,
                    std::uint64_t head_epoch) {
    HistoryProof p;
    for (const auto& [version, epoch] : versions) {
      HistoryUpdate u;
      u.version = version;
      u.epoch = epoch;
      // The encoding has no flag for the previous version's proof; the decoder expects it from
      // version 2 on. Zeroed proofs are enough, because the check used here does not look at them.
      if (version >= 2) {
        u.previous_vrf = VrfProof{};
        u.previous = MembershipPath{};
      }
      p.updates.push_back(u);
    }
    // The head is signed again after its epoch changes, otherwise the signature would no longer
    // match. This allows head epochs such as 30, beyond the nine published.
    kt::SignedHead head = directory().head(1);
    head.epoch = head_epoch;
    const LabelProofMessage m{directory().sign(head), kAlice, codec::encode_history_proof(p)};
    return *codec::encode_label_proof_message(m, MessageType::HistoryProof);
  };
  struct Case {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> versions;
    std::uint64_t head_epoch;
    std::optional<std::string> reason;
  };
  // Versions must count down to 1 without a gap, epochs must strictly fall, and the newest may
  // equal the head's epoch but not pass it. Two versions at epoch 10 fail at update 1, the first
  // whose epoch is not lower.
  const Case cases[] = {
      {{{3, 30}, {2, 20}, {1, 10}}, 30, std::nullopt},
      {{{3, 30}, {2, 20}, {1, 10}}, 29, "update 0: version 3 at epoch 30"},
      {{{2, 10}, {1, 10}}, 30, "update 1: version 1 at epoch 10"},
      {{{1, 10}, {2, 20}}, 30, "update 0: version 1 at epoch 10"},
      {{{3, 30}, {1, 10}}, 30, "update 0: version 3 at epoch 30"},
  };
  for (const Case& c : cases) {
    const auto result = history(kAlice, message(c.versions, c.head_epoch), &accept);
    if (!c.reason) {
      EXPECT_TRUE(result) << display_error(result.error());
      continue;
    }
    ASSERT_FALSE(result) << *c.reason;
    EXPECT_EQ(result.error(), KtError::proof_failed(ProofKind::History, *c.reason))
        << display_error(result.error());
  }

  // An exception inside the check must come back as an ordinary refusal and not leave the
  // verification call.
  const verify::HistoryCheck throws =
      [](const HistoryProof&) -> Result<std::vector<CheckedUpdate>, std::string> {
    throw std::bad_alloc();
  };
  const Bytes real = directory().history_message(kAlice, 9);
  EXPECT_EQ(history(kAlice, real, &throws).error(),
            KtError::proof_failed(ProofKind::History, "the verifier panicked on this proof"));
  EXPECT_TRUE(history(kAlice, real));
}

TEST(HistoryProofCodec, Counts) {
  const HistoryProof good = directory().history_proof(kAlice, 9);
  const Bytes body = codec::encode_history_proof(good);
  EXPECT_EQ(codec::decode_history_proof(body), good);

  // A body with only the update of version 1 (no markers), then the marker counts.
  HistoryProof one = directory().history_proof(kBob, 3);
  // Bob's only version is 1, so there are no past markers either. All four marker counts are then
  // zero, one byte each, and dropping the last four bytes leaves the updates alone.
  one.future_markers.clear();
  one.future_marker_paths.clear();
  Bytes updates_only = codec::encode_history_proof(one);
  updates_only.resize(updates_only.size() - 4);
  auto with_tail = [&](Bytes tail) {
    Bytes out = updates_only;
    wire::put(out, tail);
    return out;
  };
  // A count of 2 with two zeroed 80-byte VRF proofs, then a count of 1 with 68 zero bytes for the
  // path.
  Bytes markers{2};
  markers.resize(1 + 160, 0);
  markers.push_back(1);
  markers.resize(markers.size() + 68, 0);
  const Bytes two_markers_one_path = with_tail(markers);

  // An update of version 2 whose previous-version VRF proof is cut.
  Bytes cut;
  // In order: one update, epoch 5, version 2 and an empty value, then a zeroed existence VRF
  // proof. Version 2 makes the decoder go on to read a previous-version proof.
  wire::put_u32(cut, 1);
  wire::put_u64(cut, 5);
  wire::put_u64(cut, 2);
  wire::put_u32(cut, 0);
  cut.resize(cut.size() + 80, 0);
  MembershipPath leaf;
  codec::write_membership_path(leaf, cut);
  cut.resize(cut.size() + 79, 0);  // past the 200-byte minimum, short of the VRF proof

  struct Case {
    const char* name;
    Bytes input;
    KtCodecError error;
  };
  // An empty update list is well formed as bytes. Refusing it is the verifier's task, as the "no
  // versions" case above shows.
  Bytes no_updates;
  wire::put_u32(no_updates, 0);
  wire::put(no_updates, Bytes{0, 0, 0, 0});
  // The tails fill the four counts in order: past markers, past paths, future markers, future
  // paths. The count 0x1001 is 4097, one above the limit.
  const Case cases[] = {
      {"129 past markers", with_tail(Bytes{129}),
       KtCodecError::too_many_entries("past_markers", 129, 128)},
      {"paths unlike markers", two_markers_one_path,
       KtCodecError::invalid_value("past_marker_proofs")},
      {"no past marker count", updates_only, KtCodecError::truncated("past_markers")},
      {"future paths unlike markers", with_tail(Bytes{0, 0, 0, 1}),
       KtCodecError::truncated("future_marker_proofs")},
      {"cut previous-version proof", cut, KtCodecError::truncated("vrf_proof")},
      {"updates", Bytes{0, 0, 0x10, 0x01}, KtCodecError::too_many_entries("updates", 4097, 4096)},
      {"trailing", with_tail(Bytes{0, 0, 0, 0, 9}), KtCodecError::trailing_bytes(1)},
  };
  for (const Case& c : cases) {
    const auto result = codec::decode_history_proof(c.input);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name << ": " << result.error().message();
  }
  EXPECT_TRUE(codec::decode_history_proof(no_updates));
}

}  // namespace
}  // namespace marvek::kt
