/*
 * Drives the device set through tables of steps and look-ups, using records that a shared fixture
 * builds once and stores by name. Each scenario starts from an empty set, applies certificates and
 * revocations in the listed order, and then queries devices at chosen times. The later tests cover
 * the listing of usable devices and the order in which credential checks fail. Rows often break
 * two rules at once, so the expected error also pins which rule is applied first.
 */
#include "identity/certset/device_set.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "identity/testing/records.hpp"

namespace marvek::identity::certset {
namespace {

namespace t = marvek::identity::testing;

// Revoking at the largest 32-bit value leaves no higher key epoch with which the device could
// return.
constexpr std::uint32_t kMaxEpoch = 0xFFFFFFFF;

// One identity (generation 1) and the records the tables refer to by name.
struct Fixture {
  // Members are initialised in declaration order, so the identity has to stay above the keys made
  // from it.
  IdentityKey identity = t::identity_key();
  DeviceSigningKey key = t::device_signing_key(identity);
  DeviceSigningKey second_generation = t::device_signing_key(identity, 2);
  DeviceSigningKey other_identity = t::device_signing_key(t::identity_key(5, 6));
  std::map<std::string, DeviceCertificate> certificates;
  std::map<std::string, DeviceRevocation> revocations;

  Fixture() {
    // Names give the device and its key epoch: d2e3 is device 2 at epoch 3. The two numbers after
    // the epoch are the start and end of the validity window.
    certificates["d1e1"] = t::device_certificate(key, 1, 1, 1000, 2000);
    // Same device and key epoch as the record above but another name, which makes it a conflict
    // and not a repeat.
    certificates["d1e1 renamed"] = t::device_certificate(key, 1, 1, 1000, 2000, "Phone");
    certificates["d1e2"] = t::device_certificate(key, 1, 2, 1000, 2000);
    certificates["d2e3"] = t::device_certificate(key, 2, 3, 0, 5000, "Desktop", 10);
    certificates["d2e4"] = t::device_certificate(key, 2, 4, 0, 5000, "Desktop", 11);
    certificates["d3e1"] = t::device_certificate(key, 3, 1, 0, 900, "Old");
    certificates["generation 2"] = t::device_certificate(second_generation, 4, 1, 0, 5000);
    certificates["other identity"] = t::device_certificate(other_identity, 4, 1, 0, 5000);
    DeviceCertificate broken = t::device_certificate(key, 4, 1, 0, 5000);
    // Flipping a bit after signing leaves the other fields matching the authority, so the refusal
    // has to come from the signature.
    broken.signature.bytes[3310] ^= 1;
    certificates["bad signature"] = broken;
    revocations["d2e2"] = t::revocation(key, 2, 2);
    revocations["d2e3"] = t::revocation(key, 2, 3);
    revocations["d1 max"] = t::revocation(key, 1, kMaxEpoch);
    // No certificate in the fixture belongs to device 9, so this revocation concerns a device the
    // set does not know.
    revocations["d9e5"] = t::revocation(key, 9, 5);
    revocations["generation 2"] = t::revocation(second_generation, 2, 9);
    DeviceRevocation bad = t::revocation(key, 2, 9);
    bad.signature.bytes[0] ^= 1;
    revocations["bad signature"] = bad;
  }

