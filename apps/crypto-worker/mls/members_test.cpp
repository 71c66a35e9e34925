/*
 * Fills a device set with two devices, one of them revoked, and compares it with several lists of
 * known ids. The set is built once and only read by the table.
 */
#include "crypto-worker/mls/members.hpp"

#include <gtest/gtest.h>

#include "identity/testing/records.hpp"

namespace marvek::crypto_worker::mls {
namespace {

namespace it = identity::testing;

TEST(MemberDevices, EveryDeviceOfTheSetMustBeKnownByItsLowerCaseHexId) {
  const auto identity_key = it::identity_key();
  const auto key = it::device_signing_key(identity_key);
  identity::DeviceSet set(it::authority_of(identity_key, key));
  // The set has an authority but no devices yet, so even an empty list covers it.
  EXPECT_TRUE(all_device_ids_known(set, {}));

  // An expired and a revoked device still count: the rule looks at ids, not at validity.
  ASSERT_TRUE(identity::certset::add_device_certificate(
      set, it::device_certificate(key, 0xab, 1, 100, 200)));
  ASSERT_TRUE(
      identity::certset::add_device_certificate(set, it::device_certificate(key, 2, 1, 10, 20)));
  ASSERT_TRUE(identity::certset::apply_revocation(set, it::revocation(key, 2, 1, 15)));

  // The ids as 32 hexadecimal digits: the device made with 0xab ends in "ab".
  const std::string ab = "000000000000000000000000000000ab";
  const std::string two = "00000000000000000000000000000002";
  // An extra known id does no harm, leaving out either device fails, and so does writing one in
  // upper case.
  const std::vector<std::pair<KnownDeviceIds, bool>> cases = {
      {{ab, two}, true}, {{ab, two, "ffffffffffffffffffffffffffffffff"}, true},
      {{ab}, false},     {{two}, false},
      {{}, false},       {{"000000000000000000000000000000AB", two}, false},
  };
  for (const auto& [known, want] : cases) EXPECT_EQ(all_device_ids_known(set, known), want);
}

}  // namespace
}  // namespace marvek::crypto_worker::mls
