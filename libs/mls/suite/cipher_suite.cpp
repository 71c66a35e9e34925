/*
 * Implements two MLS cipher suites that share hashing, key derivation, AEAD and signatures and
 * differ only in their HPKE key exchange. The shared base supplies those primitives, and each
 * final class adds its own seal, open and key derivation. On top of the primitives the labelled
 * operations encode a label and a context or content into one byte string, so that a result made
 * for one purpose does not fit another. Errors of the crypto layer are wrapped into suite errors
 * on the way up. Callers obtain a suite by its id as a pointer to a shared constant object.
 */
#include "mls/suite/cipher_suite.hpp"

#include <sodium.h>

#include <array>
#include <string>

#include "crypto/aead/aead.hpp"
#include "crypto/ed25519.hpp"
#include "crypto/hash/hkdf.hpp"
#include "crypto/hash/hmac.hpp"
#include "crypto/hpke/hpke.hpp"
#include "crypto/kem/x25519.hpp"
#include "crypto/kem/xwing.hpp"
#include "crypto/sha2.hpp"
#include "mls/codec/writer.hpp"

namespace marvek::mls {

namespace {

using crypto::CryptoError;

constexpr std::size_t kHashSize = 32;
constexpr std::size_t kSeedSize = 32;
constexpr std::size_t kAeadKeySize = 16;
constexpr std::size_t kAeadNonceSize = 12;
constexpr std::size_t kAeadTagSize = 16;
// The trailing space is part of the encoding; without it every labelled key and signature would
// differ from other implementations'.
constexpr std::string_view kLabelPrefix = "MLS 1.0 ";

SuiteError crypto_error(CryptoError e) { return SuiteError::crypto(e); }

// Carries a value over and wraps an error, so MARVEK_TRY can be used on crypto results in
// functions that return SuiteError.
template <class T>
Result<T, SuiteError> lift(Result<T, CryptoError> r) {
  if (!r) return fail(crypto_error(r.error()));
  return std::move(*r);
}

// The void case needs its own overload because there is no value to move out.
Result<void, SuiteError> lift(Result<void, CryptoError> r) {
  if (!r) return fail(crypto_error(r.error()));
  return {};
}

// Also guards the fixed-size spans and raw pointers used further on: those take the length for
// granted and would read past a shorter input.
Result<void, SuiteError> check_size(ByteView bytes, std::size_t size, std::string_view what) {
  if (bytes.size() != size)
    return fail(crypto_error(CryptoError::length(what, size, bytes.size())));
  return {};
}

// opaque label<V> = "MLS 1.0 " + label, then opaque content<V>: SignContent and EncryptContext.
Result<Bytes, SuiteError> labelled_pair(std::string_view label, ByteView content) {
  std::string full(kLabelPrefix);
  full += label;
  // Both parts carry a length prefix, so bytes cannot shift between label and content and still
  // encode the same.
  codec::Writer writer;
  if (auto r = writer.vector(as_bytes(full)); !r) return fail(SuiteError::encoding(r.error()));
  if (auto r = writer.vector(content); !r) return fail(SuiteError::encoding(r.error()));
  return std::move(writer).take();
}

// One AES-128-GCM operation with a 16-byte tag after the ciphertext.
Result<Bytes, SuiteError> aes128_gcm(bool seal, ByteView key, ByteView nonce, ByteView aad,
                                     ByteView input) {
  using crypto::aead::Algorithm;
  if (seal) {
    // A 10-byte plaintext gives 26 bytes: the ciphertext and then the tag.
    Bytes out(input.size() + kAeadTagSize);
    MARVEK_TRY_VOID(lift(crypto::aead::seal(Algorithm::Aes128Gcm, key, nonce, aad, input, out)));
    return out;
  }
  MARVEK_TRY_VOID(check_size(key, kAeadKeySize, "AEAD key"));
  MARVEK_TRY_VOID(check_size(nonce, kAeadNonceSize, "AEAD nonce"));
  // Has to come before the subtraction below, which would wrap to a huge size for anything under
  // 16 bytes. Exactly 16 bytes is valid and opens to an empty plaintext.
  if (input.size() < kAeadTagSize) return fail(crypto_error(CryptoError::authentication_failure()));
  Bytes out(input.size() - kAeadTagSize);
  MARVEK_TRY_VOID(lift(crypto::aead::open(Algorithm::Aes128Gcm, key, nonce, aad, input, out)));
  return out;
}

// What both suites share: SHA-256, HKDF-SHA256, AES-128-GCM sizes and Ed25519.
class Sha256Ed25519Suite : public CipherSuite {
 public:
  std::size_t hash_size() const noexcept override { return kHashSize; }
  std::size_t aead_key_size() const noexcept override { return kAeadKeySize; }
  std::size_t aead_nonce_size() const noexcept override { return kAeadNonceSize; }

