/*
 * Turns an error into text in two forms, both chosen by its kind: a sentence for people and a
 * compact form that names the enumerator. Only the Length kind uses the stored name and sizes; the
 * others give fixed text. A new kind needs a case in both switches, or its text comes out empty.
 */
#include "crypto/crypto_error.hpp"

#include <fmt/format.h>

namespace marvek::crypto {

std::string CryptoError::message() const {
  switch (kind_) {
    case Kind::Length:
      // An error made by length("nonce", 12, 8) reads "nonce must be 12 bytes, not 8". The name is
      // a view, so the characters it points to must still exist when this runs.
      return fmt::format("{} must be {} bytes, not {}", what_, expected_, actual_);
    case Kind::ContextTooLong:
      return "signature context is longer than 255 bytes";
    case Kind::MalformedSignature:
      return "malformed signature encoding";
    case Kind::InvalidPublicKey:
      return "invalid public key";
    case Kind::SignatureMismatch:
      return "signature does not verify";
    case Kind::InvalidPrivateKey:
      return "invalid private key";
    case Kind::DecapsulationFailure:
      return "key decapsulation failed";
    case Kind::AuthenticationFailure:
      return "message authentication failed";
    case Kind::RandomnessUnavailable:
      return "operating system randomness unavailable";
    case Kind::InconsistentPsk:
      return "pre-shared key and its identifier must be given together, and only in psk mode";
    case Kind::MessageLimit:
      return "message limit of the encryption context reached";
    case Kind::ExportTooLong:
      return "exported secret is longer than 8160 bytes";
    case Kind::LibraryFailure:
      return "cryptographic operation failed";
    case Kind::MalformedProof:
      return "malformed proof encoding";
    case Kind::ProofMismatch:
      return "proof does not verify";
    case Kind::InvalidMessage:
      return "invalid key-exchange message";
  }
  // Reached only for a value that has no case above. With no default label, compilers can warn
  // when an enumerator is left out.
  return {};
}

// Uses the enumerators' own spelling, so renaming one means changing its string here too.
std::string CryptoError::debug() const {
  switch (kind_) {
    case Kind::Length:
      // The same example gives Length("nonce", 12, 8). The name is put between the quotes as it
      // is, without escaping.
      return fmt::format("Length(\"{}\", {}, {})", what_, expected_, actual_);
    case Kind::ContextTooLong:
      return "ContextTooLong";
    case Kind::MalformedSignature:
      return "MalformedSignature";
    case Kind::InvalidPublicKey:
      return "InvalidPublicKey";
    case Kind::SignatureMismatch:
      return "SignatureMismatch";
    case Kind::InvalidPrivateKey:
      return "InvalidPrivateKey";
    case Kind::DecapsulationFailure:
      return "DecapsulationFailure";
    case Kind::AuthenticationFailure:
      return "AuthenticationFailure";
    case Kind::RandomnessUnavailable:
      return "RandomnessUnavailable";
    case Kind::InconsistentPsk:
      return "InconsistentPsk";
    case Kind::MessageLimit:
      return "MessageLimit";
    case Kind::ExportTooLong:
      return "ExportTooLong";
    case Kind::LibraryFailure:
      return "LibraryFailure";
    case Kind::MalformedProof:
      return "MalformedProof";
    case Kind::ProofMismatch:
      return "ProofMismatch";
    case Kind::InvalidMessage:
      return "InvalidMessage";
  }
  return {};
}

}  // namespace marvek::crypto
