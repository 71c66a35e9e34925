/*
 * Pins the exact wording a reader sees for key-transparency failures: the short form of a log id,
 * the codec error messages and the display text of the wider error type. Each table pairs a
 * constructed error with its full expected string, and a loop compares the two, printing the
 * error's debug form on a mismatch. Nothing is decoded here, so errors are built directly through
 * their factory functions. A change of wording, argument order or number formatting has to be made
 * in these tables too.
 */
#include "kt/codec/errors.hpp"

#include <gtest/gtest.h>

namespace marvek::kt {
namespace {

// Fills the id with consecutive values, so a byte printed out of order changes the text. The cast
// wraps at 256: starting from 0xF0, byte 15 is 0xFF and byte 16 is 0x00.
LogId id_with_prefix(std::uint8_t first) {
  LogId id;
  for (std::size_t i = 0; i < 32; ++i) id.bytes[i] = static_cast<std::uint8_t>(first + i);
  return id;
}

TEST(KtErrors, LogIdText) {
  LogId id = id_with_prefix(0);
  EXPECT_EQ(id.to_text(), "LogId(0001020304050607\u2026)");
  id.bytes[31] = 0xFF;  // the bytes after the eighth are not shown
  EXPECT_EQ(id.to_text(), "LogId(0001020304050607\u2026)");
  // High values show that the hex digits are lower case; the first id has no letter digits among
  // its eight bytes.
  EXPECT_EQ(id_with_prefix(0xF0).to_text(), "LogId(f0f1f2f3f4f5f6f7\u2026)");
}

TEST(KtErrors, CodecTexts) {
  // The numeric arguments of one error differ from each other, because swapping two numbers would
  // still compile. The order is found before allowed for the limits (65, 64) but expected before
  // found for wrong_type (2, 1).
  const std::pair<KtCodecError, const char*> cases[] = {
      {KtCodecError::too_long(148), "the input is longer than 148 bytes"},
      {KtCodecError::truncated("head.root"), "the input ends inside `head.root`"},
      {KtCodecError::trailing_bytes(3), "3 bytes follow the end of the message"},
      {KtCodecError::field_too_long("head.signature", 65, 64),
       "`head.signature` is 65 bytes long, more than 64"},
      {KtCodecError::too_many_entries("note.signatures", 33, 32),
       "`note.signatures` has 33 entries, more than 32"},
      {KtCodecError::invalid_value("suite"), "`suite` has an invalid value"},
      {KtCodecError::unsupported_version(2), "format version 2 is not supported"},
      {KtCodecError::wrong_type(2, 1), "expected message type 2, got 1"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.message(), text) << error.debug();
}

TEST(KtErrors, EveryKtErrorText) {
  // Only the epochs are set, since the evidence texts print nothing else of the heads.
  SignedHead five, seven;
  five.epoch = 5;
  seven.epoch = 7;
  // For wrong_log the first argument is the expected id and the second the one found, while the
  // text names the found one first. The equivocation row passes the same head twice, so its text
  // follows from the evidence kind and the epoch, not from comparing roots.
  const std::pair<KtError, const char*> cases[] = {
      {KtError::malformed(KtCodecError::truncated("version")),
       "malformed key-transparency message: the input ends inside `version`"},
      {KtError::wrong_log(id_with_prefix(0), id_with_prefix(0x10)),
       "the head belongs to another log (LogId(1011121314151617\u2026), expected "
       "LogId(0001020304050607\u2026))"},
      {KtError::bad_head_signature(), "the head's signature is invalid"},
      {KtError::wrong_label(), "the response is for another label than the one requested"},
      {KtError::stale_head(5000), "the head is 5000 ms old"},
      {KtError::future_head(70), "the head was signed 70 ms in the future"},
      {KtError::epoch_rollback(20, 15), "the server went back from epoch 20 to 15"},
      {KtError::equivocation({EvidenceKind::TwoRoots, seven, seven}),
       "the server signed two different roots for epoch 7"},
      {KtError::time_order({EvidenceKind::TimeOrder, five, seven}),
       "the server signed epoch 5 after epoch 7"},
      {KtError::proof_failed(ProofKind::Lookup, "bad path"),
       "the Lookup proof does not verify: bad path"},
      {KtError::proof_failed(ProofKind::History, "gap"), "the History proof does not verify: gap"},
      {KtError::extension_unproven(3, 9, "no proof"),
       "the server cannot prove that epoch 9 extends epoch 3: no proof"},
      {KtError::bad_value(), "a directory value is malformed or of an unknown format"},
      {KtError::roster_mismatch(),
       "the identity record does not match the log's roster commitment"},
      {KtError::record_invalid("expired"),
       "the committed identity record does not verify: expired"},
      {KtError::no_entry(), "the server reports no entry (unauthenticated)"},
      {KtError::own_key_changed(4, 12),
       "own key changed without this identity: version 4 at epoch 12"},
      {KtError::version_changed(6), "version 6 changed between two verified histories"},
      {KtError::label_rollback(8, 2), "the label went back from version 8 to 2"},
      {KtError::checkpoint_invalid("the head is not in the witnessed checkpoint"),
       "the server's checkpoint does not check out: the head is not in the witnessed "
       "checkpoint"},
      {KtError::epoch_beyond_checkpoint(8, 10),
       "the server showed epoch 8 as its newest although its witnessed log holds 10 epochs"},
      {KtError::automatic_unavailable("too few witnesses cosigned the server's log"),
       "automatic verification unavailable: too few witnesses cosigned the server's log"},
      {KtError::account_mismatch("alice"), "the log maps alice to another account"},
  };
  // A row added or removed without updating this number stops the build.
  static_assert(std::size(cases) == 23);  // 22 variants, ProofFailed with both kinds
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(display_error(error), text) << error.debug();
  }
}

}  // namespace
}  // namespace marvek::kt
