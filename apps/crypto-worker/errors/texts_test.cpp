#include "crypto-worker/errors/texts.hpp"

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "crypto-worker/util/concat.hpp"

namespace marvek::crypto_worker {
namespace {

TEST(WorkerTexts, BuildersRenderTheirErrors) {
  const auto placed = json::from_text<std::uint32_t>("\n -1");
  ASSERT_FALSE(placed);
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
      {errors::identity_error_text(identity::IdentityError::crypto()),
       identity::IdentityError::crypto().message()},
      {errors::verification_unavailable_text("the head is 5 ms old"),
       "Automatic verification unavailable: the head is 5 ms old"},
      {errors::membership_changed_text(), "a member changed the channel's membership on its own"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(WorkerTexts, ConcatPartsKeepsOrderAndLength) {
  const Bytes a{1, 2}, b{3}, none;
  EXPECT_EQ(util::concat_parts(a, b), (Bytes{1, 2, 3}));
  EXPECT_EQ(util::concat_parts(none, a, none, b), (Bytes{1, 2, 3}));
  EXPECT_EQ(util::concat_parts(b, a, b), (Bytes{3, 1, 2, 3}));
  EXPECT_EQ(util::concat_parts(none, none), Bytes{});
}

}  // namespace
}  // namespace marvek::crypto_worker
