/*
 * Pins the exact wording of the worker's error texts and the byte order of concat_parts. Two tests
 * hold tables that pair a rendered text with the expected one, so a new builder or kind is covered
 * by adding a row. The third checks what the tables can't show: that the reading builders leave
 * their argument intact and that a free text outlives changes to its source.
 */
#include "crypto-worker/errors/texts.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "base/json.hpp"
#include "crypto-worker/util/concat.hpp"

namespace marvek::crypto_worker {
namespace {

TEST(WorkerTexts, BuildersRenderTheirErrors) {
  const auto placed = json::from_text<std::uint32_t>("\n -1");
  // Must hold before the table is built, because its rows read placed.error(), which exists only
  // after a failed parse.
  ASSERT_FALSE(placed);
  // The largest number in the table is 2^64 - 1, the top of std::uint64_t, so a narrower or signed
  // conversion on the way to the text would show. The two keystore rows cover an error without a
  // system number and one with it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {errors::envelope_error_text(errors::EnvelopeError::malformed()), "malformed envelope"},
      {errors::envelope_error_text(errors::EnvelopeError::unsupported_version(3)),
       "unsupported envelope version 3"},
      {errors::envelope_error_text(errors::EnvelopeError::unknown_kind(18446744073709551615u)),
       "unknown envelope kind 18446744073709551615"},
      {errors::json_error_text(JsonError("bad")), "bad"},
      {errors::json_error_text(placed.error()),
       "invalid value: integer `-1`, expected u32 at line 2 column 3"},
      {errors::bundle_data_text(placed.error()),
       "the bundle's data: invalid value: integer `-1`, expected u32 at line 2 column 3"},
      {errors::keystore_save_text(IoError(IoErrorKind::Other, "disk full")),
       "cannot save the keystore: disk full"},
      {errors::keystore_save_text(IoError::from_errno(EEXIST)),
       "cannot save the keystore: File exists (os error 17)"},
      {errors::identity_error_text(identity::IdentityError::crypto()),
       identity::IdentityError::crypto().message()},
      {errors::verification_unavailable_text("the head is 5 ms old"),
       "Automatic verification unavailable: the head is 5 ms old"},
      {errors::membership_changed_text(), "a member changed the channel's membership on its own"},
  };
  // EXPECT and not ASSERT, so a wrong row is reported and the remaining rows still run.
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

// Covers each kind of E2eeError once, then the prefixed builders on top. An abort without a
// message still prints its empty brackets, and the rows with braces would change or fail if a
// detail were ever used as a format string.
TEST(WorkerTexts, GroupErrorsRenderTheirOwnTexts) {
  using errors::E2eeError;
  // Braces in a payload are text, never a format of their own.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {errors::e2ee_error_text(E2eeError::malformed("truncated MLS data")),
       "malformed MLS data: truncated MLS data"},
      {errors::e2ee_error_text(E2eeError::mls("Welcome(NoMatchingKeyPackage)")),
       "MLS refused it: Welcome(NoMatchingKeyPackage)"},
      {errors::e2ee_error_text(E2eeError::panicked("index out of bounds")),
       "the MLS library failed on this input (index out of bounds)"},
      {errors::e2ee_error_text(E2eeError::panicked()), "the MLS library failed on this input ()"},
      {errors::e2ee_error_text(E2eeError::invalid("no conversation binding")),
       "no conversation binding"},
      {errors::e2ee_error_text(E2eeError::unknown_group()), "no such group"},
      {errors::e2ee_error_text(E2eeError::storage("corrupt MLS state")),
       "storage: corrupt MLS state"},
      {errors::e2ee_error_text(errors::free_text_error("a {} b")), "a {} b"},
      {errors::channel_group_text(E2eeError::unknown_group()),
       "cannot join the channel's group: no such group"},
      {errors::channel_group_text(errors::free_text_error("not a GroupInfo")),
       "cannot join the channel's group: not a GroupInfo"},
      {errors::welcome_text(E2eeError::mls("{}")), "the Welcome: MLS refused it: {}"},
      {errors::welcome_text(errors::free_text_error("not a Welcome")),
       "the Welcome: not a Welcome"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

// The error is compared with a freshly built equal one after rendering, which would fail if the
// _of builder had moved the detail out. The identity error is rendered first through the reading
// builder and then through the one taking a copy, and both must agree with message().
TEST(WorkerTexts, BorrowingBuildersLeaveTheErrorAndFreeTextIsACopy) {
  const auto group = errors::E2eeError::storage("disk");
  EXPECT_EQ(errors::e2ee_error_text_of(group), "storage: disk");
  EXPECT_EQ(group, errors::E2eeError::storage("disk"));
  const auto identity_error = identity::IdentityError::truncated();
  EXPECT_EQ(errors::identity_error_text_of(identity_error), identity_error.message());
  EXPECT_EQ(errors::identity_error_text(identity_error), identity_error.message());

  std::string text = "the group id does not match its binding";
  const auto wrapped = errors::free_text_error(text);
  // The source string is overwritten after wrapping. Had free_text_error kept a view of it, the
  // check below would not find the old sentence.
  text.assign("changed");
  EXPECT_EQ(wrapped.kind(), errors::E2eeError::Kind::Invalid);
  EXPECT_EQ(errors::e2ee_error_text_of(wrapped), "the group id does not match its binding");
}

// Empty parts add nothing, wherever they stand, and the same part may be passed twice: b, a, b
// gives 3, 1, 2, 3. With nothing but empty parts the result is an empty buffer.
TEST(WorkerTexts, ConcatPartsKeepsOrderAndLength) {
  const Bytes a{1, 2}, b{3}, none;
  EXPECT_EQ(util::concat_parts(a, b), (Bytes{1, 2, 3}));
  EXPECT_EQ(util::concat_parts(none, a, none, b), (Bytes{1, 2, 3}));
  EXPECT_EQ(util::concat_parts(b, a, b), (Bytes{3, 1, 2, 3}));
  EXPECT_EQ(util::concat_parts(none, none), Bytes{});
}

}  // namespace
}  // namespace marvek::crypto_worker
