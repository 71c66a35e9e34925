/*
 * Checks the link records for what they keep, what they drop and how they are ordered.
 * Certificates and server records are put in with broken entries or out of order, and the results
 * are compared whole, so an extra, missing or misplaced entry fails the test.
 */
#include "crypto-worker/link/records.hpp"

#include <gtest/gtest.h>

#include <utility>

#include "identity/codec/records.hpp"
#include "identity/testing/records.hpp"

namespace marvek::crypto_worker::link {
namespace {

namespace it = identity::testing;

TEST(LinkRecords, DeviceCertificatesEncodeAndDecodeSkippingTheBrokenOnes) {
  const auto key = it::device_signing_key(it::identity_key());
  const std::vector<identity::DeviceCertificate> certificates = {
      it::device_certificate(key, 1, 1, 100, 200), it::device_certificate(key, 2, 3, 100, 200)};
  const auto encoded = encode_device_certificates(certificates);
  ASSERT_EQ(encoded.size(), 2u);
  EXPECT_EQ(encoded[0].bytes, identity::codec::encode_device_certificate(certificates[0]));
  EXPECT_EQ(decode_device_certificates(encoded), certificates);

  // A good entry stands between one that is too short and an empty one, which shows that decoding
  // goes on after a failure and doesn't stop at the first.
  std::vector<state::ByteString> mixed = {state::ByteString{{1, 2, 3}}, encoded[1],
                                          state::ByteString{}};
  EXPECT_EQ(decode_device_certificates(mixed),
            (std::vector<identity::DeviceCertificate>{certificates[1]}));
  EXPECT_TRUE(decode_device_certificates({state::ByteString{{9}}, state::ByteString{}}).empty());
}

TEST(LinkRecords, CollectDevicesFollowsBigEndianDeviceIdOrder) {
  EXPECT_TRUE(collect_devices({}).empty());
  const auto key = it::device_signing_key(it::identity_key());
  // 00…10 < 00…ff < 01 00…00: the first byte decides before the last one does.
  const auto ends_10 = it::device_certificate(key, 0x10, 1, 100, 200, "A");
  const auto ends_ff = it::device_certificate(key, 0xff, 2, 100, 200, "B");
  auto starts_01 = it::device_certificate(key, 0, 1, 100, 200, "C");
  // Changing the id of a finished certificate is enough here, as collect_devices looks at no
  // signature.
  starts_01.device_id[0] = 1;
  OwnDeviceMap devices;
  // Inserted from the highest id to the lowest, so the expected order can't come from the order of
  // insertion.
  for (const auto& c : {starts_01, ends_ff, ends_10}) devices.emplace(c.device_id, c);
  EXPECT_EQ(collect_devices(std::move(devices)),
            (std::vector<identity::DeviceCertificate>{ends_10, ends_ff, starts_01}));
}

TEST(LinkRecords, LinkedServersInKeyOrder) {
  // Server "b" is added before "a", yet "a" must come first. Its unset fields come through as
  // empty values, so a server with nothing but a label is still listed.
  state::State st;
  st.servers["b"].label = "B";
  st.servers["b"].descriptor = state::ByteString{{1}};
  st.servers["b"].account = state::ByteString{{2}};
  st.servers["b"].statement = state::ByteString{{3}};
  // Set to show that it is left out: the expected bindings have no place for it.
  st.servers["b"].misbehaviour = "not handed over";
  st.servers["a"].label = "A";
  EXPECT_EQ(linked_servers(st),
            (std::vector<state::LinkedServer>{{"a", "A", {}, {}, {}},
                                              {"b", "B", state::ByteString{{1}},
                                               state::ByteString{{2}}, state::ByteString{{3}}}}));
}

}  // namespace
}  // namespace marvek::crypto_worker::link
