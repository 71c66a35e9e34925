/*
 * Exercises the key-store functions from both ends: records the library encodes itself, and
 * records built by hand with one field changed. A shared, lazily built `Fixture` supplies signed
 * certificates, and `RawKeyStore` turns them into record bytes that are valid until a test alters
 * a field. Most tests change one thing, run the bytes through a decoder and compare the exact
 * error, so a record refused for some other reason still fails the test. The transfer tests start
 * from a decoded store, let `transfer_for` play the sending device, and join the result with the
 * keys of device 2.
 */
#include "identity/keystore/key_store.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "identity/codec/keys.hpp"
#include "identity/recovery/recovery_key.hpp"
#include "identity/testing/records.hpp"
#include "identity/testing/vectors.hpp"
#include "identity/testing/wipe_log.hpp"

namespace marvek::identity::keystore {
namespace {

namespace t = marvek::identity::testing;

// The store key lives at namespace scope because `store_key()` builds its view from a pointer into
// it; the bytes must outlast the calls that use the view.
const Bytes kStoreKey(32, 0x42);
MasterKeyView store_key() { return MasterKeyView(kStoreKey.data(), 32); }

Bytes seed_of(int tag) {
  const auto s = t::seed_bytes<32>(tag);
  return Bytes(s.begin(), s.end());
}
// Copies secret bytes into an ordinary buffer so that gtest can compare them and tests can index
// or edit them.
Bytes plain(const SecretBytes& s) { return Bytes(s.view().begin(), s.view().end()); }

// The signed records of the shared fixture: identity seeds 1 and 2, device-signing seeds 3, 4
// and credential seed 7, device 1 at key epoch 1 with Ed25519 and X-Wing seeds 8.
struct Fixture {
  // Declaration order matters here: each initializer uses members above it. The device-signing
  // keys need `identity`, and the certificate and credential need `signing`.
  IdentityKey identity = t::identity_key();
  DeviceSigningKey signing = t::device_signing_key(identity);
  // Belongs to the same identity as `signing` but carries another issue time, so its certificate
  // is not equal to the one in the fixture's key store. Used to show that `attach_signing_key`
  // compares the whole certificate.
  DeviceSigningKey other_signing = t::device_signing_key(identity, 1, 1'700'000'001);
  DeviceCertificate certificate = t::device_certificate(signing, 1, 1, 1000, 2000);
  DeviceCredential credential = t::device_credential(signing, 1, 1, 1000, 2000);
  // Purpose 2 is what the reader accepts as a recovery blob. The 98 plaintext bytes become 152
  // once sealed (38 in front, 16 behind), which is `kRecoveryBlobSize`; another plaintext length
  // would break the size rule.
  SealedValue blob = *codec::seal_with_salt(std::array<std::uint8_t, 32>{}, 2, Bytes(98, 7), {});

  // Encodes a copy of the certificate with `change` applied and signed again afterwards. The
  // signature therefore fits the altered fields, and a reader that refuses the result does so for
  // its contents and not for a bad signature.
  Bytes cert(std::function<void(DeviceCertificate&)> change) const {
    DeviceCertificate c = certificate;
    change(c);
    t::sign(signing, c);
    return codec::encode_device_certificate(c);
  }
  // The same for the credential. The tests use it to make credentials that verify under the
  // signing key yet name another device, epoch or signature key.
  Bytes cred(std::function<void(DeviceCredential&)> change) const {
    DeviceCredential c = credential;
    change(c);
    t::sign(signing, c);
    return codec::device_credential_bytes(c);
  }
};

// Built on the first call and then shared by the tests, so the keys are generated and the records
// signed only once. It is const: a test that needs a variant copies or clones the part it changes.
const Fixture& fixture() {
  static const Fixture f;
  return f;
}

// A key-store record field by field, so that any field can be wrong.
struct RawKeyStore {
  // The defaults agree with each other: device 1, key epoch 1 and seeds 8 are what the fixture's
  // certificate and credential were issued for. Changing one default without the others makes the
  // plain record undecodable and breaks nearly every test here.
  Bytes identity_key = codec::composite_public_key_bytes(fixture().identity.public_key());
  Bytes signing_certificate =
      codec::encode_device_signing_certificate(fixture().signing.certificate());
  DeviceId device_id = t::device_id(1);
  std::uint32_t key_epoch = 1;
  codec::AlgorithmTag ed_tag = codec::kEd25519Tag;
  Bytes ed_seed = seed_of(8);
  codec::AlgorithmTag xwing_tag = codec::kXWingTag;
  Bytes xwing_seed = seed_of(8);
  Bytes certificate = codec::encode_device_certificate(fixture().certificate);
  Bytes credential = codec::device_credential_bytes(fixture().credential);
  // The presence values are raw bytes and not booleans, so that a test can write 2, which the
  // reader must refuse.
  std::uint8_t seeds_presence = 1;
  std::vector<Bytes> seeds = {seed_of(3), seed_of(4), seed_of(7)};
  std::uint8_t blob_presence = 1;
  Bytes blob = codec::encode_sealed_value(fixture().blob);
  std::uint8_t held_presence = 1;
  std::uint32_t held_number = 9;
  Bytes held = Bytes(32, 0xEE);