  Bytes hash(ByteView data) const override {
    const auto digest = crypto::sha256({data});
    return Bytes(digest.begin(), digest.end());
  }

  Result<SecretBytes, SuiteError> kdf_extract(ByteView salt, ByteView ikm) const override {
    // The output is one SHA-256 digest long, 32 bytes. The HKDF call takes the key material before
    // the salt, the reverse of this method's parameters.
    SecretBytes prk(kHashSize);
    MARVEK_TRY_VOID(lift(
        crypto::hkdf_sha256(crypto::HkdfMode::ExtractOnly, ikm, salt, {}, prk.mutable_view())));
    return prk;
  }

  Result<SecretBytes, SuiteError> kdf_expand(ByteView prk, ByteView info,
                                             std::size_t length) const override {
    // HKDF counts its blocks in one byte, so it can give at most 255 × 32 = 8,160 bytes.
    if (length > 255 * kHashSize) return fail(crypto_error(CryptoError::export_too_long()));
    SecretBytes out(length);
    // An empty output needs no derivation, so HKDF is not called with a zero length.
    if (length == 0) return out;
    MARVEK_TRY_VOID(
        lift(crypto::hkdf_sha256(crypto::HkdfMode::ExpandOnly, prk, {}, info, out.mutable_view())));
    return out;
  }

  Result<SignatureKeyPair, SuiteError> signature_key_from_seed(ByteView seed) const override {
    MARVEK_TRY_VOID(check_size(seed, kSeedSize, "signature private key"));
    // sodium_init returns 0 the first time and 1 when already done; only a negative value is a
    // failure.
    if (sodium_init() < 0) return fail(crypto_error(CryptoError::library_failure()));
    // The private key of a pair is the 32-byte seed, the form sign() expects, and not libsodium's
    // 64-byte secret key.
    SignatureKeyPair pair{SecretBytes(seed), Bytes(crypto_sign_PUBLICKEYBYTES)};
    // libsodium insists on writing the expanded key; it is dropped here because sign() can rebuild
    // it from the seed.
    SecretBytes expanded(crypto_sign_SECRETKEYBYTES);
    crypto_sign_seed_keypair(pair.public_key.data(), expanded.mutable_view().data(), seed.data());
    return pair;
  }

  Result<Bytes, SuiteError> sign(ByteView private_key, ByteView message) const override {
    MARVEK_TRY_VOID(check_size(private_key, kSeedSize, "signature private key"));
    if (sodium_init() < 0) return fail(crypto_error(CryptoError::library_failure()));
    // libsodium's secret key is the seed and its public key; deriving that public key costs a
    // scalar multiplication, as much as the signature's own, and a commit signs three times with
    // one key. The public key of the last seed is kept per thread, found by a fingerprint under
    // a key of this process (the seed itself is not kept).
    struct LastKey {
      std::array<std::uint8_t, crypto_generichash_BYTES> fingerprint{};
      std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> public_key{};
      // False until the first key is stored, so the zeroed fingerprint of a new thread is never
      // taken for a match.
      bool known = false;
    };
    // One slot per thread needs no lock. It holds a single key, so a thread that alternates
    // between two keys derives the public key every time.
    thread_local LastKey last;
    // Initialised once, even with several threads arriving together, and after sodium_init above,
    // which libsodium wants before its random generator is used.
    static const auto fingerprint_key = [] {
      std::array<std::uint8_t, crypto_generichash_KEYBYTES> key{};
      randombytes_buf(key.data(), key.size());
      return key;
    }();
    std::array<std::uint8_t, crypto_generichash_BYTES> fingerprint{};
    crypto_generichash(fingerprint.data(), fingerprint.size(), private_key.data(),
                       private_key.size(), fingerprint_key.data(), fingerprint_key.size());
    // Built anew for each signature: bytes 0 to 31 are the seed and 32 to 63 the public key.
    SecretArray<crypto_sign_SECRETKEYBYTES> expanded;
    const auto secret = expanded.mutable_view();
    // The public key must belong to this very seed, since Ed25519 hashes it into the signature; it
    // is reused only on a full fingerprint match.
    if (last.known &&
        sodium_memcmp(fingerprint.data(), last.fingerprint.data(), fingerprint.size()) == 0) {
      std::copy(private_key.begin(), private_key.end(), secret.begin());
      std::copy(last.public_key.begin(), last.public_key.end(), secret.begin() + kSeedSize);
    } else {
      // Fills the cached public key and the expanded secret in one call. The fingerprint is
      // updated right after it, so the two describe the same seed at the next lookup.
      crypto_sign_seed_keypair(last.public_key.data(), secret.data(), private_key.data());
      last.fingerprint = fingerprint;
      last.known = true;
    }
    Bytes signature(crypto_sign_BYTES);
    // The length output is not wanted: a detached Ed25519 signature is 64 bytes, the size already
    // allocated.
    crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), secret.data());
    return signature;
  }

