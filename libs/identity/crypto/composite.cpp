/*
 * Signing and verifying both reduce the label and message to one representative, then run
 * ML-DSA-65 and Ed25519 over those same bytes. The ML-DSA half also takes kCompositeLabel as its
 * context, and the joined signature holds that half first, so the signer's order and the
 * verifier's split must change together. The one-shot and prepared verifiers share verify_halves
 * and differ only in the callable that checks the ML-DSA half. Ed25519 goes through libsodium,
 * with the seed expanded afresh for each operation.
 */
#include "identity/crypto/composite.hpp"

#include <sodium.h>

#include <cassert>
#include <cstdlib>

#include "base/secret.hpp"
#include "crypto/ed25519_internal.hpp"
#include "crypto/ml_dsa.hpp"
#include "crypto/sha2.hpp"
#include "crypto/sign/ml_dsa65.hpp"
#include "identity/codec/keys.hpp"

namespace marvek::identity::crypto {

namespace mc = marvek::crypto;

Fingerprint identity_fingerprint(const CompositePublicKey& key) {
  // The label is 30 bytes, so this prefix is 0x1E. It needs a variable of its own because the view
  // below points at it.
  const std::uint8_t length = static_cast<std::uint8_t>(kFingerprintLabel.size());
  const Bytes encoded = codec::composite_public_key_bytes(key);
  return mc::sha256({ByteView(&length, 1), as_bytes(kFingerprintLabel), encoded});
}

Bytes composite_message_representative(std::string_view label, ByteView message) {
  // The length is stored in one byte, where 256 would become 0. composite_sign passes its label
  // here unchecked, so a longer one ends the process; verify_halves turns it away first.
  if (label.size() > 0xFF) {
    assert(false && "labels are at most 255 bytes");
    std::abort();
  }
  std::array<std::uint8_t, crypto_hash_sha512_BYTES> digest{};
  crypto_hash_sha512(digest.data(), message.data(), message.size());
  Bytes out;
  // 32 + 30 + 1 + 64 bytes plus the label: the 28-byte device certificate label gives 155.
  out.reserve(kCompositePrefix.size() + kCompositeLabel.size() + 1 + label.size() + digest.size());
  const auto append = [&out](ByteView bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); };
  append(as_bytes(kCompositePrefix));
  append(as_bytes(kCompositeLabel));
  // The length byte marks where the label ends and the digest begins.
  out.push_back(static_cast<std::uint8_t>(label.size()));
  append(as_bytes(label));
  append(digest);
  return out;
}

namespace {

// libsodium's 64-byte secret key (seed, then public key) for one operation.
struct Ed25519KeyPair {
  Ed25519PublicKey public_key{};
  SecretArray<crypto_sign_SECRETKEYBYTES> secret;
};

Ed25519KeyPair expand_ed25519(SeedView seed) {
  // libsodium has to be initialised before the calls that follow.
  mc::ed25519::detail::ensure_sodium();
  Ed25519KeyPair pair;
  // Never fails for a 32-byte seed.
  crypto_sign_seed_keypair(pair.public_key.data(), pair.secret.mutable_view().data(), seed.data());
  return pair;
}

}  // namespace

// Only the public half is copied out; the expanded secret goes with the temporary pair.
Ed25519PublicKey ed25519_public_key(SeedView secret) { return expand_ed25519(secret).public_key; }

Ed25519Signature ed25519_sign(SeedView secret, ByteView message) {
  const Ed25519KeyPair pair = expand_ed25519(secret);
  Ed25519Signature signature{};
  // The null pointer declines the length output, since an Ed25519 signature is always 64 bytes.
  crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(),
                       pair.secret.view().data());
  return signature;
}

bool ed25519_verify(const Ed25519PublicKey& key,
                    std::span<const std::uint8_t, kEd25519SignatureSize> signature,
                    ByteView message) {
  mc::ed25519::detail::ensure_sodium();
  // libsodium refuses S >= l, small-order R and keys, and non-canonical keys, checks the
  // cofactorless equation and then compares the canonical encoding of the computed R with the
  // signature's bytes, so an R that does not decode and re-encode to itself never verifies. The
  // key's subgroup check is the key reader's: repeating it here would cost a scalar
  // multiplication per signature.
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                     key.data()) == 0;
}