  // Writes the fields in the order of the real record. `LargestRecordIsReadAndOneByteMoreIsNot`
  // holds this layout to `encode_key_store_record` byte for byte, so a format change has to be
  // made in both places.
  Bytes encode() const {
    Bytes out;
    codec::put_header(out, codec::RecordKind::KeyStore);
    codec::put_bytes(out, identity_key);
    // The u16 length is taken from the buffer, so clearing the field writes a length of 0 instead
    // of leaving the field out. The "length out of range" cases depend on that.
    codec::put_u16_bytes(out, signing_certificate);
    codec::put_bytes(out, device_id);
    codec::put_u32(out, key_epoch);
    codec::put_tag(out, ed_tag);
    codec::put_bytes(out, ed_seed);
    codec::put_tag(out, xwing_tag);
    codec::put_bytes(out, xwing_seed);
    codec::put_u16_bytes(out, certificate);
    codec::put_u16_bytes(out, credential);
    codec::put_u8(out, seeds_presence);
    // The body follows only a presence byte of exactly 1. With 2 the byte stands alone, and the
    // reader has to stop at it before it looks for seeds.
    if (seeds_presence == 1) {
      for (const Bytes& s : seeds) codec::put_bytes(out, s);
    }
    codec::put_u8(out, blob_presence);
    if (blob_presence == 1) codec::put_u16_bytes(out, blob);
    codec::put_u8(out, held_presence);
    if (held_presence == 1) {
      codec::put_u32(out, held_number);
      codec::put_bytes(out, held);
    }
    return out;
  }
};

// The default arguments give the keys that the fixture's certificate names. The linked-device
// tests pass 10, 10 and 2 to match the certificate issued in `transfer_for`. The key epoch is 1 in
// both cases.
DeviceKeys fixture_device_keys(int ed_tag = 8, int xwing_tag = 8, std::uint8_t device = 1) {
  return *device_keys_from_seeds(t::device_id(device), 1, t::seed(ed_tag), t::seed(xwing_tag));
}

TEST(KeyStore, NewIdentityRoundTripsThroughItsSealedFile) {
  // One hour back: 1,750,000,000 - 3,600 = 1,749,996,400. The end is 365 * 86,400 = 31,536,000
  // seconds after that start, not after `now`.
  const CertificateWindow window = certificate_window(1'750'000'000);
  EXPECT_EQ(window.not_before, 1'749'996'400u);
  EXPECT_EQ(window.not_after, 1'749'996'400u + 31'536'000u);
  auto material = create_identity_material("Laptop", 1'750'000'000, window);
  ASSERT_TRUE(material) << material.error().debug();
  auto store = key_store_for_new_identity(*material);
  ASSERT_TRUE(store) << store.error().debug();
  store->set_recovery_blob(fixture().blob);

  EXPECT_EQ(store->fingerprint(), material->identity_key.fingerprint());
  EXPECT_EQ(store->signing_certificate().generation(), 1u);
  EXPECT_EQ(store->signing_certificate().certificate().issued_at, 1'750'000'000u);
  EXPECT_EQ(store->device_keys().key_epoch(), 1u);
  EXPECT_EQ(store->device_certificate().name, "Laptop");
  EXPECT_EQ(store->device_credential().not_after, window.not_after);
  ASSERT_TRUE(store->signing_key());
  EXPECT_FALSE(store->held_secret());

  auto file = encode_key_store(*store, store_key());
  auto again = encode_key_store(*store, store_key());
  ASSERT_TRUE(file && again);
  // Each sealing draws fresh randomness, so the same store never has to give the same file;
  // equality is checked on the decoded records below instead.
  EXPECT_NE(*file, *again);
  const SecretBytes record = encode_key_store_record(*store);
  // Sealing adds 54 bytes to the record: 38 before the ciphertext and 16 after it.
  EXPECT_EQ(file->size(), 38 + record.size() + 16);

  auto decoded = decode_key_store(*file, store_key());
  ASSERT_TRUE(decoded) << decoded.error().debug();
  // Encoding the decoded store again and comparing bytes covers all fields at once, including the
  // seeds, which the comparisons below do not look at.
  EXPECT_EQ(plain(encode_key_store_record(*decoded)), plain(record));
  EXPECT_EQ(decoded->device_keys().public_keys(), store->device_keys().public_keys());
  EXPECT_EQ(decoded->device_certificate(), store->device_certificate());
  EXPECT_EQ(decoded->recovery_blob(), store->recovery_blob());
  EXPECT_EQ(decoded->signing_key()->certificate(), store->signing_certificate().certificate());
}

TEST(KeyStore, ReferenceRecordsMakeAKeyStore) {
  const auto& v = t::identity_vectors();
  // Stops the test before the `at()` lookups, which would throw if a vector were missing.
  ASSERT_TRUE(v.complete);
  const Bytes& certificate = v.records.at("device-certificate").bytes;
  RawKeyStore raw;
  raw.identity_key = v.keys.at("identity").public_key;
  raw.signing_certificate = v.records.at("device-signing-certificate").bytes;
  // The device id and key epoch are read out of the reference certificate itself. The id starts at
  // byte 38 and is 16 bytes long, so the epoch follows at bytes 54 to 57, high byte first. Taking
  // them from there keeps the record's own fields in step with whatever the vectors certify.
  std::copy_n(certificate.begin() + 38, kDeviceIdSize, raw.device_id.begin());
  raw.key_epoch = static_cast<std::uint32_t>(certificate[54]) << 24 | certificate[55] << 16 |
                  certificate[56] << 8 | certificate[57];
  raw.xwing_seed = seed_of(9);
  raw.certificate = certificate;
  raw.credential = v.records.at("device-credential").bytes;
  raw.seeds = {v.keys.at("signing").ml_dsa_seed, v.keys.at("signing").ed25519_secret, seed_of(7)};
  auto store = decode_key_store_record(raw.encode());
  ASSERT_TRUE(store) << store.error().debug();
  EXPECT_EQ(Bytes(store->fingerprint().begin(), store->fingerprint().end()),
            v.keys.at("identity").fingerprint);
}

TEST(KeyStore, TheFileOpensOnlyUnderTheStoreKeyAsPurposeOne) {
  const Bytes record = RawKeyStore{}.encode();
  // Shows that the plaintext is good, so the failures below can come only from the key or the
  // purpose of the sealed file.
  ASSERT_TRUE(decode_key_store_record(record));
  const Bytes file = codec::encode_sealed_value(*codec::seal(store_key(), 1, record));
  const Bytes other_key(32, 0x43);
  EXPECT_EQ(decode_key_store(file, MasterKeyView(other_key.data(), 32)).error(),
            IdentityError::decryption_failed());
  // Right key and right plaintext, but sealed for purpose 5. The file is refused with its own
  // message, distinct from the decryption failure that a wrong key gives.
  const Bytes as_store_file = codec::encode_sealed_value(*codec::seal(store_key(), 5, record));
  EXPECT_EQ(decode_key_store(as_store_file, store_key()).error().message(),
            "malformed field: sealed for another purpose");
  EXPECT_TRUE(decode_key_store(file, store_key()));
}

TEST(KeyStore, ReaderRefusesEveryKeyThatItsCertificatesDoNotCertify) {
  const Fixture& f = fixture();
  struct Case {
    const char* name;
    std::function<void(RawKeyStore&)> change;
  };
  // The first group changes the private keys or the record's own id and epoch while the
  // certificates stay; the second swaps in a validly signed credential for other keys. Both must
  // end in the same `KeyMismatch`, so the error does not tell which field differed.
  const std::vector<Case> cases = {
      {"signing key ML-DSA seed", [](RawKeyStore& r) { r.seeds[0] = seed_of(5); }},
      {"signing key Ed25519 seed", [](RawKeyStore& r) { r.seeds[1] = seed_of(5); }},
      {"credential key seed", [](RawKeyStore& r) { r.seeds[2] = seed_of(5); }},
      {"device Ed25519 seed", [](RawKeyStore& r) { r.ed_seed = seed_of(9); }},
      {"device X-Wing seed", [](RawKeyStore& r) { r.xwing_seed = seed_of(9); }},
      {"device id", [](RawKeyStore& r) { r.device_id = t::device_id(2); }},
      {"key epoch", [](RawKeyStore& r) { r.key_epoch = 2; }},
      {"credential device id",
       [&](RawKeyStore& r) {
         r.credential = f.cred([](auto& c) { c.device_id = t::device_id(2); });
       }},
      {"credential key epoch",
       [&](RawKeyStore& r) { r.credential = f.cred([](auto& c) { c.key_epoch = 2; }); }},
      {"credential signature key",
       [&](RawKeyStore& r) {
         r.credential = f.cred([](auto& c) { c.signature_key = t::ed25519_public_key(9); });
       }},
      {"credential window is not compared",  // a control: the same keys, another window
       nullptr},
  };
  for (const Case& c : cases) {
    RawKeyStore raw;
    // A null `change` marks the control. Its credential ends at 3000 while the certificate ends at
    // 2000, and the record is still accepted: the reader compares keys, not windows.
    if (!c.change) {
      raw.credential = f.cred([](auto& cr) { cr.not_after = 3000; });
      EXPECT_TRUE(decode_key_store_record(raw.encode())) << c.name;
      continue;
    }
    c.change(raw);
    auto r = decode_key_store_record(raw.encode());
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), IdentityError::key_mismatch()) << c.name << " " << r.error().debug();
    EXPECT_EQ(r.error().message(), "the credential does not certify this key");
  }

  // A signing key whose certificate differs from the store's (another issue time).
  auto store = decode_key_store_record(RawKeyStore{}.encode());
  ASSERT_TRUE(store);
  const DeviceSigningKey& other = f.other_signing;
  // `attach_signing_key` takes the key by value and the fixture is const, so a new key is put
  // together from cloned seeds. After the refusal the store must still hold the signing key it was
  // decoded with.
  auto r = attach_signing_key(
      *store, DeviceSigningKey(other.ml_dsa_seed().clone(), other.ed25519_seed().clone(),
                               other.credential_seed().clone(), other.certificate()));
  EXPECT_EQ(r.error(), IdentityError::key_mismatch());
  EXPECT_EQ(store->signing_key()->certificate(), f.signing.certificate());
}

TEST(KeyStore, ReaderChecksEachFieldRule) {
  struct Case {
    const char* name;
    std::function<void(RawKeyStore&)> change;
    IdentityError error;
  };
  // Has the same 98-byte plaintext as the valid blob, so its length passes and only purpose 5 is
  // left to refuse.
  Bytes other_purpose_blob = codec::encode_sealed_value(
      *codec::seal_with_salt(std::array<std::uint8_t, 32>{}, 5, Bytes(98, 7), {}));
  const std::vector<Case> cases = {
      {"empty signing certificate", [](RawKeyStore& r) { r.signing_certificate.clear(); },
       IdentityError::malformed("length out of range")},
      {"empty device certificate", [](RawKeyStore& r) { r.certificate.clear(); },
       IdentityError::malformed("length out of range")},
      {"empty credential", [](RawKeyStore& r) { r.credential.clear(); },
       IdentityError::malformed("length out of range")},
      {"presence byte 2", [](RawKeyStore& r) { r.seeds_presence = 2; },
       IdentityError::malformed("presence byte not 0 or 1")},
      {"held-secret presence byte 2", [](RawKeyStore& r) { r.held_presence = 2; },
       IdentityError::malformed("presence byte not 0 or 1")},
      {"Ed25519 tag reversed",
       [](RawKeyStore& r) {
         // Tags are read high byte first: bytes 07 08 are reported as 0x0708. The error carries
         // the value found, so the comparison also checks the byte order.
         r.ed_tag = {0x07, 0x08};
       },
       IdentityError::unsupported_algorithm(0x0708)},
      {"X-Wing tag wrong",
       [](RawKeyStore& r) {
         r.xwing_tag = {0x08, 0x07};
       },
       IdentityError::unsupported_algorithm(0x0807)},
      {"key epoch 0", [](RawKeyStore& r) { r.key_epoch = 0; },
       IdentityError::malformed("key epoch 0")},
      {"recovery blob of another purpose", [&](RawKeyStore& r) { r.blob = other_purpose_blob; },
       IdentityError::malformed("not a recovery blob")},
      {"recovery blob too long", [](RawKeyStore& r) { r.blob.push_back(0); },
       IdentityError::too_long()},
      {"signing certificate under another identity",
       [](RawKeyStore& r) {
         // The signing certificate stays as the fixture's identity issued it; only the identity
         // key in front of it changes. The reader must notice that the two do not belong together
         // before it trusts anything further down.
         r.identity_key = codec::composite_public_key_bytes(t::identity_key(5, 6).public_key());
       },
       IdentityError::wrong_identity()},
  };
  for (const Case& c : cases) {
    // A fresh record for each case, so that changes do not add up.
    RawKeyStore raw;
    c.change(raw);
    auto r = decode_key_store_record(raw.encode());
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name << " " << r.error().debug();
  }

  const Bytes good = RawKeyStore{}.encode();
  Bytes trailing = good;
  trailing.push_back(0);
  // With the six-byte name "Laptop" this record is below `kMaxKeyStoreSize`, so the added byte
  // gets past the size limit and is reported as trailing. At the maximum size the same extra byte
  // gives `too_long` instead.
  EXPECT_EQ(decode_key_store_record(trailing).error(), IdentityError::trailing_bytes());
  RawKeyStore bare;
  // With all three parts absent the record ends in exactly three zero bytes, one for each presence
  // flag; the cuts of one and three bytes below rely on this.
  bare.seeds_presence = bare.blob_presence = bare.held_presence = 0;
  const Bytes no_parts = bare.encode();
  // Ends right before the last presence byte, then right before the first.
  EXPECT_EQ(decode_key_store_record(ByteView(no_parts).first(no_parts.size() - 1)).error(),
            IdentityError::truncated());
  EXPECT_EQ(decode_key_store_record(ByteView(no_parts).first(no_parts.size() - 3)).error(),
            IdentityError::truncated());
  EXPECT_EQ(decode_key_store_record({}).error(), IdentityError::truncated());
  // Two bytes are enough for these errors: the kind is refused first, then the version, before any
  // field is missed.
  EXPECT_EQ(decode_key_store_record(Bytes{0x13, 1}).error(), IdentityError::wrong_kind(0x13));
  EXPECT_EQ(decode_key_store_record(Bytes{0x21, 2}).error(), IdentityError::unsupported_version(2));

  auto store = decode_key_store_record(no_parts);
  ASSERT_TRUE(store);
  EXPECT_FALSE(store->signing_key() || store->recovery_blob() || store->held_secret());
}

TEST(KeyStore, AFailedReadWipesTheSeedsItRead) {
  struct Case {
    const char* name;
    std::function<void(RawKeyStore&)> change;
  };
  // Both changes are found late, after the seeds have been read into their own buffers. A fault
  // near the start of the record would end the read before there was anything to wipe.
  const std::vector<Case> cases = {
      {"signing seeds of another key", [](RawKeyStore& r) { r.seeds[2] = seed_of(5); }},
      {"trailing byte", [](RawKeyStore& r) { r.held.push_back(0); }},
  };
  for (const Case& c : cases) {
    RawKeyStore raw;
    c.change(raw);
    const Bytes record = raw.encode();
    const Bytes file = codec::encode_sealed_value(*codec::seal(store_key(), 1, record));
    // Starts after the record is built and sealed, so that what it logs comes from the decoding
    // call and not from the setup.
    const t::WipeLog log;
    ASSERT_FALSE(decode_key_store(file, store_key())) << c.name;
    EXPECT_TRUE(log.saw(record)) << c.name;  // the opened plaintext
    // Each seed in its own buffer, not only inside the plaintext.
    for (const Bytes& seed :
         {raw.ed_seed, raw.xwing_seed, raw.seeds[0], raw.seeds[1], raw.seeds[2]}) {
      EXPECT_TRUE(log.saw_whole(seed)) << c.name;
    }
  }
}

TEST(KeyStore, LargestRecordIsReadAndOneByteMoreIsNot) {
  const Fixture& f = fixture();
  RawKeyStore raw;
  const std::string name(64, 'n');
  // The name is the part that can still grow: the default record already has the seeds, the blob
  // and the held secret. 64 bytes is the longest name allowed, and this brings the record to
  // exactly 12,746 bytes.
  raw.certificate = f.cert([&](auto& c) { c.name = name; });
  const Bytes largest = raw.encode();
  ASSERT_EQ(largest.size(), kMaxKeyStoreSize);
  auto store = decode_key_store_record(largest);
  ASSERT_TRUE(store) << store.error().debug();
  EXPECT_EQ(store->held_secret()->number, 9u);
  EXPECT_EQ(plain(encode_key_store_record(*store)), largest);
  Bytes longer = largest;
  longer.push_back(0);
  EXPECT_EQ(decode_key_store_record(longer).error(), IdentityError::too_long());
}

// Plays the sending device. Whatever store is passed, the certificate and credential are issued by
// the fixture's signing key for device 2 with seeds 10, so `store` must carry the fixture's
// signing certificate for the result to verify. `with_seeds` decides whether the receiver can
// issue certificates; `link_data` is only a byte count.
KeyStoreTransfer transfer_for(const KeyStore& store, bool with_seeds, std::size_t link_data) {
  const Fixture& f = fixture();
  KeyStoreTransfer tr;
  tr.identity_key = store.identity_key();
  tr.signing_certificate = store.signing_certificate().certificate();
  // Issued for the receiving device: device 2, seeds 10.
  auto pair = *issue_device_certificate(f.signing, fixture_device_keys(10, 10, 2).public_keys(),
                                        "Phone", 1000, 2000, t::zero_random());
  tr.device_certificate = std::move(pair.certificate);
  tr.device_credential = std::move(pair.credential);
  if (with_seeds) {
    tr.signing_seeds =
        SigningSeeds{f.signing.ml_dsa_seed().clone(), f.signing.ed25519_seed().clone(),
                     f.signing.credential_seed().clone()};
  }
  tr.recovery_blob = store.recovery_blob();
  // The number 9 is written out and equals the default `held_number` of `RawKeyStore`; only the
  // secret is cloned from the store.
  if (store.held_secret()) tr.held_secret = HeldSecret{9, store.held_secret()->key.clone()};
  tr.link_data = SecretBytes(Bytes(link_data, '{'));
  return tr;
}

TEST(KeyStoreTransfer, CarriesTheShareablePartToALinkedDevice) {
  auto store = decode_key_store_record(RawKeyStore{}.encode());
  ASSERT_TRUE(store);

  const SecretBytes bytes = encode_key_store_transfer(transfer_for(*store, false, 0));
  auto decoded = decode_key_store_transfer(bytes.view());
  ASSERT_TRUE(decoded) << decoded.error().debug();
  EXPECT_TRUE(decoded->link_data.empty());
  EXPECT_FALSE(decoded->signing_seeds);
  // The receiver supplies its own private keys. The transfer holds only their certificate and
  // credential, and assembling the store checks that they match.
  auto linked = key_store_from_parts(fixture_device_keys(10, 10, 2), std::move(*decoded));
  ASSERT_TRUE(linked) << linked.error().debug();
  EXPECT_EQ(linked->recovery_blob(), store->recovery_blob());
  EXPECT_EQ(linked->device_certificate().name, "Phone");
  EXPECT_FALSE(linked->signing_key());
  // Without the signing key the linked device cannot renew, and stays as it was.
  const DeviceCertificate before = linked->device_certificate();
  EXPECT_EQ(renew_own_certificate(*linked, 0, 1).error().message(),
            "malformed field: no device-signing key on this device");
  EXPECT_EQ(linked->device_certificate(), before);
  const Bytes record = plain(encode_key_store_record(*linked));
  // Presence bytes: no signing key, a blob (u16 length and 152 bytes), the held secret.
  const std::size_t held_at = record.size() - 1 - 36;
  const std::size_t seeds_at = held_at - kRecoveryBlobSize - 2 - 1 - 1;
  EXPECT_EQ(record[seeds_at], 0);
  EXPECT_EQ(record[seeds_at + 1], 1);
  EXPECT_EQ(record[held_at], 1);
  EXPECT_EQ(linked->held_secret()->number, 9u);

  // With the seeds the device can issue; seeds of another key are refused.
  auto with_seeds =
      key_store_from_parts(fixture_device_keys(10, 10, 2), transfer_for(*store, true, 10));
  ASSERT_TRUE(with_seeds) << with_seeds.error().debug();
  EXPECT_TRUE(with_seeds->signing_key());
  KeyStoreTransfer wrong = transfer_for(*store, true, 10);
  // One wrong seed of the three is enough: the key built from them no longer gives the public keys
  // in the certificate.
  wrong.signing_seeds->credential_seed = t::seed(5);
  EXPECT_EQ(key_store_from_parts(fixture_device_keys(10, 10, 2), std::move(wrong)).error(),
            IdentityError::key_mismatch());
  // The certificate names device 2: this device's own keys must be those.
  EXPECT_EQ(key_store_from_parts(fixture_device_keys(), transfer_for(*store, true, 0)).error(),
            IdentityError::key_mismatch());
}

TEST(KeyStoreTransfer, LargestTransferIsReadAndLimitsHold) {
  auto store = decode_key_store_record(RawKeyStore{}.encode());
  ASSERT_TRUE(store);
  KeyStoreTransfer largest = transfer_for(*store, true, kMaxLinkDataSize);
  // The name is set after issuing, so the certificate is signed again. Together with the seeds,
  // the blob, the held secret and the full link data this reaches the maximum size exactly.
  largest.device_certificate.name = std::string(64, 'p');
  t::sign(fixture().signing, largest.device_certificate);
  const SecretBytes bytes = encode_key_store_transfer(largest);
  ASSERT_EQ(bytes.size(), kMaxKeyStoreTransferSize);
  auto decoded = decode_key_store_transfer(bytes.view());
  ASSERT_TRUE(decoded) << decoded.error().debug();
  EXPECT_EQ(decoded->link_data.size(), kMaxLinkDataSize);
  Bytes longer(bytes.view().begin(), bytes.view().end());
  longer.push_back(0);
  EXPECT_EQ(decode_key_store_transfer(longer).error(), IdentityError::too_long());

  // A link-data length of 4,194,305 is out of range even when that many bytes follow.
  const SecretBytes small = encode_key_store_transfer(transfer_for(*store, false, 0));
  Bytes over(small.view().begin(), small.view().end());
  const std::uint32_t n = kMaxLinkDataSize + 1;
  // With empty link data the transfer ends in its length field, which is all zero. 4,194,305 is
  // 0x400001, so writing the last three bytes as 40 00 01 sets the whole length.
  over[over.size() - 3] = static_cast<std::uint8_t>(n >> 16);
  over[over.size() - 2] = static_cast<std::uint8_t>(n >> 8);
  over[over.size() - 1] = static_cast<std::uint8_t>(n);
  over.resize(over.size() + n);
  EXPECT_EQ(decode_key_store_transfer(over).error(),
            IdentityError::malformed("length out of range"));
  EXPECT_EQ(decode_key_store_transfer(Bytes{0x21, 1}).error(), IdentityError::wrong_kind(0x21));
}

TEST(KeyStore, RenewalReplacesTheCertificateAndCredentialForTheSameKeys) {
  auto store = decode_key_store_record(RawKeyStore{}.encode());
  ASSERT_TRUE(store);
  // A time below one hour must not wrap around: the start is held at 0 and the end is 0 +
  // 31,536,000.
  const CertificateWindow window = certificate_window(1'000);
  EXPECT_EQ(window.not_before, 0u);
  EXPECT_EQ(window.not_after, 31'536'000u);
  ASSERT_TRUE(renew_own_certificate(*store, window.not_before, window.not_after));
  EXPECT_EQ(store->device_certificate().not_before, 0u);
  EXPECT_EQ(store->device_certificate().not_after, 31'536'000u);
  EXPECT_EQ(store->device_credential().not_after, 31'536'000u);
  EXPECT_EQ(store->device_certificate().name, "Laptop");
  EXPECT_EQ(store->device_certificate().key_epoch, 1u);
  // Decoding verifies the certificates again, so this shows that the renewed pair is signed by the
  // store's signing key and still names the store's own keys.
  auto again = decode_key_store_record(encode_key_store_record(*store).view());
  ASSERT_TRUE(again) << again.error().debug();
  EXPECT_EQ(again->device_certificate(), store->device_certificate());
}

TEST(KeyStore, IssuingRefusesKeyEpochZeroAndBadNames) {
  const Fixture& f = fixture();
  // A changeable copy of the public keys. The name case runs while the epoch is still 1; the epoch
  // is set to 0 only afterwards, with a valid name, so each call breaks a single rule.
  DevicePublicKeys device = fixture_device_keys().public_keys();
  EXPECT_EQ(issue_device_certificate(f.signing, device, std::string(65, 'x'), 0, 1).error(),
            IdentityError::malformed("display name longer than 64 bytes"));
  device.key_epoch = 0;
  EXPECT_EQ(issue_device_certificate(f.signing, device, "Laptop", 0, 1).error(),
            IdentityError::malformed("key epoch 0"));
  EXPECT_EQ(issue_device_credential(f.signing, device, 0, 1).error(),
            IdentityError::malformed("key epoch 0"));
  EXPECT_EQ(device_keys_from_seeds(t::device_id(1), 0, t::seed(8), t::seed(8)).error(),
            IdentityError::malformed("key epoch 0"));
}

}  // namespace
}  // namespace marvek::identity::keystore
