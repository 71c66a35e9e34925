/*
 * Pairs a new device with one that already holds an identity, from generating and parsing the
 * short code to handing over the key store. On the existing side start_offer, finish_offer,
 * check_device_offer and seal_link_bundle run in that order; on the new side start_join,
 * finish_join and open_link_bundle do. The two meet in derive_link_keys, which hashes both PAKE
 * messages and the encoded device offer into a transcript and draws a confirmation key and a psk
 * from it. Both ends must therefore feed it identical bytes in the same order, or the MAC
 * comparison and the opening of the bundle fail.
 */
#include "identity/link/link.hpp"

#include <sodium.h>

#include <algorithm>
#include <utility>

#include "base/unicode.hpp"
#include "crypto/hash/hkdf.hpp"
#include "crypto/sha2.hpp"
#include "identity/codec/certificates.hpp"

namespace marvek::identity::link {
namespace {

namespace spake2 = marvek::crypto::spake2;
namespace hpke = marvek::crypto::hpke;

constexpr std::size_t kCodeDigits = 8;
// Twice the digits needed, so a second draw happens only when more than eight of the sixteen bytes
// are skipped.
constexpr std::size_t kDrawSize = 16;

ByteView bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

bool all_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Eight uniform digits: bytes of 250 and above are skipped so that byte mod 10 is uniform.
Result<SecretArray<kCodeDigits>, IdentityError> draw_digits(const crypto::RandomSource& random) {
  SecretArray<kCodeDigits> digits;
  std::size_t count = 0;
  while (count < kCodeDigits) {
    SecretArray<kDrawSize> draw;
    MARVEK_TRY_VOID(random(draw.mutable_view()));
    for (const std::uint8_t byte : draw.view()) {
      // The values 0 to 249 hold each last digit exactly 25 times, while keeping 250 to 255 would
      // favour 0 to 5. A byte of 137 gives '7'. The count test stops writes past the eighth digit
      // while the rest of the draw is passed over.
      if (byte >= 250 || count == kCodeDigits) continue;
      digits.mutable_view()[count++] = static_cast<std::uint8_t>('0' + byte % 10);
    }
  }
  return digits;
}

Result<SecretArray<spake2::kEntropySize>, IdentityError> draw_entropy(
    const crypto::RandomSource& random) {
  SecretArray<spake2::kEntropySize> entropy;
  MARVEK_TRY_VOID(random(entropy.mutable_view()));
  return entropy;
}

// Keeps a randomness failure distinct and folds every other crypto error into one kind, so callers
// learn no further detail.
IdentityError from_crypto(const marvek::crypto::CryptoError& error) {
  return error.kind() == marvek::crypto::CryptoError::Kind::RandomnessUnavailable
             ? IdentityError::randomness()
             : IdentityError::crypto();
}

Result<spake2::Exchange, IdentityError> start_side(spake2::Side side, ByteView code,
                                                   const crypto::RandomSource& random) {
  auto entropy = MARVEK_TRY(draw_entropy(random));
  // The two names go in the same order, existing then new, whichever side is starting; only `side`
  // differs between the devices.
  auto exchange = spake2::Exchange::start(side, code, bytes_of(kExistingSide), bytes_of(kNewSide),
                                          entropy.view());
  if (!exchange) return fail(from_crypto(exchange.error()));
  return std::move(*exchange);
}

// The copy has no bound of its own, so the input must not exceed the size of a PakeMessage.
// finish_offer calls it only after the exchange has accepted the answer.
PakeMessage to_message(ByteView bytes) {
  PakeMessage message{};
  std::copy(bytes.begin(), bytes.end(), message.begin());
  return message;
}

// Validity windows are [not_before, not_after).
Result<void, IdentityError> check_window(std::uint64_t not_before, std::uint64_t not_after,
                                         std::uint64_t now) {
  // With a window of 100 to 200, a `now` of 99 is not yet valid, 100 and 199 pass, and 200 is
  // expired.
  if (now < not_before) return fail(IdentityError::not_yet_valid());
  if (now >= not_after) return fail(IdentityError::expired());
  return {};
}

}  // namespace

Result<SecretBytes, IdentityError> generate_link_code(std::uint32_t prefix,
                                                      const crypto::RandomSource& random) {
  const auto digits = MARVEK_TRY(draw_digits(random));
  const std::string head = std::to_string(prefix);
  // The 2 counts the dashes. Prefix 407 needs 3 + 2 + 8 = 13 bytes, as in "407-1234-5678", and the
  // loops below fill exactly that many.
  SecretBytes code(head.size() + 2 + kCodeDigits);
  auto out = code.mutable_view();
  std::size_t at = 0;
  for (const char c : head) out[at++] = static_cast<std::uint8_t>(c);
  for (std::size_t i = 0; i < kCodeDigits; ++i) {
    if (i == 0 || i == 4) out[at++] = '-';
    out[at++] = digits.view()[i];
  }
  return code;
}

Result<SecretBytes, IdentityError> generate_offer_code(const crypto::RandomSource& random) {
  std::uint32_t prefix = 0;
  {
    // This first code serves only as a source for the prefix and ends with the block. The digits
    // of the returned code come from a separate draw, so the prefix tells nothing about them.
    const SecretBytes first = MARVEK_TRY(generate_link_code(0, random));
    // "0-dddd-dddd": the last three of the eight random digits.
    const auto text = first.view();
    // "0-1234-5042" ends in 042, which builds up as 0, 4, 42, so the shown code starts with "42-".
    // The prefix thus lies between 0 and 999.
    for (std::size_t i = text.size() - 3; i < text.size(); ++i) {
      prefix = prefix * 10 + static_cast<std::uint32_t>(text[i] - '0');
    }
  }
  return generate_link_code(prefix, random);
}

// Accepts only the form generate_link_code writes. The bytes returned here feed the PAKE directly,
// so a variant spelling of the same code would give a different exchange and is refused instead of
// being rewritten.
Result<SecretBytes, IdentityError> parse_link_code(std::string_view typed) {
  const auto refused = [] { return fail(IdentityError::malformed("link code format")); };
  const std::string_view code = unicode::trim_white_space(typed);
  const std::size_t first_dash = code.find('-');
  if (first_dash == std::string_view::npos) return refused();
  const std::size_t second_dash = code.find('-', first_dash + 1);
  if (second_dash == std::string_view::npos) return refused();
  if (code.find('-', second_dash + 1) != std::string_view::npos) return refused();
  const std::string_view prefix = code.substr(0, first_dash);
  const std::string_view middle = code.substr(first_dash + 1, second_dash - first_dash - 1);
  const std::string_view last = code.substr(second_dash + 1);
  // A lone "0" is a valid prefix, but "007" is not, since std::to_string never writes leading
  // zeros.
  if (prefix.empty() || !all_digits(prefix) || (prefix.size() > 1 && prefix[0] == '0')) {
    return refused();
  }
  // At most 4,294,967,295: ten digits compare as text once the length is equal.
  if (prefix.size() > 10 || (prefix.size() == 10 && prefix > "4294967295")) return refused();
  if (middle.size() != 4 || !all_digits(middle) || last.size() != 4 || !all_digits(last)) {
    return refused();
  }
  // The dashes stay in, because the generated code carries them too.
  return SecretBytes(bytes_of(code));
}

Result<OfferState, IdentityError> start_offer(ByteView code, const crypto::RandomSource& random) {
  auto exchange = MARVEK_TRY(start_side(spake2::Side::A, code, random));
  // Read before the exchange is moved into the state on the next line; the initializer would
  // otherwise depend on a moved-from object.
  const PakeMessage message = exchange.message();
  return OfferState{std::move(exchange), message};
}

// Success here does not show that the codes matched; that is settled in check_device_offer. Both
// messages are kept beside the key because derive_link_keys needs them there.
Result<OfferResult, IdentityError> finish_offer(const OfferState& state, ByteView answer) {
  auto key = state.exchange.finish(answer);
  if (!key) return fail(IdentityError::link_authentication());
  return OfferResult{std::move(*key), state.message, to_message(answer)};
}

Result<JoinState, IdentityError> start_join(ByteView code, const crypto::RandomSource& random) {
  auto exchange = MARVEK_TRY(start_side(spake2::Side::B, code, random));
  const PakeMessage message = exchange.message();
  return JoinState{std::move(exchange), message};
}

Result<JoinResult, IdentityError> finish_join(const JoinState& state, ByteView offer_message,
                                              const DeviceKeys& device, std::string_view name) {
  auto key = state.exchange.finish(offer_message);
  if (!key) return fail(IdentityError::link_authentication());
  codec::LinkDeviceOffer offer;
  offer.device_id = device.device_id();
  offer.key_epoch = device.key_epoch();
  offer.signature_key = device.signature_key();
  offer.kem_key = device.kem_key();
  offer.name = std::string(name);
  // Encoded while the confirmation is still unset, since the MAC depends on keys derived from this
  // body. check_device_offer encodes the offer with the confirmation filled in and must get the
  // same bytes, so the body encoding must not depend on that field.
  const Bytes body = codec::encode_link_device_offer_body(offer);
  // On this side the received message is the offer and the device's own message is the answer,
  // which keeps the argument order equal to the existing device's.
  LinkKeys keys = MARVEK_TRY(derive_link_keys(*key, offer_message, state.message, body));
  offer.confirmation = confirmation(keys);
  return JoinResult{std::move(keys), std::move(offer)};
}

// The transcript is SHA-256 over a label length byte (21), the label, the offer, the answer and
// the offer body. It then salts the HKDF extraction of the PAKE key, so a change in any of these
// inputs changes both derived keys.
Result<LinkKeys, IdentityError> derive_link_keys(const spake2::Key& key, ByteView offer,
                                                 ByteView answer, ByteView offer_body) {
  const std::uint8_t label_length = static_cast<std::uint8_t>(kLinkLabel.size());
  const auto transcript = marvek::crypto::sha256(
      {ByteView(&label_length, 1), bytes_of(kLinkLabel), offer, answer, offer_body});
  LinkKeys keys;
  std::copy(transcript.begin(), transcript.end(), keys.transcript.mutable_view().begin());
  SecretArray<32> prk;
  using marvek::crypto::HkdfMode;
  // One extraction feeds two expansions whose differing labels keep the confirmation key and the
  // psk independent. A failure in any step stops the chain, and the partly filled keys are not
  // returned.
  if (!marvek::crypto::hkdf_sha256(HkdfMode::ExtractOnly, key.view(), keys.transcript.view(), {},
                                   prk.mutable_view()) ||
      !marvek::crypto::hkdf_sha256(HkdfMode::ExpandOnly, prk.view(), {}, bytes_of(kConfirmLabel),
                                   keys.confirm_key.mutable_view()) ||
      !marvek::crypto::hkdf_sha256(HkdfMode::ExpandOnly, prk.view(), {}, bytes_of(kPskLabel),
                                   keys.psk.mutable_view())) {
    return fail(IdentityError::crypto());
  }
  return keys;
}

// HMAC-SHA-256 of the transcript under confirm_key. The new device sends the result and the
// existing device recomputes it, so both must call this on keys from derive_link_keys.
std::array<std::uint8_t, 32> confirmation(const LinkKeys& keys) {
  std::array<std::uint8_t, 32> mac{};
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, keys.confirm_key.view().data(), 32);
  crypto_auth_hmacsha256_update(&state, keys.transcript.view().data(), 32);
  crypto_auth_hmacsha256_final(&state, mac.data());
  // The HMAC state holds material derived from confirm_key, so it is cleared before it leaves
  // scope.
  sodium_memzero(&state, sizeof state);
  return mac;
}

