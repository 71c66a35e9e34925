/*
 * Pins the number, the message text and the debug text of each error kind, and checks that
 * payloads take part in equality. One table lists an error per kind in enum order, so the row
 * index doubles as the expected numeric value of the kind.
 */
#include "identity/error/identity_error.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace marvek::identity {
namespace {

using Kind = IdentityError::Kind;

TEST(IdentityError, TextsAndDebugFormsInVariantOrder) {
  struct Case {
    IdentityError error;
    const char* message;
    const char* debug;
  };
  // Row order matters: a new kind needs its row at the same position as in the enum, and the count
  // below raised with it.
  const std::vector<Case> cases = {
      {IdentityError::truncated(), "input ended before the structure was complete", "Truncated"},
      {IdentityError::trailing_bytes(), "trailing bytes after the structure", "TrailingBytes"},
      {IdentityError::too_long(), "input longer than the format allows", "TooLong"},
      {IdentityError::wrong_kind(7), "unexpected structure kind 0x07", "WrongKind(7)"},
      {IdentityError::unsupported_version(2), "unsupported format version 2",
       "UnsupportedVersion(2)"},
      {IdentityError::unsupported_algorithm(0x01FE), "unsupported algorithm 0x01fe",
       "UnsupportedAlgorithm(510)"},
      {IdentityError::malformed("generation 0"), "malformed field: generation 0",
       "Malformed(\"generation 0\")"},
      {IdentityError::invalid_public_key(), "invalid public key", "InvalidPublicKey"},
      {IdentityError::bad_signature(), "signature verification failed", "BadSignature"},
      {IdentityError::wrong_identity(), "issued for another identity", "WrongIdentity"},
      {IdentityError::wrong_generation(3, 2),
       "issued under device-signing generation 2, expected 3",
       "WrongGeneration { expected: 3, found: 2 }"},
      {IdentityError::not_yet_valid(), "not valid yet", "NotYetValid"},
      {IdentityError::expired(), "expired", "Expired"},
      {IdentityError::revoked(), "device revoked", "Revoked"},
      {IdentityError::superseded(), "superseded by a newer key epoch of the same device",
       "Superseded"},
      {IdentityError::conflict(), "two different certificates for the same device and key epoch",
       "Conflict"},
      {IdentityError::key_mismatch(), "the credential does not certify this key", "KeyMismatch"},
      {IdentityError::unknown_device(), "device not in the identity's device list",
       "UnknownDevice"},
      {IdentityError::decryption_failed(), "decryption failed: wrong key, or the data was modified",
       "DecryptionFailed"},
      {IdentityError::link_authentication(),
       "device linking failed: wrong code, or the messages were modified", "LinkAuthentication"},
      {IdentityError::checksum(), "checksum mismatch", "Checksum"},
      {IdentityError::randomness(), "operating system randomness unavailable", "Randomness"},
      {IdentityError::crypto(), "cryptographic operation failed", "Crypto"},
  };
  // The kinds run from 0 for Truncated to 22 for Crypto. The count catches a dropped last row,
  // which the index check in the loop would miss.
  ASSERT_EQ(cases.size(), 23u);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Fails when an enumerator is inserted or moved, since the later kinds then take other numbers
    // than their rows.
    EXPECT_EQ(static_cast<std::size_t>(cases[i].error.kind()), i) << cases[i].debug;
    // message() returns a std::string, so this compares characters, not the pointer in the table.
    EXPECT_EQ(cases[i].error.message(), cases[i].message);
    EXPECT_EQ(cases[i].error.debug(), cases[i].debug);
  }
}

// Equality covers the payload as well as the kind, so code that matches on an error must build it
// with the same numbers or field text.
TEST(IdentityError, PayloadsCompare) {
  EXPECT_EQ(IdentityError::wrong_generation(2, 1).expected(), 2u);
  EXPECT_EQ(IdentityError::wrong_generation(2, 1).found(), 1u);
  // Same kind and same two numbers, but swapped: expected and found must be kept apart.
  EXPECT_NE(IdentityError::wrong_generation(2, 1), IdentityError::wrong_generation(1, 2));
  EXPECT_NE(IdentityError::malformed("key epoch 0"), IdentityError::malformed("generation 0"));
  // The factory gets upper-case 0xAB and the text has lower-case digits, which fixes the hex
  // style.
  EXPECT_EQ(IdentityError::wrong_kind(0xAB).message(), "unexpected structure kind 0xab");
}

}  // namespace
}  // namespace marvek::identity
