/*
 * Pins the exact text `message()` gives for each error kind, so a text table that no longer lines
 * up with the enum shows as a mismatch.
 */
#include "stream/error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace marvek::stream {
namespace {

TEST(StreamErrorTexts, EveryKindHasItsFixedText) {
  using SK = StreamError::Kind;
  // One row per enumerator. `Malformed` goes through its own factory because its text is joined at
  // run time, "malformed " plus "link room check"; the others come straight from the table. The
  // list is written by hand, so a new kind needs a new row here.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {StreamError::malformed("link room check").message(), "malformed link room check"},
      {StreamError::of(SK::TooLong).message(), "too long"},
      {StreamError::of(SK::UnsupportedVersion).message(), "unsupported version"},
      {StreamError::of(SK::AuthenticationFailed).message(), "authentication failed"},
      {StreamError::of(SK::InvalidPublicKey).message(), "invalid public key"},
      {StreamError::of(SK::Expired).message(), "expired"},
      {StreamError::of(SK::Replayed).message(), "replayed"},
      {StreamError::of(SK::StaleEpoch).message(), "stale epoch"},
      {StreamError::of(SK::UnknownSubscriber).message(), "unknown subscriber"},
      {StreamError::of(SK::UnexpectedMessage).message(), "unexpected message"},
      {StreamError::of(SK::LimitReached).message(), "limit reached"},
      {StreamError::of(SK::RekeyTooSoon).message(), "rekey less than a second after the last one"},
      {StreamError::of(SK::CounterExhausted).message(), "counter exhausted"},
      {StreamError::of(SK::RandomnessUnavailable).message(), "randomness unavailable"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace marvek::stream
