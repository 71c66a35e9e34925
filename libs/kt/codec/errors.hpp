/*
 * Defines both errors as plain values: a kind plus a fixed set of members that the kinds share.
 * The public factories are the way to make one, since the constructors that take a kind are
 * private, and each factory fills in the members its kind uses. Members that a kind does not use
 * keep their defaults, which lets the defaulted comparison work and means that an accessor tells
 * something only for the right kind. A codec error reaches callers of the checks wrapped in
 * KtError::malformed.
 */
#pragma once

// The two errors of the key-transparency client: `KtCodecError` for bytes that are not a
// well-formed message, and `KtError` for everything that can go wrong while checking a log.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kt/codec/types.hpp"

namespace marvek::kt {

// Small and cheap to copy, because it holds numbers and a view of the field name but no string of
// its own.
class KtCodecError {
 public:
  // A new kind needs a factory here and a case in both message() and debug(), which otherwise
  // return an empty text for it.
  enum class Kind : std::uint8_t {
    TooLong,
    Truncated,
    TrailingBytes,
    FieldTooLong,
    TooManyEntries,
    InvalidValue,
    UnsupportedVersion,
    WrongType,
  };

  // Field names are fixed texts of the decoders; they must outlive the error.
  static KtCodecError too_long(std::uint64_t maximum) {
    KtCodecError e(Kind::TooLong);
    e.maximum_ = maximum;
    return e;
  }
  static KtCodecError truncated(std::string_view field) {
    KtCodecError e(Kind::Truncated);
    e.field_ = field;
    return e;
  }
  static KtCodecError trailing_bytes(std::uint64_t count) {
    KtCodecError e(Kind::TrailingBytes);
    // The count of left-over bytes shares a member with the length and the entry count of other
    // kinds, so read actual() together with kind().
    e.actual_ = count;
    return e;
  }
  // The maximum is the largest length still allowed: a value of 4,100 bytes decodes, and 4,101
  // gives field_too_long("value", 4101, 4100).
  static KtCodecError field_too_long(std::string_view field, std::uint64_t length,
                                     std::uint64_t maximum) {
    KtCodecError e(Kind::FieldTooLong);
    e.field_ = field;
    e.actual_ = length;
    e.maximum_ = maximum;
    return e;
  }
  static KtCodecError too_many_entries(std::string_view field, std::uint64_t count,
                                       std::uint64_t maximum) {
    KtCodecError e(Kind::TooManyEntries);
    e.field_ = field;
    e.actual_ = count;
    e.maximum_ = maximum;
    return e;
  }
  static KtCodecError invalid_value(std::string_view field) {
    KtCodecError e(Kind::InvalidValue);
    e.field_ = field;
    return e;
  }
  // The version goes into the same member as the type byte of wrong_type, so found() needs the
  // kind to be understood.
  static KtCodecError unsupported_version(std::uint8_t version) {
    KtCodecError e(Kind::UnsupportedVersion);
    e.found_ = version;
    return e;
  }
  // Both arguments are plain bytes, so swapping them compiles; the expected type goes first.
  static KtCodecError wrong_type(std::uint8_t expected, std::uint8_t found) {
    KtCodecError e(Kind::WrongType);
    e.expected_ = expected;
    e.found_ = found;
    return e;
  }

  Kind kind() const noexcept { return kind_; }
  // The field named by Truncated, FieldTooLong, TooManyEntries and InvalidValue.
  std::string_view field() const noexcept { return field_; }
  // The maximum of TooLong, FieldTooLong and TooManyEntries.
  std::uint64_t maximum() const noexcept { return maximum_; }
  // The bytes left over (TrailingBytes), the length (FieldTooLong) or the count (TooManyEntries).
  std::uint64_t actual() const noexcept { return actual_; }
  // Set by WrongType alone; 0 for the other kinds.
  std::uint8_t expected_type() const noexcept { return expected_; }
  // The version byte (UnsupportedVersion) or type byte (WrongType) found.
  std::uint8_t found() const noexcept { return found_; }