  Result<void, SuiteError> verify(ByteView public_key, ByteView message,
                                  ByteView signature) const override {
    MARVEK_TRY_VOID(
        check_size(public_key, crypto::ed25519::kPublicKeySize, "signature public key"));
    // Both lengths are settled before the fixed-extent spans below are built; a span whose count
    // differs from its extent is undefined behaviour.
    MARVEK_TRY_VOID(check_size(signature, crypto::ed25519::kSignatureSize, "signature"));
    return lift(crypto::ed25519::verify_strict(
        std::span<const std::uint8_t, crypto::ed25519::kPublicKeySize>(public_key.data(),
                                                                       public_key.size()),
        std::span<const std::uint8_t, crypto::ed25519::kSignatureSize>(signature.data(),
                                                                       signature.size()),
        message));
  }

  Result<Bytes, SuiteError> aead_seal(ByteView key, ByteView nonce, ByteView aad,
                                      ByteView plaintext) const override {
    return aes128_gcm(true, key, nonce, aad, plaintext);
  }

  Result<Bytes, SuiteError> aead_open(ByteView key, ByteView nonce, ByteView aad,
                                      ByteView ciphertext) const override {
    return aes128_gcm(false, key, nonce, aad, ciphertext);
  }

  // HMAC-SHA256 over crypto::sha256, whose hardware-assisted hash is several times faster than
  // libsodium's on the membership tags of large commits.
  Bytes mac(ByteView key, ByteView data) const override {
    const auto tag = crypto::hmac_sha256(key, data);
    return Bytes(tag.begin(), tag.end());
  }

 protected:
  // Sealing and opening both take their HPKE settings from here, so the two sides cannot drift
  // apart. The export calls pass an empty info.
  static crypto::hpke::Parameters parameters(ByteView info) {
    return {crypto::hpke::Aead::Aes128Gcm, crypto::hpke::Mode::Base, info, {}, {}};
  }
};

// A private key of this suite is the X-Wing seed; the full decapsulation key is expanded from it
// for each operation and not stored.
class XWingSuite final : public Sha256Ed25519Suite {
 public:
  std::uint16_t id() const noexcept override { return kSuiteXWingAes128Sha256Ed25519; }

  Result<void, SuiteError> check_hpke_public_key(ByteView public_key) const override {
    return lift(crypto::xwing::check_public_key(public_key));
  }

  Result<Bytes, SuiteError> hpke_public_key(ByteView private_key) const override {
    const auto key = MARVEK_TRY(decapsulation_key(private_key));
    return key.public_key();
  }

  Result<HpkeCiphertext, SuiteError> hpke_seal(ByteView public_key, ByteView info, ByteView aad,
                                               ByteView plaintext,
                                               RandomSource& random) const override {
    // The encapsulation randomness comes from the caller's source, so a seeded source reproduces
    // the same ciphertext.
    SecretArray<crypto::xwing::kEncapsulationRandomSize> ekm;
    MARVEK_TRY_VOID(random.fill(ekm.mutable_view()));
    auto sealed = MARVEK_TRY(lift(crypto::hpke::seal(parameters(info), public_key, aad, plaintext,
                                                     crypto::hpke::Ekm(ekm.view()))));
    return HpkeCiphertext{std::move(sealed.encapsulated_key), std::move(sealed.ciphertext)};
  }