  // The authority is the first-generation key of this identity, which is why records made with the
  // other two signing keys are refused.
  DeviceSet empty_set() const { return DeviceSet(t::authority_of(identity, key)); }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

// The flag selects the map in which the name is looked up; "generation 2" and "bad signature"
// exist in both. An empty error means the step must succeed.
struct Step {
  bool revoke;
  const char* record;
  std::optional<IdentityError> error;
};
// Without an error the certificate name must be set, because it is used to look up the expected
// entry.
struct Lookup {
  std::uint8_t device;
  std::uint64_t now;
  std::optional<IdentityError> error;
  const char* certificate = nullptr;  // the expected entry's certificate
};

// An empty map of revoked epochs means they are not compared for this scenario, not that none are
// expected.
struct Scenario {
  const char* name;
  std::vector<Step> steps;
  std::vector<Lookup> lookups;
  std::map<std::uint8_t, std::uint32_t> revoked = {};
};

Step add(const char* record, std::optional<IdentityError> error = std::nullopt) {
  return {false, record, error};
}
Step revoke(const char* record, std::optional<IdentityError> error = std::nullopt) {
  return {true, record, error};
}

TEST(DeviceSet, Table) {
  const Fixture& f = fixture();
  const auto revoked = IdentityError::revoked();
  // A look-up such as 1, 1500, no error, "d1e2" asks for device 1 at time 1500 and expects the
  // entry of d1e2. In the row on lowering, epoch 3 is revoked, epoch 4 replaces the certificate,
  // and the later revocation of epoch 2 leaves the mark at 3; since 4 is above 3, the device stays
  // usable.
  const std::vector<Scenario> scenarios = {
      {"newer key epoch first",
       {add("d1e2"), add("d1e1", IdentityError::superseded())},
       {{1, 1500, std::nullopt, "d1e2"}}},
      {"older key epoch first", {add("d1e1"), add("d1e2")}, {{1, 1500, std::nullopt, "d1e2"}}},
      {"identical certificate again",
       {add("d1e1"), add("d1e1")},
       {{1, 1500, std::nullopt, "d1e1"}}},
      {"another certificate for the same key epoch",
       {add("d1e1"), add("d1e1 renamed", IdentityError::conflict())},
       {{1, 1500, std::nullopt, "d1e1"}}},
      {"validity window boundaries",
       {add("d1e1")},
       {{1, 999, IdentityError::not_yet_valid()},
        {1, 1000, std::nullopt, "d1e1"},
        {1, 1999, std::nullopt, "d1e1"},
        {1, 2000, IdentityError::expired()}}},
      {"revocation covers its key epoch and lower ones, never lowered",
       {add("d2e3"), revoke("d2e3"), add("d2e4"), revoke("d2e2")},
       {{2, 100, std::nullopt, "d2e4"}},
       {{2, 3}}},
      {"revoked certificate", {add("d2e3"), revoke("d2e3")}, {{2, 100, revoked}}, {{2, 3}}},
      {"revocation before the certificate", {revoke("d2e3"), add("d2e3")}, {{2, 100, revoked}}},
      {"revocation at the largest key epoch",
       {add("d1e2"), revoke("d1 max")},
       {{1, 1500, revoked}},
       {{1, kMaxEpoch}}},
      {"revoked before the window is checked", {add("d1e1"), revoke("d1 max")}, {{1, 5, revoked}}},
      {"revocation of a device without certificate",
       {revoke("d9e5")},
       {{9, 0, IdentityError::unknown_device()}},
       {{9, 5}}},
      {"refused records change nothing",
       {add("d1e1"), add("generation 2", IdentityError::wrong_generation(1, 2)),
        add("other identity", IdentityError::wrong_identity()),
        add("bad signature", IdentityError::bad_signature()),
        revoke("generation 2", IdentityError::wrong_generation(1, 2)),
        revoke("bad signature", IdentityError::bad_signature())},
       {{1, 1500, std::nullopt, "d1e1"}, {4, 1500, IdentityError::unknown_device()}}},
  };
  for (const auto& s : scenarios) {
    DeviceSet set = f.empty_set();
    for (const auto& step : s.steps) {
      const auto r = step.revoke ? apply_revocation(set, f.revocations.at(step.record))
                                 : add_device_certificate(set, f.certificates.at(step.record));
      if (step.error) {
        // An assertion is needed here because the next line reads the error; when it fails, the
        // remaining scenarios do not run.
        ASSERT_FALSE(r.has_value()) << s.name << ": " << step.record;
        EXPECT_EQ(r.error(), *step.error)
            << s.name << ": " << step.record << ": " << r.error().debug();
      } else {
        EXPECT_TRUE(r.has_value()) << s.name << ": " << step.record << ": " << r.error().debug();
      }
    }
    for (const auto& q : s.lookups) {
      const auto r = check_device(set, t::device_id(q.device), q.now);
      if (q.error) {
        ASSERT_FALSE(r.has_value()) << s.name << " at " << q.now;
        EXPECT_EQ(r.error(), *q.error) << s.name << " at " << q.now << ": " << r.error().debug();
      } else {
        ASSERT_TRUE(r.has_value()) << s.name << " at " << q.now << ": " << r.error().debug();
        EXPECT_EQ(*r, device_entry(f.certificates.at(q.certificate))) << s.name;
      }
    }
    std::map<DeviceId, std::uint32_t> expected_revoked;
    for (const auto& [device, epoch] : s.revoked) expected_revoked[t::device_id(device)] = epoch;
    if (!s.revoked.empty()) {
      // Comparing the whole map also shows that no other device gained an entry.
      EXPECT_EQ(set.revoked(), expected_revoked) << s.name;
    }
  }
}

TEST(DeviceSet, UsableDevicesInDeviceIdOrder) {
  const Fixture& f = fixture();
  DeviceSet set = f.empty_set();
  // Added in descending order, so the ascending result below cannot come from insertion order.
  for (const char* name : {"d3e1", "d2e3", "d1e1"}) {
    ASSERT_TRUE(add_device_certificate(set, f.certificates.at(name)));
  }
  // At 1500 the windows 1000 to 2000 and 0 to 5000 are open, while the one of device 3 ended at
  // 900.
  const auto at_1500 = usable_devices(set, 1500);
  ASSERT_EQ(at_1500.size(), 2u);  // device 3 has expired
  EXPECT_EQ(at_1500[0], device_entry(f.certificates.at("d1e1")));
  EXPECT_EQ(at_1500[1], device_entry(f.certificates.at("d2e3")));
  EXPECT_EQ(at_1500[0].kem_key, f.certificates.at("d1e1").kem_key);
  EXPECT_EQ(at_1500[0].name, "Laptop");
  EXPECT_TRUE(usable_devices(set, 10'000).empty());  // all expired
  EXPECT_EQ(set.devices().size(), 3u);               // look-ups change nothing
}

// The presented key is kept apart from the credential so that a row can make the two disagree.
struct CredentialCase {
  const char* what;
  DeviceCredential credential;
  Bytes presented;
  std::uint64_t now;
  std::optional<IdentityError> error;
};

Bytes key_bytes(const Ed25519PublicKey& k) { return Bytes(k.begin(), k.end()); }

TEST(DeviceSet, CredentialChecks) {
  const Fixture& f = fixture();
  DeviceSet set = f.empty_set();
  // The accepted rows below rest on this certificate: device 1 at key epoch 2.
  ASSERT_TRUE(add_device_certificate(set, f.certificates.at("d1e2")));  // [1000, 2000)
  ASSERT_TRUE(add_device_certificate(set, f.certificates.at("d2e3")));
  ASSERT_TRUE(apply_revocation(set, f.revocations.at("d9e5")));

  const auto& k = f.key;
  const Bytes device_key = key_bytes(t::ed25519_public_key(8));
  const DeviceCredential good = t::device_credential(k, 1, 2, 1000, 2000);
  // The correct 32 bytes followed by a zero, so a comparison of only the first 32 would accept it.
  Bytes longer = device_key;
  longer.push_back(0);
  DeviceCredential bad_signature = good;
  bad_signature.signature[63] ^= 0x10;
  // This credential is validly signed for key 9. Presented together with key 9 it passes the
  // presented-key check, and only the comparison with the held certificate refuses it.
  DeviceCredential other_key = t::device_credential(k, 1, 2, 1000, 2000, 9);
  // Rows with two faults fix the order of the rules. The 33-byte key at time 0 is also too early,
  // yet the key mismatch is expected. Device 9 at epoch 3 has no certificate, but the revocation
  // up to epoch 5 is reported first. The wider credentials, 500 to 3000, pass their own window at
  // 700 and 2500 and fail on the certificate's window of 1000 to 2000.
  const std::vector<CredentialCase> cases = {
      {"valid", good, device_key, 1500, std::nullopt},
      {"at the window's start", good, device_key, 1000, std::nullopt},
      {"presented key of 33 bytes, before any time rule", good, longer, 0,
       IdentityError::key_mismatch()},
      {"presented key of 31 bytes", good, Bytes(device_key.begin(), device_key.end() - 1), 1500,
       IdentityError::key_mismatch()},
      {"another presented key, after the window", good, key_bytes(t::ed25519_public_key(9)), 5000,
       IdentityError::key_mismatch()},
      {"credential not yet valid", good, device_key, 999, IdentityError::not_yet_valid()},
      {"credential expired", good, device_key, 2000, IdentityError::expired()},
      {"wider credential, certificate not yet valid", t::device_credential(k, 1, 2, 500, 3000),
       device_key, 700, IdentityError::not_yet_valid()},
      {"wider credential, certificate expired", t::device_credential(k, 1, 2, 500, 3000),
       device_key, 2500, IdentityError::expired()},
      {"newer key epoch than the set knows", t::device_credential(k, 1, 3, 1000, 2000), device_key,
       1500, IdentityError::unknown_device()},
      {"older key epoch", t::device_credential(k, 1, 1, 1000, 2000), device_key, 1500,
       IdentityError::superseded()},
      {"device not in the set", t::device_credential(k, 7, 1, 1000, 2000), device_key, 1500,
       IdentityError::unknown_device()},
      {"missing device revoked up to a higher epoch", t::device_credential(k, 9, 3, 1000, 2000),
       device_key, 1500, IdentityError::revoked()},
      {"key other than the certificate's", other_key, key_bytes(t::ed25519_public_key(9)), 1500,
       IdentityError::key_mismatch()},
      {"bad signature", bad_signature, device_key, 1500, IdentityError::bad_signature()},
      {"another generation", t::device_credential(f.second_generation, 1, 2, 1000, 2000),
       device_key, 1500, IdentityError::wrong_generation(1, 2)},
      {"another identity", t::device_credential(f.other_identity, 1, 2, 1000, 2000), device_key,
       1500, IdentityError::wrong_identity()},
  };
  for (const auto& c : cases) {
    const auto r = check_credential_validity(set, c.credential, c.presented, c.now);
    if (c.error) {
      ASSERT_FALSE(r.has_value()) << c.what;
      EXPECT_EQ(r.error(), *c.error) << c.what << ": " << r.error().debug();
    } else {
      ASSERT_TRUE(r.has_value()) << c.what << ": " << r.error().debug();
      // The entry is built from the held certificate, so it is the same for each accepted row.
      EXPECT_EQ(*r, device_entry(f.certificates.at("d1e2"))) << c.what;
    }
  }

  // A revoked device's credential.
  ASSERT_TRUE(apply_revocation(set, f.revocations.at("d2e3")));
  // Time 100 lies inside this device's window and the presented key is the credential's own, so
  // the revocation of epoch 3 is what refuses it.
  const auto revoked = check_credential_validity(set, t::device_credential(k, 2, 3, 0, 5000, 10),
                                                 key_bytes(t::ed25519_public_key(10)), 100);
  EXPECT_EQ(revoked.error(), IdentityError::revoked());
}

}  // namespace
}  // namespace marvek::identity::certset
