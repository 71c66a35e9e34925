#pragma once

// Safety numbers: 60 digits that two people compare outside the server to confirm each holds
// the other's real identity. Each fingerprint gives a 30-digit half through 5,200 rounds of
// SHA-512; the halves are joined in ascending order so that both sides see the same number.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "identity/codec/types.hpp"

namespace marvek::identity {

inline constexpr std::size_t kSafetyHalfDigits = 30;
inline constexpr std::size_t kSafetyNumberDigits = 60;
inline constexpr std::size_t kSafetyNumberGroups = 12;
inline constexpr std::size_t kSafetyNumberDisplaySize = 71;  // 60 digits, 11 spaces
inline constexpr int kSafetyNumberIterations = 5'200;

using SafetyNumberHalf = std::array<char, kSafetyHalfDigits>;

class SafetyNumber {
 public:
  // The lower half first.
  SafetyNumber(const SafetyNumberHalf& a, const SafetyNumberHalf& b);

  std::string_view digits() const noexcept { return {digits_.data(), digits_.size()}; }
  friend bool operator==(const SafetyNumber&, const SafetyNumber&) = default;

 private:
  std::array<char, kSafetyNumberDigits> digits_{};
};

}  // namespace marvek::identity

namespace marvek::identity::safety {

// The half of one identity fingerprint: six 5-digit groups, each a 40-bit piece of the final
// digest modulo 100,000 with leading zeros.
SafetyNumberHalf safety_number(const Fingerprint& fingerprint);

// The safety number of this device's identity and another's; the same from either side.
SafetyNumber safety_number_for(const Fingerprint& own, const Fingerprint& other);

// The 12 groups of 5 digits, in order; they point into `number`.
std::array<std::string_view, kSafetyNumberGroups> digit_groups(const SafetyNumber& number);

// The groups joined by single spaces.
std::string fmt_safety_number(const SafetyNumber& number);

}  // namespace marvek::identity::safety
