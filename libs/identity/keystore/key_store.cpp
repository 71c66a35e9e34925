/*
 * Issues device certificates and credentials, assembles a KeyStore from checked parts, and
 * converts key stores and link transfers to and from bytes. A KeyStore is built in one place,
 * assemble_key_store, which needs a verified signing certificate and checks that certificate,
 * credential and device keys belong together. Creating an identity, loading a file and taking in a
 * transfer all end there, and attach a device-signing key only after its seeds are shown to match
 * the certificate. Encoders and decoders come in pairs that must keep the same field order.
 */
#include "identity/keystore/key_store.hpp"

#include <cassert>

#include "identity/codec/display_name.hpp"
#include "identity/codec/keys.hpp"
#include "identity/crypto/composite.hpp"
#include "identity/recovery/recovery_key.hpp"

namespace marvek::identity {

// Gathers the direct writes to KeyStore's members, so the checks around them can be found from its
// callers.
struct KeyStoreAccess {
  static KeyStore make(VerifiedDeviceSigningCertificate authority, DeviceKeys keys,
                       DeviceCertificate certificate, DeviceCredential credential) {
    return KeyStore(std::move(authority), std::move(keys), std::move(certificate),
                    std::move(credential));
  }
  static std::optional<DeviceSigningKey>& signing_key(KeyStore& s) { return s.signing_key_; }
  // Both are replaced in one step, so the store does not keep a certificate from one issue beside
  // a credential from another.
  static void replace_certificates(KeyStore& s, DeviceCertificatePair pair) {
    s.certificate_ = std::move(pair.certificate);
    s.credential_ = std::move(pair.credential);
  }
};

}  // namespace marvek::identity

