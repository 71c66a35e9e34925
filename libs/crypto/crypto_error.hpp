#pragma once

// The error of the crypto library's primitives.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace marvek::crypto {

class CryptoError {
 public:
  enum class Kind : std::uint8_t {
    // An input of the wrong size; carries what it was and the sizes.
    Length,
    // A signature context longer than 255 bytes.
    ContextTooLong,
    // A signature whose encoding is not one the scheme produces.
    MalformedSignature,
    // A public key that is not acceptable to the scheme.
    InvalidPublicKey,
    // A well-formed signature that does not verify.
    SignatureMismatch,
    // A private key that is not one the scheme produces (its embedded check fails).
    InvalidPrivateKey,
    // A key encapsulation that cannot be opened (a degenerate shared value).
    DecapsulationFailure,
    // A sealed message whose authentication tag does not verify.
    AuthenticationFailure,
    // The operating system's random source failed.
    RandomnessUnavailable,
    // A pre-shared key without its identifier, the reverse, or one the mode does not take.
    InconsistentPsk,
    // A context's sequence numbers are used up.
    MessageLimit,
    // An export longer than the key derivation can give.
    ExportTooLong,
    // The cryptographic library failed an operation on valid input (out of memory, say).
    LibraryFailure,
    // A VRF proof whose encoding is not one the scheme produces.
    MalformedProof,
    // A well-formed VRF proof that does not verify.
    ProofMismatch,
    // A key-exchange message that is malformed or carries an unacceptable point.
    InvalidMessage,
  };

  // `what` names the input ("public key", "signature"); it must outlive the error.
  static CryptoError length(std::string_view what, std::size_t expected, std::size_t actual) {
    CryptoError e(Kind::Length);
    e.what_ = what;
    e.expected_ = expected;
    e.actual_ = actual;
    return e;
  }
  static CryptoError context_too_long() { return CryptoError(Kind::ContextTooLong); }
  static CryptoError malformed_signature() { return CryptoError(Kind::MalformedSignature); }
  static CryptoError invalid_public_key() { return CryptoError(Kind::InvalidPublicKey); }
  static CryptoError signature_mismatch() { return CryptoError(Kind::SignatureMismatch); }
  static CryptoError invalid_private_key() { return CryptoError(Kind::InvalidPrivateKey); }
  static CryptoError decapsulation_failure() { return CryptoError(Kind::DecapsulationFailure); }
  static CryptoError authentication_failure() { return CryptoError(Kind::AuthenticationFailure); }
  static CryptoError randomness_unavailable() { return CryptoError(Kind::RandomnessUnavailable); }
  static CryptoError inconsistent_psk() { return CryptoError(Kind::InconsistentPsk); }
  static CryptoError message_limit() { return CryptoError(Kind::MessageLimit); }
  static CryptoError export_too_long() { return CryptoError(Kind::ExportTooLong); }
  static CryptoError library_failure() { return CryptoError(Kind::LibraryFailure); }
  static CryptoError malformed_proof() { return CryptoError(Kind::MalformedProof); }
  static CryptoError proof_mismatch() { return CryptoError(Kind::ProofMismatch); }
  static CryptoError invalid_message() { return CryptoError(Kind::InvalidMessage); }

  Kind kind() const noexcept { return kind_; }
  std::string_view what() const noexcept { return what_; }
  std::size_t expected_length() const noexcept { return expected_; }
  std::size_t actual_length() const noexcept { return actual_; }

  std::string message() const;
  std::string debug() const;

  friend bool operator==(const CryptoError&, const CryptoError&) = default;

 private:
  explicit CryptoError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::string_view what_;
  std::size_t expected_ = 0;
  std::size_t actual_ = 0;
};

}  // namespace marvek::crypto