Result<CheckedOffer, IdentityError> check_device_offer(const OfferResult& result,
                                                       const codec::LinkDeviceOffer& offer) {
  const Bytes body = codec::encode_link_device_offer_body(offer);
  LinkKeys keys = MARVEK_TRY(derive_link_keys(result.key, result.offer, result.answer, body));
  const auto expected = confirmation(keys);
  // sodium_memcmp takes time independent of where the bytes differ. A different code and an
  // altered device key or name both end here with the same error, as each changes the expected
  // MAC.
  if (sodium_memcmp(expected.data(), offer.confirmation.data(), expected.size()) != 0) {
    return fail(IdentityError::link_authentication());
  }
  return CheckedOffer{
      DevicePublicKeys{offer.device_id, offer.key_epoch, offer.signature_key, offer.kem_key},
      offer.name, std::move(keys)};
}

// Byte 0 holds 21, bytes 1 to 21 the label and bytes 22 to 53 the transcript, which fills the
// array exactly. Sealing and opening both build their info here, tying a bundle to one exchange.
BundleInfo bundle_info(std::span<const std::uint8_t, 32> transcript) {
  BundleInfo info{};
  info[0] = static_cast<std::uint8_t>(kLinkLabel.size());
  std::copy(kLinkLabel.begin(), kLinkLabel.end(), info.begin() + 1);
  std::copy(transcript.begin(), transcript.end(), info.begin() + 1 + kLinkLabel.size());
  return info;
}