namespace marvek::identity::keystore {

namespace {

using codec::Cursor;
using codec::RecordKind;

// Times are in seconds. The year is 365 * 86,400 = 31,536,000, with no leap day.
constexpr std::uint64_t kHour = 3'600;
constexpr std::uint64_t kYear = 31'536'000;

// An encoding buffer for secrets: sized once for the largest record so it never reallocates,
// and wiped over its whole capacity when dropped.
struct Scratch {
  // reserve leaves the size at 0, so the encoders append from the start without a further
  // allocation until the capacity is used up.
  explicit Scratch(std::size_t capacity) { bytes.reserve(capacity); }
  // Runs before the vector frees its storage. The whole capacity is wiped, not just size().
  ~Scratch() { secure_wipe(bytes.data(), bytes.capacity()); }
  // A copied vector need not keep the reserved capacity, so later appends could move it and leave
  // secrets in freed memory.
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  SecretBytes take() const { return SecretBytes(std::span<const std::uint8_t>(bytes)); }
  Bytes bytes;
};

// A u16 length of 1 to 65,535 and that many bytes.
Result<ByteView, IdentityError> read_u16_field(Cursor& cursor) {
  const std::uint16_t length = MARVEK_TRY(cursor.u16());
  // Fields read this way hold a whole record, so an empty one is refused here and not passed on to
  // a decoder.
  if (length == 0) return fail(IdentityError::malformed("length out of range"));
  return cursor.take(length);
}

// A u16-length field holding exactly one record, read by `decode`.
template <class Decode>
auto read_record(Cursor& cursor, Decode decode) -> decltype(decode(ByteView{})) {
  // MARVEK_TRY returns early from this function, which is why the return type is taken from
  // decode: both failures travel in the same Result type.
  const ByteView bytes = MARVEK_TRY(read_u16_field(cursor));
  return decode(bytes);
}

// Only 0 and 1 are accepted, so a part has one encoding for absent and one for present; a byte of
// 2 is an error and not read as true.
Result<bool, IdentityError> read_presence(Cursor& cursor) {
  const std::uint8_t b = MARVEK_TRY(cursor.u8());
  if (b > 1) return fail(IdentityError::malformed("presence byte not 0 or 1"));
  return b == 1;
}

Result<SecretArray<32>, IdentityError> read_seed(Cursor& cursor) {
  const ByteView bytes = MARVEK_TRY(cursor.take(32));
  return SecretArray<32>(bytes.first<32>());
}

// The order ML-DSA, Ed25519, credential must be the one in which put_optional_parts writes the
// triple. The seeds are all 32 bytes without tags, so a swap would parse and fail only later, when
// the derived keys do not match the certificate.
Result<SigningSeeds, IdentityError> read_signing_seeds(Cursor& cursor) {
  SecretArray<32> ml = MARVEK_TRY(read_seed(cursor));
  SecretArray<32> ed = MARVEK_TRY(read_seed(cursor));
  SecretArray<32> credential = MARVEK_TRY(read_seed(cursor));
  return SigningSeeds{std::move(ml), std::move(ed), std::move(credential)};
}

// Fields shared by the key store and the transfer after the device keys: the optional parts.
struct OptionalParts {
  std::optional<SigningSeeds> signing_seeds;
  std::optional<SealedValue> recovery_blob;
  std::optional<HeldSecret> held_secret;
};

// Mirrors put_optional_parts: signing seeds, recovery blob, held secret, each behind its presence
// byte. With all three absent the section is just three zero bytes.
Result<OptionalParts, IdentityError> read_optional_parts(Cursor& cursor) {
  OptionalParts parts;
  if (MARVEK_TRY(read_presence(cursor)))
    parts.signing_seeds = MARVEK_TRY(read_signing_seeds(cursor));
  if (MARVEK_TRY(read_presence(cursor))) {
    const ByteView blob = MARVEK_TRY(read_u16_field(cursor));
    parts.recovery_blob = MARVEK_TRY(recovery::decode_recovery_blob(blob));
  }
  if (MARVEK_TRY(read_presence(cursor)))
    parts.held_secret = MARVEK_TRY(codec::read_u32_and_key(cursor));
  return parts;
}

// Takes the seeds as pointers so that a KeyStore, which holds a DeviceSigningKey, and a transfer,
// which holds SigningSeeds, can share one writer. The three pointers must be all null or all set,
// because only ml is tested.
void put_optional_parts(Bytes& out, const SecretArray<32>* ml, const SecretArray<32>* ed,
                        const SecretArray<32>* credential, const std::optional<SealedValue>& blob,
                        const std::optional<HeldSecret>& held) {
  codec::put_u8(out, ml != nullptr ? 1 : 0);
  if (ml != nullptr) codec::put_key_triple(out, ml->view(), ed->view(), credential->view());
  codec::put_u8(out, blob ? 1 : 0);
  // The blob has its length in front, as the reader takes it as a u16 field; the held secret below
  // needs none, being a u32 and a key.
  if (blob) codec::put_u16_bytes(out, codec::encode_sealed_value(*blob));
  codec::put_u8(out, held ? 1 : 0);
  if (held) {
    codec::put_u32(out, held->number);
    codec::put_bytes(out, held->key.view());
  }
}

// The seeds must give exactly the keys the device-signing certificate names.
Result<DeviceSigningKey, IdentityError> signing_key_from(SigningSeeds seeds,
                                                         const DeviceSigningCertificate& c) {
  // The public keys are computed again from the seeds instead of being taken from the input. On a
  // mismatch the seeds go away with this local and no key object is made.
  SigningKeySeeds derived =
      device_signing_key_from_seeds(std::move(seeds.ml_dsa_seed), std::move(seeds.ed25519_seed),
                                    std::move(seeds.credential_seed));
  if (derived.signing_key != c.signing_key || derived.credential_key != c.credential_key) {
    return fail(IdentityError::key_mismatch());
  }
  return DeviceSigningKey(std::move(derived.ml_dsa_seed), std::move(derived.ed25519_seed),
                          std::move(derived.credential_seed), c);
}

}  // namespace

CertificateWindow certificate_window(std::uint64_t now) {
  // Starts an hour early, so a device whose clock runs up to an hour behind does not see the
  // certificate as not yet valid. For now = 10,000 the window is 6,400 to 31,542,400. Below 3,600
  // the subtraction would wrap around, so now = 100 gives 0 to 31,536,000.
  const std::uint64_t not_before = now < kHour ? 0 : now - kHour;
  return {not_before, not_before + kYear};
}

// Signed with the Ed25519 credential seed, not with the composite key that signs device
// certificates. Ed25519 is deterministic, so no random source is needed.
Result<DeviceCredential, IdentityError> issue_device_credential(const DeviceSigningKey& key,
                                                                const DevicePublicKeys& device,
                                                                std::uint64_t not_before,
                                                                std::uint64_t not_after) {
  if (device.key_epoch == 0) return fail(IdentityError::malformed("key epoch 0"));
  DeviceCredential c;
  c.identity = key.certificate().identity;
  c.generation = key.certificate().generation;
  c.device_id = device.device_id;
  c.key_epoch = device.key_epoch;
  c.not_before = not_before;
  c.not_after = not_after;
  c.signature_key = device.signature_key;
  // Comes last because the signing message is built from c: a field set after this line would not
  // be covered by the signature.
  c.signature = crypto::ed25519_sign(key.credential_seed().view(),
                                     codec::device_credential_signing_message(c));
  return c;
}

Result<DeviceCertificatePair, IdentityError> issue_device_certificate(
    const DeviceSigningKey& key, const DevicePublicKeys& device, std::string_view name,
    std::uint64_t not_before, std::uint64_t not_after, const crypto::RandomSource& random) {
  // Drawn before the other checks, so a failing source reports Randomness even when the epoch is 0
  // or the name is bad. It also uses up 32 bytes of the source in those cases.
  const SecretArray<32> randomness = MARVEK_TRY(crypto::random_32_bytes(random));
  if (device.key_epoch == 0) return fail(IdentityError::malformed("key epoch 0"));
  DeviceCertificate c;
  // The name that check_display_name returns goes into the certificate and is what gets signed,
  // not the raw argument.
  c.name = MARVEK_TRY(codec::check_display_name(name));
  c.identity = key.certificate().identity;
  c.generation = key.certificate().generation;
  c.device_id = device.device_id;
  c.key_epoch = device.key_epoch;
  c.not_before = not_before;
  c.not_after = not_after;
  c.signature_key = device.signature_key;
  c.kem_key = device.kem_key;
  Bytes body;
  body.reserve(kDeviceCertificateBaseBodySize + c.name.size());
  // Encoded once every field but the signature is filled; the signature covers exactly these bytes
  // together with the label.
  codec::encode_device_certificate_body(c, body);
  c.signature =
      MARVEK_TRY(crypto::composite_sign(key.ml_dsa_seed().view(), key.ed25519_seed().view(),
                                        crypto::kDeviceCertificateLabel, body, randomness.view()));
  DeviceCredential credential =
      MARVEK_TRY(issue_device_credential(key, device, not_before, not_after));
  return DeviceCertificatePair{std::move(c), std::move(credential)};
}

Result<KeyStore, IdentityError> assemble_key_store(VerifiedDeviceSigningCertificate authority,
                                                   DeviceKeys device_keys,
                                                   DeviceCertificate certificate,
                                                   DeviceCredential credential) {
  // Both signatures are checked before any comparison, so the fields compared below are ones the
  // device-signing key has signed.
  MARVEK_TRY_VOID(codec::verify_device_certificate(certificate, authority));
  MARVEK_TRY_VOID(codec::verify_device_credential(credential, authority));
  // The public keys in device_keys come from the private seeds, so this ties the certificate to
  // keys the device really holds. A certificate for another epoch of the same device is a
  // KeyMismatch as well.
  if (certificate.key_epoch != device_keys.key_epoch() ||
      certificate.device_id != device_keys.device_id() ||
      certificate.signature_key != device_keys.signature_key() ||
      certificate.kem_key != device_keys.kem_key()) {
    return fail(IdentityError::key_mismatch());
  }
  // The credential is compared with the certificate, which was just matched to the device keys, so
  // all three agree. It names no KEM key, so there is none to compare.
  if (credential.identity != certificate.identity ||
      credential.generation != certificate.generation ||
      credential.device_id != certificate.device_id ||
      credential.key_epoch != certificate.key_epoch ||
      credential.signature_key != certificate.signature_key) {
    return fail(IdentityError::key_mismatch());
  }
  return KeyStoreAccess::make(std::move(authority), std::move(device_keys), std::move(certificate),
                              std::move(credential));
}

// Takes a key only if its certificate equals the one the store was built on. On failure the store
// is left as it was; on success an earlier signing key is replaced.
Result<void, IdentityError> attach_signing_key(KeyStore& store, DeviceSigningKey key) {
  // Every field, the whole signature included.
  if (!(key.certificate() == store.signing_certificate().certificate())) {
    return fail(IdentityError::key_mismatch());
  }
  KeyStoreAccess::signing_key(store) = std::move(key);
  return {};
}

// Used on a device that made its own keys and received the rest: the transfer has certificates but
// no device seeds. Its link data is not read here.
Result<KeyStore, IdentityError> key_store_from_parts(DeviceKeys device_keys,
                                                     KeyStoreTransfer transfer) {
  // Has to come first, as its result is the authority under which the device certificate and the
  // credential are verified.
  VerifiedDeviceSigningCertificate authority = MARVEK_TRY(codec::verify_device_signing_certificate(
      transfer.identity_key, transfer.signing_certificate));
  KeyStore store = MARVEK_TRY(assemble_key_store(std::move(authority), std::move(device_keys),
                                                 std::move(transfer.device_certificate),
                                                 std::move(transfer.device_credential)));
  if (transfer.signing_seeds) {
    // Compared with the certificate held by the store, which is the verified one.
    DeviceSigningKey key = MARVEK_TRY(signing_key_from(std::move(*transfer.signing_seeds),
                                                       store.signing_certificate().certificate()));
    MARVEK_TRY_VOID(attach_signing_key(store, std::move(key)));
  }
  // Set only after all checks have passed, so a failure above returns an error and no partly
  // filled store.
  if (transfer.recovery_blob) store.set_recovery_blob(std::move(*transfer.recovery_blob));
  if (transfer.held_secret) store.set_held_secret(std::move(*transfer.held_secret));
  return store;
}

// Goes down the chain: the identity key certifies the device-signing key, which certifies the
// device keys. Each step needs the private key of the one before. `now` dates the device-signing
// certificate, while `window` bounds the device certificate and the credential.
Result<IdentityMaterial, IdentityError> create_identity_material(
    std::string_view device_name, std::uint64_t now, const CertificateWindow& window,
    const crypto::RandomSource& random) {
  IdentityKey identity_key = MARVEK_TRY(generate_identity_key(random));
  DeviceSigningKey signing_key =
      MARVEK_TRY(crypto::create_device_signing_key(identity_key, now, random));
  DeviceKeys device_keys = MARVEK_TRY(generate_device_keys(random));
  // The device name is checked only here, so a bad name fails after all keys have been generated;
  // they are dropped with this frame.
  DeviceCertificatePair pair =
      MARVEK_TRY(issue_device_certificate(signing_key, device_keys.public_keys(), device_name,
                                          window.not_before, window.not_after, random));
  return IdentityMaterial{std::move(identity_key), std::move(signing_key), std::move(device_keys),
                          std::move(pair.certificate), std::move(pair.credential)};
}

// Leaves the material intact and takes copies. Only the public half of the identity key goes into
// the store, its seeds stay with the material. The result passes the same checks as a store read
// from a file.
Result<KeyStore, IdentityError> key_store_for_new_identity(const IdentityMaterial& material) {
  VerifiedDeviceSigningCertificate authority = MARVEK_TRY(codec::verify_device_signing_certificate(
      material.identity_key.public_key(), material.signing_key.certificate()));
  const DeviceKeys& keys = material.device_keys;
  // DeviceKeys can be moved but not copied, so a second one is derived from cloned seeds and the
  // same id and epoch.
  DeviceKeys rebuilt = MARVEK_TRY(device_keys_from_seeds(
      keys.device_id(), keys.key_epoch(), keys.ed25519_seed().clone(), keys.xwing_seed().clone()));
  KeyStore store = MARVEK_TRY(assemble_key_store(std::move(authority), std::move(rebuilt),
                                                 material.certificate, material.credential));
  const DeviceSigningKey& signing = material.signing_key;
  DeviceSigningKey key = MARVEK_TRY(
      signing_key_from(SigningSeeds{signing.ml_dsa_seed().clone(), signing.ed25519_seed().clone(),
                                    signing.credential_seed().clone()},
                       store.signing_certificate().certificate()));
  MARVEK_TRY_VOID(attach_signing_key(store, std::move(key)));
  return store;
}

Result<void, IdentityError> renew_own_certificate(KeyStore& store, std::uint64_t not_before,
                                                  std::uint64_t not_after,
                                                  const crypto::RandomSource& random) {
  // A device can hold a store without a signing key, for example after a transfer without signing
  // seeds, and then cannot renew for itself.
  if (!store.signing_key()) {
    return fail(IdentityError::malformed("no device-signing key on this device"));
  }
  // Device keys, epoch and name stay as they are; the window and the signatures are new. The pair
  // is complete before the store is touched, so a failed issue leaves the old certificates in
  // place.
  DeviceCertificatePair pair = MARVEK_TRY(
      issue_device_certificate(*store.signing_key(), store.device_keys().public_keys(),
                               store.device_certificate().name, not_before, not_after, random));
  KeyStoreAccess::replace_certificates(store, std::move(pair));
  return {};
}

// Gives the record in plain form, private seeds included; encode_key_store seals it. The field
// order must match decode_key_store_record.
SecretBytes encode_key_store_record(const KeyStore& store) {
  Scratch scratch(kMaxKeyStoreSize);
  Bytes& out = scratch.bytes;
  codec::put_header(out, RecordKind::KeyStore);
  codec::encode_composite_public_key(store.identity_key(), out);
  codec::put_u16_bytes(
      out, codec::encode_device_signing_certificate(store.signing_certificate().certificate()));
  const DeviceKeys& keys = store.device_keys();
  codec::put_bytes(out, keys.device_id());
  codec::put_u32(out, keys.key_epoch());
  // A tag naming the algorithm stands before each seed, so the reader can refuse another
  // algorithm; the bare 32 bytes would not show it.
  codec::put_tag(out, codec::kEd25519Tag);
  codec::put_bytes(out, keys.ed25519_seed().view());
  codec::put_tag(out, codec::kXWingTag);
  codec::put_bytes(out, keys.xwing_seed().view());
  codec::put_u16_bytes(out, codec::encode_device_certificate(store.device_certificate()));
  codec::put_u16_bytes(out, codec::device_credential_bytes(store.device_credential()));
  // The pointers are all set or all null together, as put_optional_parts requires.
  const auto& signing = store.signing_key();
  put_optional_parts(out, signing ? &signing->ml_dsa_seed() : nullptr,
                     signing ? &signing->ed25519_seed() : nullptr,
                     signing ? &signing->credential_seed() : nullptr, store.recovery_blob(),
                     store.held_secret());
  // Past this size the reserved buffer would have been reallocated, leaving an unwiped copy of the
  // seeds. The decoder also refuses a larger record.
  assert(out.size() <= kMaxKeyStoreSize);
  return scratch.take();
}

// Works in two stages: first all fields are parsed up to the end of the input, then signatures and
// matches are checked. A damaged layout is therefore reported as such before any certificate is
// verified.
Result<KeyStore, IdentityError> decode_key_store_record(ByteView plaintext) {
  MARVEK_TRY_VOID(codec::check_size(plaintext, kMaxKeyStoreSize));
  Cursor cursor(plaintext);
  MARVEK_TRY_VOID(codec::read_header(cursor, RecordKind::KeyStore));
  CompositePublicKey identity_key = MARVEK_TRY(codec::decode_composite_public_key(cursor));
  DeviceSigningCertificate signing_certificate = MARVEK_TRY(
      read_record(cursor, [](ByteView b) { return codec::decode_device_signing_certificate(b); }));
  const DeviceId device_id = MARVEK_TRY(cursor.array<kDeviceIdSize>());
  const std::uint32_t key_epoch = MARVEK_TRY(cursor.u32());
  MARVEK_TRY_VOID(codec::read_tag(cursor, codec::kEd25519Tag));
  SecretArray<32> ed25519_seed = MARVEK_TRY(read_seed(cursor));
  MARVEK_TRY_VOID(codec::read_tag(cursor, codec::kXWingTag));
  SecretArray<32> xwing_seed = MARVEK_TRY(read_seed(cursor));
  // The record holds only seeds for the device, so its public keys are computed here and compared
  // with the certificate in assemble_key_store. An epoch of 0 ends decoding at this point.
  DeviceKeys device_keys = MARVEK_TRY(
      device_keys_from_seeds(device_id, key_epoch, std::move(ed25519_seed), std::move(xwing_seed)));
  DeviceCertificate certificate = MARVEK_TRY(
      read_record(cursor, [](ByteView b) { return codec::decode_device_certificate(b); }));
  DeviceCredential credential = MARVEK_TRY(
      read_record(cursor, [](ByteView b) { return codec::decode_device_credential(b); }));
  OptionalParts parts = MARVEK_TRY(read_optional_parts(cursor));
  // Bytes left over after the optional parts make the whole record invalid.
  MARVEK_TRY_VOID(cursor.finish());

  VerifiedDeviceSigningCertificate authority = MARVEK_TRY(
      codec::verify_device_signing_certificate(identity_key, std::move(signing_certificate)));
  KeyStore store = MARVEK_TRY(assemble_key_store(std::move(authority), std::move(device_keys),
                                                 std::move(certificate), std::move(credential)));
  // From here on the steps are those of key_store_from_parts: a stored signing key is checked
  // against the certificate again on each load.
  if (parts.signing_seeds) {
    DeviceSigningKey key = MARVEK_TRY(signing_key_from(std::move(*parts.signing_seeds),
                                                       store.signing_certificate().certificate()));
    MARVEK_TRY_VOID(attach_signing_key(store, std::move(key)));
  }
  if (parts.recovery_blob) store.set_recovery_blob(std::move(*parts.recovery_blob));
  if (parts.held_secret) store.set_held_secret(std::move(*parts.held_secret));
  return store;
}

Result<Bytes, IdentityError> encode_key_store(const KeyStore& store, MasterKeyView store_key,
                                              const crypto::RandomSource& random) {
  const SecretBytes record = encode_key_store_record(store);
  // The purpose byte must be the same as in decode_key_store. The plain record is held in
  // SecretBytes until it is sealed.
  const SealedValue sealed = MARVEK_TRY(codec::seal(
      store_key, static_cast<std::uint8_t>(SealPurpose::KeyStore), record.view(), random));
  return codec::encode_sealed_value(sealed);
}

Result<KeyStore, IdentityError> decode_key_store(ByteView file, MasterKeyView store_key) {
  const SealedValue sealed = MARVEK_TRY(codec::decode_sealed_value(file));
  // Unsealing with the wrong key ends here, so the record decoder sees only data that opened under
  // store_key.
  const SecretBytes record = MARVEK_TRY(
      codec::open_sealed(sealed, store_key, static_cast<std::uint8_t>(SealPurpose::KeyStore)));
  return decode_key_store_record(record.view());
}

SecretBytes encode_key_store_transfer(const KeyStoreTransfer& transfer) {
  // Larger link data would give a transfer that the decoder refuses, as it reads with the same
  // limit.
  assert(transfer.link_data.size() <= kMaxLinkDataSize);
  // Takes the share of link data out of the maximum and adds its actual size. A transfer with
  // empty link data reserves kMaxKeyStoreTransferSize - kMaxLinkDataSize, which is still enough
  // for the other fields.
  Scratch scratch(kMaxKeyStoreTransferSize - kMaxLinkDataSize + transfer.link_data.size());
  Bytes& out = scratch.bytes;
  // Its own record kind keeps a transfer from being read as a key store. The device id, epoch and
  // seeds are left out.
  codec::put_header(out, RecordKind::KeyStoreTransfer);
  codec::encode_composite_public_key(transfer.identity_key, out);
  codec::put_u16_bytes(out, codec::encode_device_signing_certificate(transfer.signing_certificate));
  codec::put_u16_bytes(out, codec::encode_device_certificate(transfer.device_certificate));
  codec::put_u16_bytes(out, codec::device_credential_bytes(transfer.device_credential));
  const auto& seeds = transfer.signing_seeds;
  put_optional_parts(
      out, seeds ? &seeds->ml_dsa_seed : nullptr, seeds ? &seeds->ed25519_seed : nullptr,
      seeds ? &seeds->credential_seed : nullptr, transfer.recovery_blob, transfer.held_secret);
  codec::put_u24_bytes(out, transfer.link_data.view());
  return scratch.take();
}

// Only parses: no certificate signature is verified and the seeds are not matched here.
// key_store_from_parts does both, so the result must pass through it before use.
Result<KeyStoreTransfer, IdentityError> decode_key_store_transfer(ByteView bytes) {
  MARVEK_TRY_VOID(codec::check_size(bytes, kMaxKeyStoreTransferSize));
  Cursor cursor(bytes);
  MARVEK_TRY_VOID(codec::read_header(cursor, RecordKind::KeyStoreTransfer));
  KeyStoreTransfer t;
  t.identity_key = MARVEK_TRY(codec::decode_composite_public_key(cursor));
  t.signing_certificate = MARVEK_TRY(
      read_record(cursor, [](ByteView b) { return codec::decode_device_signing_certificate(b); }));
  t.device_certificate = MARVEK_TRY(
      read_record(cursor, [](ByteView b) { return codec::decode_device_certificate(b); }));
  t.device_credential = MARVEK_TRY(
      read_record(cursor, [](ByteView b) { return codec::decode_device_credential(b); }));
  OptionalParts parts = MARVEK_TRY(read_optional_parts(cursor));
  t.signing_seeds = std::move(parts.signing_seeds);
  t.recovery_blob = std::move(parts.recovery_blob);
  t.held_secret = std::move(parts.held_secret);
  // A minimum of 0 allows empty link data, unlike the u16 fields above, which refuse a length of
  // 0.
  const ByteView link_data =
      MARVEK_TRY(codec::read_u24_bytes(cursor, 0, static_cast<std::uint32_t>(kMaxLinkDataSize)));
  MARVEK_TRY_VOID(cursor.finish());
  // Copied into a secret buffer of its own, and only once finish has shown that nothing follows.
  t.link_data = SecretBytes(link_data);
  return t;
}

}  // namespace marvek::identity::keystore
