/*
 * Carries a refusal as nothing but its kind: the texts are worked out on demand, and two errors
 * are equal when their kinds are.
 */
#pragma once

// The refusals of the conversation records' rules, with their fixed texts.

#include <cstdint>
#include <string>

namespace marvek::crypto_worker::mls {

class RecordError {
 public:
  // The debug text shows these as numbers, so inserting or reordering kinds changes it.
  enum class Kind : std::uint8_t {
    GrantKeyMismatch,
    GrantKeyConflict,
    SequenceReassigned,
    HistoryKeyMissing,
    TooManyConversations,
    TooManyOutgoing,
    OwnCounterExhausted,
  };

  static RecordError of(Kind kind) { return RecordError(kind); }
  Kind kind() const noexcept { return kind_; }
  std::string message() const;
  std::string debug() const;

  friend bool operator==(const RecordError&, const RecordError&) = default;

 private:
  explicit RecordError(Kind kind) : kind_(kind) {}
  Kind kind_;
};

}  // namespace marvek::crypto_worker::mls