  Result<Bytes, SuiteError> hpke_open(ByteView private_key, ByteView kem_output, ByteView info,
                                      ByteView aad, ByteView ciphertext) const override {
    // A seed of the wrong length or one that fails to expand ends here, before the ciphertext is
    // looked at.
    const auto key = MARVEK_TRY(decapsulation_key(private_key));
    return lift(crypto::hpke::open(parameters(info), key, kem_output, aad, ciphertext));
  }

  // The number of bytes that one hpke_seal or hpke_send_export draws from its random source; it
  // has to change together with their ekm arrays.
  std::size_t hpke_seal_random_size() const noexcept override {
    return crypto::xwing::kEncapsulationRandomSize;
  }

  Result<SecretBytes, SuiteError> derive_hpke_private_key(ByteView ikm) const override {
    // Returns the seed and not the expanded key, so the result can be passed straight to hpke_open
    // and hpke_public_key.
    const auto seed = crypto::xwing::derive_seed(ikm);
    return SecretBytes(seed.view());
  }

  // Encrypts nothing: it gives the encapsulated key to send and a secret of the requested length
  // that the receiver can derive too.
  Result<std::pair<Bytes, SecretBytes>, SuiteError> hpke_send_export(
      ByteView public_key, ByteView exporter_context, std::size_t length,
      RandomSource& random) const override {
    SecretArray<crypto::xwing::kEncapsulationRandomSize> ekm;
    MARVEK_TRY_VOID(random.fill(ekm.mutable_view()));
    auto exported = MARVEK_TRY(lift(crypto::hpke::send_export(
        parameters({}), public_key, exporter_context, length, crypto::hpke::Ekm(ekm.view()))));
    return std::pair{std::move(exported.encapsulated_key), std::move(exported.secret)};
  }

  // The receiver gets the sender's secret only with the same exporter context and the same length,
  // since HPKE binds both into the derivation.
  Result<SecretBytes, SuiteError> hpke_receive_export(ByteView private_key, ByteView kem_output,
                                                      ByteView exporter_context,
                                                      std::size_t length) const override {
    const auto key = MARVEK_TRY(decapsulation_key(private_key));
    return lift(
        crypto::hpke::receive_export(parameters({}), key, kem_output, exporter_context, length));
  }

 private:
  static Result<crypto::xwing::DecapsulationKey, SuiteError> decapsulation_key(ByteView seed) {
    // The span below has a fixed extent, so the size must be checked first.
    MARVEK_TRY_VOID(check_size(seed, crypto::xwing::kSeedSize, "HPKE private key"));
    return lift(crypto::xwing::DecapsulationKey::from_seed(
        std::span<const std::uint8_t, crypto::xwing::kSeedSize>(seed.data(), seed.size())));
  }
};

// Here the private key is the 32-byte X25519 scalar itself, so unlike X-Wing it needs no expansion
// before use.
class X25519Suite final : public Sha256Ed25519Suite {
 public:
  std::uint16_t id() const noexcept override { return kSuiteX25519Aes128Sha256Ed25519; }

  Result<void, SuiteError> check_hpke_public_key(ByteView public_key) const override {
    // Length is the whole check at this point, because X25519 accepts any 32-byte string as a
    // public key encoding.
    return check_size(public_key, crypto::x25519::kKeySize, "HPKE public key");
  }

  Result<Bytes, SuiteError> hpke_public_key(ByteView private_key) const override {
    MARVEK_TRY_VOID(check_size(private_key, crypto::x25519::kKeySize, "HPKE private key"));
    // The computation can fail by itself, so its error is lifted even though the size has been
    // checked.
    const auto key = MARVEK_TRY(
        lift(crypto::x25519::public_key(std::span<const std::uint8_t, crypto::x25519::kKeySize>(
            private_key.data(), private_key.size()))));
    return Bytes(key.begin(), key.end());
  }