  std::string message() const;
  std::string debug() const;

  // Compares every member, so two errors are equal only if field, numbers and kind agree. The
  // field name is compared by its characters, not by its address.
  friend bool operator==(const KtCodecError&, const KtCodecError&) = default;

 private:
  explicit KtCodecError(Kind kind) : kind_(kind) {}
  Kind kind_;
  // A view, not a copy: a name built at run time would dangle once its string is gone, so pass
  // string literals.
  std::string_view field_;
  std::uint64_t maximum_ = 0;
  std::uint64_t actual_ = 0;
  std::uint8_t expected_ = 0;
  std::uint8_t found_ = 0;
};

// Says which sort of proof failed; its value is printed by name in the ProofFailed texts.
enum class ProofKind : std::uint8_t { Lookup, History };

class KtError {
 public:
  enum class Kind : std::uint8_t {
    Malformed,
    WrongLog,
    BadHeadSignature,
    WrongLabel,
    StaleHead,
    FutureHead,
    EpochRollback,
    Equivocation,
    TimeOrder,
    ProofFailed,
    ExtensionUnproven,
    BadValue,
    RosterMismatch,
    RecordInvalid,
    NoEntry,
    OwnKeyChanged,
    VersionChanged,
    LabelRollback,
    CheckpointInvalid,
    EpochBeyondCheckpoint,
    AutomaticUnavailable,
    AccountMismatch,
  };

  // Keeps the whole codec error, so a caller can still read the field and the numbers through
  // codec().
  static KtError malformed(KtCodecError error) {
    KtError e(Kind::Malformed);
    e.codec_ = error;
    return e;
  }
  // Both ids have the same type, so only the order of the arguments tells the expected log from
  // the found one.
  static KtError wrong_log(const LogId& expected, const LogId& found) {
    KtError e(Kind::WrongLog);
    e.expected_log_ = expected;
    e.found_log_ = found;
    return e;
  }
  static KtError bad_head_signature() { return KtError(Kind::BadHeadSignature); }
  static KtError wrong_label() { return KtError(Kind::WrongLabel); }
  // A single number leaves the second at 0.
  static KtError stale_head(std::uint64_t age_ms) { return with_numbers(Kind::StaleHead, age_ms); }
  static KtError future_head(std::uint64_t ahead_ms) {
    return with_numbers(Kind::FutureHead, ahead_ms);
  }
  static KtError epoch_rollback(std::uint64_t newest, std::uint64_t shown) {
    return with_numbers(Kind::EpochRollback, newest, shown);
  }
  // Takes the evidence by value and moves it in, so the error owns both heads and can outlive the
  // check that found them.
  static KtError equivocation(HeadEvidence evidence) {
    KtError e(Kind::Equivocation);
    e.evidence_ = std::move(evidence);
    return e;
  }
  // The first head is the one that message() describes as signed after the second, so the caller
  // must fill the pair in that order.
  static KtError time_order(HeadEvidence evidence) {
    KtError e(Kind::TimeOrder);
    e.evidence_ = std::move(evidence);
    return e;
  }
  // The reason is part of the comparison, so tests that expect this error must give the exact
  // text.
  static KtError proof_failed(ProofKind proof, std::string reason) {
    KtError e(Kind::ProofFailed);
    e.proof_ = proof;
    e.text_ = std::move(reason);
    return e;
  }
  // The one factory that fills in both the numbers and the text.
  static KtError extension_unproven(std::uint64_t start, std::uint64_t end, std::string reason) {
    KtError e = with_numbers(Kind::ExtensionUnproven, start, end);
    e.text_ = std::move(reason);
    return e;
  }
  static KtError bad_value() { return KtError(Kind::BadValue); }
  static KtError roster_mismatch() { return KtError(Kind::RosterMismatch); }
  static KtError record_invalid(std::string reason) {
    return with_text(Kind::RecordInvalid, std::move(reason));
  }
  static KtError no_entry() { return KtError(Kind::NoEntry); }
  static KtError own_key_changed(std::uint64_t version, std::uint64_t epoch) {
    return with_numbers(Kind::OwnKeyChanged, version, epoch);
  }
  static KtError version_changed(std::uint64_t version) {
    return with_numbers(Kind::VersionChanged, version);
  }
  // The version known before goes first and the lower one now shown second, the same order as in
  // epoch_rollback.
  static KtError label_rollback(std::uint64_t previous, std::uint64_t shown) {
    return with_numbers(Kind::LabelRollback, previous, shown);
  }
  static KtError checkpoint_invalid(std::string reason) {
    return with_text(Kind::CheckpointInvalid, std::move(reason));
  }
  // The second argument is a count of epochs, not an epoch.
  static KtError epoch_beyond_checkpoint(std::uint64_t epoch, std::uint64_t size) {
    return with_numbers(Kind::EpochBeyondCheckpoint, epoch, size);
  }
  static KtError automatic_unavailable(std::string reason) {
    return with_text(Kind::AutomaticUnavailable, std::move(reason));
  }
  // Stores a label where the other text factories store a reason; text() returns either.
  static KtError account_mismatch(std::string label) {
    return with_text(Kind::AccountMismatch, std::move(label));
  }

