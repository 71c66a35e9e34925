/*
 * Checks the safety number code against reference halves and full numbers, then its display form
 * and its reaction to a changed fingerprint. Vector fingerprints arrive as byte strings and are
 * copied into the fixed-size type before each call. Full numbers are computed with the arguments
 * in both orders, which exercises the sorting of the halves.
 */
#include "identity/safety/safety_number.hpp"

#include <gtest/gtest.h>

#include <string>

#include "identity/testing/sealing_vectors.hpp"

namespace marvek::identity::safety {
namespace {

using testing::sealing_vectors;

Fingerprint fingerprint_of(const Bytes& b) {
  Fingerprint f{};
  // Copies exactly `f.size()` bytes, so `b` must be at least that long.
  std::copy_n(b.begin(), f.size(), f.begin());
  return f;
}
std::string text(const SafetyNumberHalf& h) { return std::string(h.begin(), h.end()); }

TEST(SafetyNumber, HalvesAndNumbersMatchTheReferenceFromBothSides) {
  const auto& v = sealing_vectors();
  ASSERT_TRUE(v.complete);
  for (const auto& h : v.safety_half) {
    EXPECT_EQ(text(safety_number(fingerprint_of(h.fingerprint))), h.half);
  }
  for (const auto& s : v.safety) {
    const Fingerprint a = fingerprint_of(s.a), b = fingerprint_of(s.b);
    EXPECT_EQ(safety_number_for(a, b).digits(), s.number);
    EXPECT_EQ(safety_number_for(b, a).digits(), s.number);
  }
  // The account itself: the same half twice.
  const auto& same = v.safety.at(2);
  ASSERT_EQ(same.a, same.b);
  EXPECT_EQ(same.number.substr(0, 30), same.number.substr(30));
  // A half whose first group is below 10,000 keeps its leading zero.
  EXPECT_EQ(v.safety_half.at(3).half.substr(0, 5), "07036");
}

TEST(SafetyNumber, DisplayFormIsTwelveGroupsOfFive) {
  const auto& s = sealing_vectors().safety.at(0);
  const SafetyNumber number = safety_number_for(fingerprint_of(s.a), fingerprint_of(s.b));
  const auto groups = digit_groups(number);
  for (std::size_t i = 0; i < groups.size(); ++i) EXPECT_EQ(groups[i], s.number.substr(i * 5, 5));
  const std::string shown = fmt_safety_number(number);
  ASSERT_EQ(shown.size(), kSafetyNumberDisplaySize);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    // Five digits and a space repeat every 6 positions, so spaces sit at 5, 11, ..., 65, and the
    // last group has none after it.
    if (i % 6 == 5) {
      EXPECT_EQ(shown[i], ' ') << i;
    } else {
      EXPECT_TRUE(shown[i] >= '0' && shown[i] <= '9') << i;
    }
  }
  EXPECT_EQ(shown.substr(0, 11), s.number.substr(0, 5) + " " + s.number.substr(5, 5));
}

TEST(SafetyNumber, ChangingOneBitChangesOnlyThatHalf) {
  const auto& s = sealing_vectors().safety.at(0);
  const Fingerprint a = fingerprint_of(s.a);
  Fingerprint changed = fingerprint_of(s.b);
  // Flips the lowest bit of byte 31 and leaves the rest of the fingerprint alone.
  changed[31] ^= 1;
  const SafetyNumberHalf half_a = safety_number(a);
  const SafetyNumberHalf before = safety_number(fingerprint_of(s.b));
  const SafetyNumberHalf after = safety_number(changed);
  EXPECT_NE(text(before), text(after));
  // The string copies the digits before the temporary number is destroyed; a view kept past this
  // statement would dangle.
  const std::string number(safety_number_for(a, changed).digits());
  // Searches instead of using a fixed position, because the new half may sort before or after
  // `half_a`.
  EXPECT_NE(number.find(text(half_a)), std::string::npos);
  EXPECT_NE(number.find(text(after)), std::string::npos);
}

}  // namespace
}  // namespace marvek::identity::safety
