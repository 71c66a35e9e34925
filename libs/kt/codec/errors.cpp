/*
 * Turns the two error types into text, in two forms: message() gives a sentence and debug() gives
 * the kind with its stored numbers and texts. Both switch on the kind and read just the members
 * that its factory filled in. A codec error inside a KtError is rendered by the codec error's own
 * method of the same form. The order of the numbers in a sentence can differ from the order in
 * which they are stored.
 */
#include "kt/codec/errors.hpp"

#include <fmt/format.h>

namespace marvek::kt {

std::string LogId::to_text() const {
  std::string out = "LogId(";
  // Prints the first 8 bytes as 16 hex digits and an ellipsis, so two ids that differ only later
  // look the same in a message. Compare the ids themselves, not this text.
  for (std::size_t i = 0; i < 8; ++i) out += fmt::format("{:02x}", bytes[i]);
  out += "\u2026)";
  return out;
}

std::string KtCodecError::message() const {
  // There is no default label, so compilers that check enum switches can point out a new kind
  // without a case. The empty return after the switch is reached only if no case matches.
  switch (kind_) {
    case Kind::TooLong:
      return fmt::format("the input is longer than {} bytes", maximum_);
    case Kind::Truncated:
      return fmt::format("the input ends inside `{}`", field_);
    case Kind::TrailingBytes:
      return fmt::format("{} bytes follow the end of the message", actual_);
    case Kind::FieldTooLong:
      return fmt::format("`{}` is {} bytes long, more than {}", field_, actual_, maximum_);
    case Kind::TooManyEntries:
      return fmt::format("`{}` has {} entries, more than {}", field_, actual_, maximum_);
    case Kind::InvalidValue:
      return fmt::format("`{}` has an invalid value", field_);
    case Kind::UnsupportedVersion:
      return fmt::format("format version {} is not supported", found_);
    case Kind::WrongType:
      // The expected type comes first: a history message read as a lookup gives "expected message
      // type 3, got 4".
      return fmt::format("expected message type {}, got {}", expected_, found_);
  }
  return {};
}

// Mirrors the factory call, with arguments in the same order, for example FieldTooLong("value",
// 4101, 4100).
std::string KtCodecError::debug() const {
  switch (kind_) {
    case Kind::TooLong:
      return fmt::format("TooLong({})", maximum_);
    case Kind::Truncated:
      return fmt::format("Truncated(\"{}\")", field_);
    case Kind::TrailingBytes:
      return fmt::format("TrailingBytes({})", actual_);
    case Kind::FieldTooLong:
      return fmt::format("FieldTooLong(\"{}\", {}, {})", field_, actual_, maximum_);
    case Kind::TooManyEntries:
      return fmt::format("TooManyEntries(\"{}\", {}, {})", field_, actual_, maximum_);
    case Kind::InvalidValue:
      return fmt::format("InvalidValue(\"{}\")", field_);
    case Kind::UnsupportedVersion:
      return fmt::format("UnsupportedVersion({})", found_);
    case Kind::WrongType:
      return fmt::format("WrongType({}, {})", expected_, found_);
  }
  return {};
}

namespace {

// Used by both text forms of KtError, so changing a name here changes both. A kind other than
// Lookup is printed as History.
std::string_view proof_name(ProofKind kind) {
  return kind == ProofKind::Lookup ? "Lookup" : "History";
}

}  // namespace

std::string KtError::message() const {
  switch (kind_) {
    case Kind::Malformed:
      // The codec error is optional, so it is tested before use; without one the sentence ends
      // after the colon.
      return "malformed key-transparency message: " + (codec_ ? codec_->message() : std::string());
    case Kind::WrongLog:
      // The found log is named before the expected one, the reverse of debug() and of the
      // factory's arguments.
      return fmt::format("the head belongs to another log ({}, expected {})", found_log_.to_text(),
                         expected_log_.to_text());
    case Kind::BadHeadSignature:
      return "the head's signature is invalid";
    case Kind::WrongLabel:
      return "the response is for another label than the one requested";
    case Kind::StaleHead:
      return fmt::format("the head is {} ms old", first_);
    case Kind::FutureHead:
      return fmt::format("the head was signed {} ms in the future", first_);
    case Kind::EpochRollback:
      // The newest epoch seen comes first and the one now shown second: 9 and 7 read "went back
      // from epoch 9 to 7".
      return fmt::format("the server went back from epoch {} to {}", first_, second_);
    case Kind::Equivocation:
      // One epoch is printed, taken from the first head of the evidence; 0 stands in when there is
      // no evidence.
      return fmt::format("the server signed two different roots for epoch {}",
                         evidence_ ? evidence_->first.epoch : 0);
    case Kind::TimeOrder:
      // The order of the evidence matters: with epoch 5 in the first head and 7 in the second, the
      // text says that epoch 5 was signed after epoch 7.
      return fmt::format("the server signed epoch {} after epoch {}",
                         evidence_ ? evidence_->first.epoch : 0,
                         evidence_ ? evidence_->second.epoch : 0);
    case Kind::ProofFailed:
      return fmt::format("the {} proof does not verify: {}", proof_name(proof_), text_);
    case Kind::ExtensionUnproven:
      // Stored as start and end but printed the other way round: start 3 and end 7 give "epoch 7
      // extends epoch 3".
      return fmt::format("the server cannot prove that epoch {} extends epoch {}: {}", second_,
                         first_, text_);
    case Kind::BadValue:
      return "a directory value is malformed or of an unknown format";
    case Kind::RosterMismatch:
      return "the identity record does not match the log's roster commitment";
    case Kind::RecordInvalid:
      return "the committed identity record does not verify: " + text_;
    case Kind::NoEntry:
      return "the server reports no entry (unauthenticated)";
    case Kind::OwnKeyChanged:
      // The first number is a version and the second an epoch, unlike the rollback kinds, whose
      // two numbers are of the same sort.
      return fmt::format("own key changed without this identity: version {} at epoch {}", first_,
                         second_);
    case Kind::VersionChanged:
      return fmt::format("version {} changed between two verified histories", first_);
    case Kind::LabelRollback:
      return fmt::format("the label went back from version {} to {}", first_, second_);
    case Kind::CheckpointInvalid:
      return "the server's checkpoint does not check out: " + text_;
    case Kind::EpochBeyondCheckpoint:
      // The first number is the epoch shown, the second the number of epochs in the witnessed log.
      return fmt::format(
          "the server showed epoch {} as its newest although its witnessed log holds {} epochs",
          first_, second_);
    case Kind::AutomaticUnavailable:
      return "automatic verification unavailable: " + text_;
    case Kind::AccountMismatch:
      // For this kind the text member holds the label, not a reason.
      return fmt::format("the log maps {} to another account", text_);
  }
  return {};
}

std::string KtError::debug() const {
  switch (kind_) {
    case Kind::Malformed:
      // The nested error is printed in debug form too, for example
      // Malformed(Truncated("vrf_proof")).
      return "Malformed(" + (codec_ ? codec_->debug() : std::string()) + ")";
    case Kind::WrongLog:
      return fmt::format("WrongLog({}, {})", expected_log_.to_text(), found_log_.to_text());
    case Kind::BadHeadSignature:
      return "BadHeadSignature";
    case Kind::WrongLabel:
      return "WrongLabel";
    case Kind::StaleHead:
      return fmt::format("StaleHead({})", first_);
    case Kind::FutureHead:
      return fmt::format("FutureHead({})", first_);
    case Kind::EpochRollback:
      return fmt::format("EpochRollback({}, {})", first_, second_);
    // Both kinds carry two heads and share one format; the inner condition picks the name. Here
    // both epochs are printed, even for Equivocation.
    case Kind::Equivocation:
    case Kind::TimeOrder:
      return fmt::format(
          "{}(epochs {} and {})", kind_ == Kind::Equivocation ? "Equivocation" : "TimeOrder",
          evidence_ ? evidence_->first.epoch : 0, evidence_ ? evidence_->second.epoch : 0);
    case Kind::ProofFailed:
      // Reason texts go between the quotes unescaped, so a quote inside a reason appears as it is.
      return fmt::format("ProofFailed({}, \"{}\")", proof_name(proof_), text_);
    case Kind::ExtensionUnproven:
      // Keeps the stored order, start before end, where message() names the end first.
      return fmt::format("ExtensionUnproven({}, {}, \"{}\")", first_, second_, text_);
    case Kind::BadValue:
      return "BadValue";
    case Kind::RosterMismatch:
      return "RosterMismatch";
    case Kind::RecordInvalid:
      return fmt::format("RecordInvalid(\"{}\")", text_);
    case Kind::NoEntry:
      return "NoEntry";
    case Kind::OwnKeyChanged:
      return fmt::format("OwnKeyChanged({}, {})", first_, second_);
    case Kind::VersionChanged:
      return fmt::format("VersionChanged({})", first_);
    case Kind::LabelRollback:
      return fmt::format("LabelRollback({}, {})", first_, second_);
    case Kind::CheckpointInvalid:
      return fmt::format("CheckpointInvalid(\"{}\")", text_);
    case Kind::EpochBeyondCheckpoint:
      return fmt::format("EpochBeyondCheckpoint({}, {})", first_, second_);
    case Kind::AutomaticUnavailable:
      return fmt::format("AutomaticUnavailable(\"{}\")", text_);
    case Kind::AccountMismatch:
      return fmt::format("AccountMismatch(\"{}\")", text_);
  }
  return {};
}

std::string display_error(const KtError& error) { return error.message(); }

}  // namespace marvek::kt