// Both seeds have the same type, so swapping them compiles and yields a different key. The signer
// must be given them in this same order.
CompositePublicKey composite_public_key(SeedView ml_dsa_seed, SeedView ed25519_secret) {
  const auto signer = mc::mldsa::MlDsa65SigningKey::from_seed(ml_dsa_seed);
  return CompositePublicKey{signer.public_key(), ed25519_public_key(ed25519_secret)};
}

Result<CompositeSignature, IdentityError> composite_sign(
    SeedView ml_dsa_seed, SeedView ed25519_secret, std::string_view label, ByteView message,
    std::span<const std::uint8_t, kSigningRandomSize> randomness) {
  const Bytes representative = composite_message_representative(label, message);
  CompositeSignature signature;
  {
    // The signing key keeps only the seed; its expansion lives inside `sign` and is wiped there.
    const auto signer = mc::mldsa::MlDsa65SigningKey::from_seed(ml_dsa_seed);
    auto ml_dsa = signer.sign(representative, as_bytes(kCompositeLabel), randomness);
    // The exact size matters because the verifier cuts at byte 3,309; any other length would shift
    // the Ed25519 half appended below.
    if (!ml_dsa || ml_dsa->size() != kMlDsa65SignatureSize) return fail(IdentityError::crypto());
    signature.bytes = std::move(*ml_dsa);
  }
  // Signs the representative, not the message itself, so this half is bound to the label too.
  const Ed25519Signature ed = ed25519_sign(ed25519_secret, representative);
  signature.bytes.insert(signature.bytes.end(), ed.begin(), ed.end());
  return signature;
}

namespace {

// Both halves over the one representative; `ml_dsa` checks the ML-DSA half.
template <class MlDsaCheck>
Result<void, IdentityError> verify_halves(const CompositePublicKey& key, std::string_view label,
                                          ByteView message, const CompositeSignature& signature,
                                          MlDsaCheck&& ml_dsa) {
  // These checks come before any slicing: first and subspan need the full 3,373 bytes, and an
  // overlong label would abort in the representative instead of returning an error.
  if (signature.bytes.size() != kCompositeSignatureSize ||
      key.ml_dsa.size() != kMlDsa65PublicKeySize || label.size() > 0xFF) {
    return fail(IdentityError::bad_signature());
  }
  const Bytes representative = composite_message_representative(label, message);
  const ByteView sig(signature.bytes);
  // Each result is stored before the two are combined, so the Ed25519 check runs even when the
  // ML-DSA half has failed.
  const bool ml_dsa_ok = ml_dsa(ByteView(representative), sig.first(kMlDsa65SignatureSize));
  const bool ed25519_ok = ed25519_verify(
      key.ed25519, sig.subspan<kMlDsa65SignatureSize, kEd25519SignatureSize>(), representative);
  if (!(ml_dsa_ok && ed25519_ok)) return fail(IdentityError::bad_signature());
  return {};
}

}  // namespace

Result<void, IdentityError> composite_verify(const CompositePublicKey& key, std::string_view label,
                                             ByteView message,
                                             const CompositeSignature& signature) {
  return verify_halves(key, label, message, signature, [&](ByteView representative, ByteView half) {
    // The context must equal the one composite_sign passes, or no signature made there would
    // verify.
    return mc::mldsa::verify(mc::mldsa::kMlDsa65, key.ml_dsa, representative,
                             as_bytes(kCompositeLabel), half)
        .has_value();
  });
}

Result<CompositeVerifier, IdentityError> CompositeVerifier::prepare(const CompositePublicKey& key) {
  if (key.ml_dsa.size() != kMlDsa65PublicKeySize) return fail(IdentityError::bad_signature());
  auto ml_dsa = mc::mldsa::VerifyingKey::prepare(mc::mldsa::kMlDsa65, key.ml_dsa);
  if (!ml_dsa) return fail(IdentityError::bad_signature());
  // The verifier keeps its own copy of the key, because verify_halves needs the Ed25519 half and
  // the ML-DSA size on each call.
  return CompositeVerifier(key, std::move(*ml_dsa));
}

Result<void, IdentityError> CompositeVerifier::verify(std::string_view label, ByteView message,
                                                      const CompositeSignature& signature) const {
  return verify_halves(
      key_, label, message, signature, [&](ByteView representative, ByteView half) {
        // Uses the prepared key in place of the raw bytes; the size checks, representative and
        // Ed25519 half are those of composite_verify.
        return mc::mldsa::verify(ml_dsa_, representative, as_bytes(kCompositeLabel), half)
            .has_value();
      });
}

}  // namespace marvek::identity::crypto