  Result<HpkeCiphertext, SuiteError> hpke_seal(ByteView public_key, ByteView info, ByteView aad,
                                               ByteView plaintext,
                                               RandomSource& random) const override {
    // The random bytes become the sender's ephemeral private key; a new one is drawn for each
    // message, and the receiver gets only its public half as the encapsulated key.
    SecretArray<crypto::x25519::kKeySize> ephemeral;
    MARVEK_TRY_VOID(random.fill(ephemeral.mutable_view()));
    auto sealed = MARVEK_TRY(
        lift(crypto::hpke::seal_x25519(parameters(info), public_key, aad, plaintext,
                                       crypto::hpke::X25519Ephemeral(ephemeral.view()))));
    return HpkeCiphertext{std::move(sealed.encapsulated_key), std::move(sealed.ciphertext)};
  }

  Result<Bytes, SuiteError> hpke_open(ByteView private_key, ByteView kem_output, ByteView info,
                                      ByteView aad, ByteView ciphertext) const override {
    // Checked here because the span passed on takes the private key's length for granted.
    MARVEK_TRY_VOID(check_size(private_key, crypto::x25519::kKeySize, "HPKE private key"));
    return lift(crypto::hpke::open_x25519(parameters(info),
                                          std::span<const std::uint8_t, crypto::x25519::kKeySize>(
                                              private_key.data(), private_key.size()),
                                          kem_output, aad, ciphertext));
  }

  // One ephemeral key per seal is all hpke_seal draws.
  std::size_t hpke_seal_random_size() const noexcept override { return crypto::x25519::kKeySize; }

  // DHKEM(X25519)'s DeriveKeyPair: LabeledExtract("", "dkp_prk", ikm), then
  // LabeledExpand(prk, "sk", "", 32), under the KEM's suite id.
  Result<SecretBytes, SuiteError> derive_hpke_private_key(ByteView ikm) const override {
    // The explicit length is needed because the text contains a zero byte: counting up to it would
    // give 10 bytes and lose the suite id. "HPKE-v1" is 7 bytes, "KEM" 3 and the id 2, which makes
    // 12.
    constexpr std::string_view kPrefix("HPKE-v1KEM\x00\x20", 12);
    // The parts are joined without length prefixes, as HPKE's labelled extract defines them: 12 +
    // 7 + 32 = 51 bytes for a 32-byte input.
    codec::Writer labelled_ikm;
    labelled_ikm.fixed(as_bytes(kPrefix));
    labelled_ikm.fixed(as_bytes(std::string_view("dkp_prk")));
    labelled_ikm.fixed(ikm);
    const auto prk = MARVEK_TRY(kdf_extract({}, labelled_ikm.bytes()));
    // Labelled expand puts the output length first: 2 bytes of length, 12 of prefix and 2 of "sk"
    // make 16, and the empty context adds nothing.
    codec::Writer info;
    info.u16(crypto::x25519::kKeySize);
    info.fixed(as_bytes(kPrefix));
    info.fixed(as_bytes(std::string_view("sk")));
    return kdf_expand(prk.view(), info.bytes(), crypto::x25519::kKeySize);
  }

  Result<std::pair<Bytes, SecretBytes>, SuiteError> hpke_send_export(ByteView, ByteView,
                                                                     std::size_t,
                                                                     RandomSource&) const override {
    // This suite offers no secret export; both directions refuse with its own id, whatever the
    // arguments.
    return fail(SuiteError::unknown_suite(id()));
  }

  Result<SecretBytes, SuiteError> hpke_receive_export(ByteView, ByteView, ByteView,
                                                      std::size_t) const override {
    return fail(SuiteError::unknown_suite(id()));
  }
};

}  // namespace

Result<SecretBytes, SuiteError> CipherSuite::expand_with_label(ByteView secret,
                                                               std::string_view label,
                                                               ByteView context,
                                                               std::size_t length) const {
  // KDFLabel: uint16 length, opaque label<V>, opaque context<V>.
  if (length > 0xFFFF) return fail(SuiteError::encoding(CodecError::value_too_large(length)));
  codec::Writer writer;
  // The cast cannot lose bits after the check above; 65,536 would otherwise be written as 0. The
  // length is part of the hashed input, so a shorter output is not a prefix of a longer one.
  writer.u16(static_cast<std::uint16_t>(length));
  std::string full(kLabelPrefix);
  full += label;
  if (auto r = writer.vector(as_bytes(full)); !r) return fail(SuiteError::encoding(r.error()));
  if (auto r = writer.vector(context); !r) return fail(SuiteError::encoding(r.error()));
  // The suite may set a lower limit of its own: the ones here stop at 8,160 bytes, well below what
  // the 16-bit field can hold.
  return kdf_expand(secret, writer.bytes(), length);
}