  Kind kind() const noexcept { return kind_; }
  // The codec error of Malformed.
  const std::optional<KtCodecError>& codec() const noexcept { return codec_; }
  // The log ids of WrongLog.
  const LogId& expected_log() const noexcept { return expected_log_; }
  const LogId& found_log() const noexcept { return found_log_; }
  // The numbers in the order of the variant's fields (StaleHead: age; EpochRollback: newest,
  // shown; ExtensionUnproven: start, end; OwnKeyChanged: version, epoch; ...).
  std::uint64_t first_number() const noexcept { return first_; }
  std::uint64_t second_number() const noexcept { return second_; }
  // The reason or label text.
  const std::string& text() const noexcept { return text_; }
  // Tells something only for ProofFailed; other kinds return the default, Lookup.
  ProofKind proof_kind() const noexcept { return proof_; }
  // The heads of Equivocation and TimeOrder.
  const std::optional<HeadEvidence>& evidence() const noexcept { return evidence_; }

  std::string message() const;
  std::string debug() const;

  // Compares unused members as well, which is why the factories leave them at their defaults.
  // Reasons, log ids and evidence count too, so test kind() when only the sort of failure matters.
  friend bool operator==(const KtError&, const KtError&) = default;

 private:
  explicit KtError(Kind kind) : kind_(kind) {}
  // The meaning and order of the two numbers are set by the calling factory; nothing here checks
  // them against the kind.
  static KtError with_numbers(Kind kind, std::uint64_t first, std::uint64_t second = 0) {
    KtError e(kind);
    e.first_ = first;
    e.second_ = second;
    return e;
  }
  static KtError with_text(Kind kind, std::string text) {
    KtError e(kind);
    e.text_ = std::move(text);
    return e;
  }

  // Has no default, so the constructor must set it; it decides which of the members below carry
  // information.
  Kind kind_;
  // Filled in for Malformed only; empty otherwise, so test it before use.
  std::optional<KtCodecError> codec_;
  LogId expected_log_;
  LogId found_log_;
  std::uint64_t first_ = 0;
  std::uint64_t second_ = 0;
  std::string text_;
  ProofKind proof_ = ProofKind::Lookup;
  // Filled in for Equivocation and TimeOrder only; the text functions print epoch 0 when it is
  // empty.
  std::optional<HeadEvidence> evidence_;
};

// The error's sentence.
std::string display_error(const KtError& error);

}  // namespace marvek::kt
