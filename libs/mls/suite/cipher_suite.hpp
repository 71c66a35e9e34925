#pragma once

// The cipher suites of the engine behind one interface, and the labelled operations every other
// part of the engine builds on. Two suites exist, sharing SHA-256, HKDF-SHA256, AES-128-GCM and
// Ed25519 and differing in the HPKE KEM:
//   0x004F  X-Wing (the one suite groups use)
//   0x0001  DHKEM(X25519), only for checking interoperability with other implementations.
// Signature private keys are 32-byte Ed25519 seeds; HPKE private keys are the KEM's 32-byte seed
// (X-Wing) or scalar (X25519).

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "mls/suite/error.hpp"
#include "mls/suite/random.hpp"

namespace marvek::mls {

inline constexpr std::uint16_t kSuiteX25519Aes128Sha256Ed25519 = 0x0001;
inline constexpr std::uint16_t kSuiteXWingAes128Sha256Ed25519 = 0x004F;

struct HpkeCiphertext {
  Bytes kem_output;
  Bytes ciphertext;

  friend bool operator==(const HpkeCiphertext&, const HpkeCiphertext&) = default;
};

struct SignatureKeyPair {
  SecretBytes private_key;  // the 32-byte Ed25519 seed
  Bytes public_key;
};

class CipherSuite {
 public:
  virtual ~CipherSuite() = default;

  virtual std::uint16_t id() const noexcept = 0;
  // Nh, and AES-128-GCM's Nk and Nn.
  virtual std::size_t hash_size() const noexcept = 0;
  virtual std::size_t aead_key_size() const noexcept = 0;
  virtual std::size_t aead_nonce_size() const noexcept = 0;

  virtual Bytes hash(ByteView data) const = 0;
  virtual Result<SecretBytes, SuiteError> kdf_extract(ByteView salt, ByteView ikm) const = 0;
  // At most 255 * Nh bytes.
  virtual Result<SecretBytes, SuiteError> kdf_expand(ByteView prk, ByteView info,
                                                     std::size_t length) const = 0;

  virtual Result<SignatureKeyPair, SuiteError> signature_key_from_seed(ByteView seed) const = 0;
  virtual Result<Bytes, SuiteError> sign(ByteView private_key, ByteView message) const = 0;
  // Crypto errors: Length, InvalidPublicKey, MalformedSignature, SignatureMismatch.
  virtual Result<void, SuiteError> verify(ByteView public_key, ByteView message,
                                          ByteView signature) const = 0;

  // Whether `public_key` is an HPKE public key of this suite (its size, and for X-Wing the
  // ML-KEM modulus check).
  virtual Result<void, SuiteError> check_hpke_public_key(ByteView public_key) const = 0;
  // The HPKE public key of a private key.
  virtual Result<Bytes, SuiteError> hpke_public_key(ByteView private_key) const = 0;
  // Base-mode single-shot HPKE; the encapsulation randomness comes from `random`.
  virtual Result<HpkeCiphertext, SuiteError> hpke_seal(ByteView public_key, ByteView info,
                                                       ByteView aad, ByteView plaintext,
                                                       RandomSource& random) const = 0;
  virtual Result<Bytes, SuiteError> hpke_open(ByteView private_key, ByteView kem_output,
                                              ByteView info, ByteView aad,
                                              ByteView ciphertext) const = 0;
  // The bytes of randomness one `hpke_seal` draws, so that seals can be prepared in order and run
  // elsewhere.
  virtual std::size_t hpke_seal_random_size() const noexcept = 0;
  // HPKE's DeriveKeyPair: the private key made from `ikm` (path secrets, the external secret).
  virtual Result<SecretBytes, SuiteError> derive_hpke_private_key(ByteView ikm) const = 0;
  // Base-mode single-shot secret export (the external init secret); X-Wing only, the other suite
  // answers UnknownSuite.
  virtual Result<std::pair<Bytes, SecretBytes>, SuiteError> hpke_send_export(
      ByteView public_key, ByteView exporter_context, std::size_t length,
      RandomSource& random) const = 0;
  virtual Result<SecretBytes, SuiteError> hpke_receive_export(ByteView private_key,
                                                              ByteView kem_output,
                                                              ByteView exporter_context,
                                                              std::size_t length) const = 0;

  // The suite's AEAD (AES-128-GCM for both): the ciphertext carries its 16-byte tag. A ciphertext
  // that does not authenticate is a Crypto error of kind AuthenticationFailure.
  virtual Result<Bytes, SuiteError> aead_seal(ByteView key, ByteView nonce, ByteView aad,
                                              ByteView plaintext) const = 0;
  virtual Result<Bytes, SuiteError> aead_open(ByteView key, ByteView nonce, ByteView aad,
                                              ByteView ciphertext) const = 0;
  // The suite's MAC (HMAC over its hash), and its check in constant time (AuthenticationFailure).
  virtual Bytes mac(ByteView key, ByteView data) const = 0;
  Result<void, SuiteError> verify_mac(ByteView key, ByteView data, ByteView tag) const;

  // The labelled operations; `label` is given without the "MLS 1.0 " prefix they add.
  Result<SecretBytes, SuiteError> expand_with_label(ByteView secret, std::string_view label,
                                                    ByteView context, std::size_t length) const;
  Result<SecretBytes, SuiteError> derive_secret(ByteView secret, std::string_view label) const;
  Result<Bytes, SuiteError> sign_with_label(ByteView private_key, std::string_view label,
                                            ByteView content) const;
  Result<void, SuiteError> verify_with_label(ByteView public_key, std::string_view label,
                                             ByteView content, ByteView signature) const;
  Result<HpkeCiphertext, SuiteError> encrypt_with_label(ByteView public_key, std::string_view label,
                                                        ByteView context, ByteView plaintext,
                                                        RandomSource& random) const;
  Result<Bytes, SuiteError> decrypt_with_label(ByteView private_key, std::string_view label,
                                               ByteView context, ByteView kem_output,
                                               ByteView ciphertext) const;
  // RefHash takes its label whole ("MLS 1.0 KeyPackage Reference").
  Result<Bytes, SuiteError> ref_hash(std::string_view label, ByteView value) const;
  // The reference of an encoded KeyPackage.
  Result<Bytes, SuiteError> make_key_package_ref(ByteView key_package) const;

 protected:
  CipherSuite() = default;
};

// The suite with this code point, or UnknownSuite.
Result<const CipherSuite*, SuiteError> find_suite(std::uint16_t id);

}  // namespace marvek::mls