// An expansion with an empty context and the hash size as length, so for these suites the encoded
// length is 32, written 00 20.
Result<SecretBytes, SuiteError> CipherSuite::derive_secret(ByteView secret,
                                                           std::string_view label) const {
  return expand_with_label(secret, label, {}, hash_size());
}

Result<Bytes, SuiteError> CipherSuite::sign_with_label(ByteView private_key, std::string_view label,
                                                       ByteView content) const {
  // What is signed is the encoded pair and not the bare content; verify_with_label rebuilds the
  // same bytes, and a different label makes the signature fail.
  const Bytes sign_content = MARVEK_TRY(labelled_pair(label, content));
  return sign(private_key, sign_content);
}

Result<void, SuiteError> CipherSuite::verify_with_label(ByteView public_key, std::string_view label,
                                                        ByteView content,
                                                        ByteView signature) const {
  const Bytes sign_content = MARVEK_TRY(labelled_pair(label, content));
  return verify(public_key, sign_content, signature);
}

Result<HpkeCiphertext, SuiteError> CipherSuite::encrypt_with_label(ByteView public_key,
                                                                   std::string_view label,
                                                                   ByteView context,
                                                                   ByteView plaintext,
                                                                   RandomSource& random) const {
  // The label and context go in as HPKE's info and the additional data stays empty.
  // decrypt_with_label must be given the same two, or opening fails.
  const Bytes info = MARVEK_TRY(labelled_pair(label, context));
  return hpke_seal(public_key, info, {}, plaintext, random);
}

Result<Bytes, SuiteError> CipherSuite::decrypt_with_label(ByteView private_key,
                                                          std::string_view label, ByteView context,
                                                          ByteView kem_output,
                                                          ByteView ciphertext) const {
  const Bytes info = MARVEK_TRY(labelled_pair(label, context));
  return hpke_open(private_key, kem_output, info, {}, ciphertext);
}

Result<void, SuiteError> CipherSuite::verify_mac(ByteView key, ByteView data, ByteView tag) const {
  const Bytes expected = mac(key, data);
  // The size comes first because sodium_memcmp reads expected.size() bytes from both sides. It
  // also rules out shortened tags. The comparison's time does not depend on where the bytes
  // differ.
  if (tag.size() != expected.size() ||
      sodium_memcmp(tag.data(), expected.data(), expected.size()) != 0)
    return fail(crypto_error(CryptoError::authentication_failure()));
  return {};
}

Result<Bytes, SuiteError> CipherSuite::ref_hash(std::string_view label, ByteView value) const {
  // RefHashInput: opaque label<V>, opaque value<V>; the label is taken as given.
  codec::Writer writer;
  // A label too long to encode is reported as an encoding error, and nothing is hashed.
  if (auto r = writer.vector(as_bytes(label)); !r) return fail(SuiteError::encoding(r.error()));
  if (auto r = writer.vector(value); !r) return fail(SuiteError::encoding(r.error()));
  return hash(writer.bytes());
}

Result<Bytes, SuiteError> CipherSuite::make_key_package_ref(ByteView key_package) const {
  // The prefix is written out in full because ref_hash, unlike the labelled operations above, adds
  // none.
  return ref_hash("MLS 1.0 KeyPackage Reference", key_package);
}

Result<const CipherSuite*, SuiteError> find_suite(std::uint16_t id) {
  // Both suites are built once, on the first call, and live until the program ends, so callers may
  // keep the pointer and must not delete it.
  static const XWingSuite xwing;
  static const X25519Suite x25519;
  if (id == xwing.id()) return &xwing;
  if (id == x25519.id()) return &x25519;
  return fail(SuiteError::unknown_suite(id));
}

}  // namespace marvek::mls