Result<codec::SealedLinkBundle, IdentityError> seal_link_bundle(const CheckedOffer& offer,
                                                                const KeyStoreTransfer& transfer,
                                                                std::optional<hpke::Ekm> ekm) {
  const DeviceCertificate& issued = transfer.device_certificate;
  // All four fields must match before anything is encrypted, so a certificate issued for another
  // device or an older key epoch is never sent to this one.
  if (issued.device_id != offer.device.device_id || issued.key_epoch != offer.device.key_epoch ||
      issued.signature_key != offer.device.signature_key ||
      issued.kem_key != offer.device.kem_key) {
    return fail(IdentityError::key_mismatch());
  }
  const SecretBytes plaintext = keystore::encode_key_store_transfer(transfer);
  const BundleInfo info = bundle_info(offer.keys.transcript.view());
  // open_link_bundle has to build the same parameters, field for field, or the ciphertext does not
  // open.
  const hpke::Parameters params{hpke::Aead::ChaCha20Poly1305, hpke::Mode::Psk, info,
                                offer.keys.psk.view(), bytes_of(kLinkLabel)};
  auto sealed = hpke::seal(params, offer.device.kem_key, {}, plaintext.view(), ekm);
  if (!sealed) return fail(from_crypto(sealed.error()));
  return codec::SealedLinkBundle{std::move(sealed->encapsulated_key),
                                 std::move(sealed->ciphertext)};
}

