/*
 * Turns identity fingerprints into the digits two people compare. A fingerprint is hashed
 * repeatedly, the first 30 bytes of the last digest become 30 digits, and the `SafetyNumber`
 * constructor orders two such halves. The display functions only slice and space the stored
 * digits.
 */
#include "identity/safety/safety_number.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdint>

namespace marvek::identity {

SafetyNumber::SafetyNumber(const SafetyNumberHalf& a, const SafetyNumberHalf& b) {
  // True when `a` is not greater than `b`, so equal halves keep their order. All halves have the
  // same width, so comparing characters gives numeric order.
  const bool a_first = !std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end());
  const SafetyNumberHalf& low = a_first ? a : b;
  const SafetyNumberHalf& high = a_first ? b : a;
  std::copy(low.begin(), low.end(), digits_.begin());
  std::copy(high.begin(), high.end(), digits_.begin() + kSafetyHalfDigits);
}

}  // namespace marvek::identity

namespace marvek::identity::safety {

SafetyNumberHalf safety_number(const Fingerprint& fingerprint) {
  constexpr std::size_t kDigest = crypto_hash_sha512_BYTES;
  // X then F in one buffer: the digest is written over X in place, F stays behind it.
  std::array<std::uint8_t, kDigest + kFingerprintSize> buffer{};
  buffer[0] = 0x00;
  buffer[1] = 0x01;
  std::copy(fingerprint.begin(), fingerprint.end(), buffer.begin() + 2);
  std::copy(fingerprint.begin(), fingerprint.end(), buffer.begin() + 2 + kFingerprintSize);
  crypto_hash_sha512(buffer.data(), buffer.data(), 2 + 2 * kFingerprintSize);
  // F goes in only after the first hash: with a 32-byte fingerprint, X takes 2 + 64 = 66 bytes and
  // runs over the first two bytes of F's place.
  std::copy(fingerprint.begin(), fingerprint.end(), buffer.begin() + kDigest);
  // Starts at 1 because the hash of X already counts as the first round.
  for (int i = 1; i < kSafetyNumberIterations; ++i) {
    crypto_hash_sha512(buffer.data(), buffer.data(), buffer.size());
  }
  SafetyNumberHalf half{};
  for (std::size_t piece = 0; piece < 6; ++piece) {
    std::uint64_t value = 0;
    for (std::size_t k = 0; k < 5; ++k) value = value << 8 | buffer[piece * 5 + k];
    value %= 100'000;
    // Fills the group from its last digit, so leading zeros stay: 123,456,707,036 modulo 100,000
    // is 7036, written as `07036`.
    for (std::size_t d = 5; d-- > 0;) {
      half[piece * 5 + d] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
  }
  return half;
}

SafetyNumber safety_number_for(const Fingerprint& own, const Fingerprint& other) {
  return SafetyNumber(safety_number(own), safety_number(other));
}

std::array<std::string_view, kSafetyNumberGroups> digit_groups(const SafetyNumber& number) {
  std::array<std::string_view, kSafetyNumberGroups> groups;
  // The views stay valid only while `number` lives, so a caller must not pass a temporary and keep
  // the result.
  for (std::size_t i = 0; i < kSafetyNumberGroups; ++i)
    groups[i] = number.digits().substr(i * 5, 5);
  return groups;
}

std::string fmt_safety_number(const SafetyNumber& number) {
  std::string out;
  out.reserve(kSafetyNumberDisplaySize);
  for (std::string_view group : digit_groups(number)) {
    if (!out.empty()) out += ' ';
    out += group;
  }
  return out;
}

}  // namespace marvek::identity::safety
