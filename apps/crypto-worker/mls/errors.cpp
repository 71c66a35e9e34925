/*
 * Derives a refusal's fixed text from its kind, and a debug form that puts the kind's number
 * before that text.
 */
#include "crypto-worker/mls/errors.hpp"

#include <fmt/format.h>

namespace marvek::crypto_worker::mls {

std::string RecordError::message() const {
  // With no default label, a compiler can warn when a new kind has no text here.
  switch (kind_) {
    case Kind::GrantKeyMismatch:
      return "the grant's current key differs from this epoch's exporter";
    case Kind::GrantKeyConflict:
      return "a history key conflicts with an earlier grant";
    case Kind::SequenceReassigned:
      return "the server reassigned a sent message/archive to another sequence";
    case Kind::HistoryKeyMissing:
      return "history key has not been granted yet";
    case Kind::TooManyConversations:
      return "too many end-to-end conversations on this server";
    case Kind::TooManyOutgoing:
      return "too many messages wait for the server";
    case Kind::OwnCounterExhausted:
      return "message counter exhausted";
  }
  return "conversation record error";
}

std::string RecordError::debug() const {
  // The number is the enumerator's position, as in "RecordError(6: message counter exhausted)".
  return fmt::format("RecordError({}: {})", static_cast<int>(kind_), message());
}

}  // namespace marvek::crypto_worker::mls