Result<KeyStoreTransfer, IdentityError> open_link_bundle(const DeviceKeys& device,
                                                         const LinkKeys& keys,
                                                         const codec::SealedLinkBundle& bundle,
                                                         std::uint64_t now) {
  auto kem = marvek::crypto::xwing::DecapsulationKey::from_seed(device.xwing_seed().view());
  // Confirms that the key rebuilt from the seed is the one the device advertised, so a mismatch is
  // reported as such and not as a decryption failure.
  if (!kem || kem->public_key() != device.kem_key()) return fail(IdentityError::key_mismatch());
  const BundleInfo info = bundle_info(keys.transcript.view());
  const hpke::Parameters params{hpke::Aead::ChaCha20Poly1305, hpke::Mode::Psk, info,
                                keys.psk.view(), bytes_of(kLinkLabel)};
  auto opened = hpke::open(params, *kem, bundle.encapsulation, {}, bundle.ciphertext);
  if (!opened) return fail(IdentityError::decryption_failed());
  const SecretBytes plaintext(*opened);
  // Must follow the copy into `plaintext` and precede decoding, whose early return on error would
  // leave the unprotected buffer uncleared.
  secure_wipe(opened->data(), opened->size());
  KeyStoreTransfer transfer = MARVEK_TRY(keystore::decode_key_store_transfer(plaintext.view()));

  // The identity key vouches for the signing certificate, and the resulting authority then checks
  // both the device certificate and the credential. The identity key itself arrives in the
  // transfer, so its link to the other device rests on the psk that opened the bundle.
  const VerifiedDeviceSigningCertificate authority =
      MARVEK_TRY(codec::verify_device_signing_certificate(transfer.identity_key,
                                                          transfer.signing_certificate));
  const DeviceCertificate& certificate = transfer.device_certificate;
  MARVEK_TRY_VOID(codec::verify_device_certificate(certificate, authority));
  // A good signature alone is not enough: the certificate could belong to another device of the
  // same identity, so every field is compared with this device's own.
  if (certificate.device_id != device.device_id() || certificate.key_epoch != device.key_epoch() ||
      certificate.signature_key != device.signature_key() ||
      certificate.kem_key != device.kem_key()) {
    return fail(IdentityError::key_mismatch());
  }
  MARVEK_TRY_VOID(check_window(certificate.not_before, certificate.not_after, now));
  const DeviceCredential& credential = transfer.device_credential;
  MARVEK_TRY_VOID(codec::verify_device_credential(credential, authority));
  if (credential.signature_key != device.signature_key()) {
    return fail(IdentityError::key_mismatch());
  }
  // The credential has its own validity window, checked apart from the certificate's; either one
  // being out of range rejects the whole transfer.
  MARVEK_TRY_VOID(check_window(credential.not_before, credential.not_after, now));
  // The seeds are optional. When present, they must reproduce both public keys in the signing
  // certificate, or this device would hold seeds that sign for a different authority. Clones go
  // into the derivation so that the transfer still owns its seeds when returned.
  if (transfer.signing_seeds) {
    const SigningKeySeeds derived = keystore::device_signing_key_from_seeds(
        transfer.signing_seeds->ml_dsa_seed.clone(), transfer.signing_seeds->ed25519_seed.clone(),
        transfer.signing_seeds->credential_seed.clone());
    if (derived.signing_key != transfer.signing_certificate.signing_key ||
        derived.credential_key != transfer.signing_certificate.credential_key) {
      return fail(IdentityError::key_mismatch());
    }
  }
  return transfer;
}

}  // namespace marvek::identity::link
