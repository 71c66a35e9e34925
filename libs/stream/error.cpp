/*
 * Turns a stream error into text: the kind indexes a table of fixed texts, and `Malformed` alone
 * appends its detail.
 */
#include "stream/error.hpp"

#include <fmt/format.h>

#include <array>

namespace marvek::stream {

namespace {

// Entries stand in the order of `Kind`, since the enumerator's value is the index; the first keeps
// its trailing space because the detail follows directly.
constexpr std::array<std::string_view, 14> kTexts = {
    "malformed ",
    "too long",
    "unsupported version",
    "authentication failed",
    "invalid public key",
    "expired",
    "replayed",
    "stale epoch",
    "unknown subscriber",
    "unexpected message",
    "limit reached",
    "rekey less than a second after the last one",
    "counter exhausted",
    "randomness unavailable",
};

}  // namespace

std::string StreamError::message() const {
  const std::string_view text = kTexts[static_cast<std::size_t>(kind_)];
  if (kind_ == Kind::Malformed) return fmt::format("{}{}", text, detail_);
  return std::string(text);
}

std::string StreamError::debug() const {
  return fmt::format("StreamError({}, {:?})", static_cast<int>(kind_), detail_);
}

}  // namespace marvek::stream
