#pragma once

// The error of the key schedule and the secret tree.

#include <cstdint>
#include <optional>
#include <string>

#include "mls/suite/error.hpp"

namespace marvek::mls {

class ScheduleError {
 public:
  enum class Kind : std::uint8_t {
    // A derivation failed.
    Suite,
    // A generation further behind the newest one than the out-of-order tolerance.
    TooOld,
    // A generation further ahead than the maximum forward distance.
    TooFarAhead,
    // A generation whose key was already used.
    ReusedGeneration,
    // A leaf outside the tree.
    UnknownLeaf,
  };

  static ScheduleError suite(SuiteError error) {
    ScheduleError e(Kind::Suite);
    e.suite_ = error;
    return e;
  }
  static ScheduleError too_old(std::uint32_t generation) {
    return with_number(Kind::TooOld, generation);
  }
  static ScheduleError too_far_ahead(std::uint32_t generation) {
    return with_number(Kind::TooFarAhead, generation);
  }
  static ScheduleError reused_generation(std::uint32_t generation) {
    return with_number(Kind::ReusedGeneration, generation);
  }
  static ScheduleError unknown_leaf(std::uint32_t leaf) {
    return with_number(Kind::UnknownLeaf, leaf);
  }

  Kind kind() const noexcept { return kind_; }
  const std::optional<SuiteError>& suite_error() const noexcept { return suite_; }
  // The generation, or the leaf of UnknownLeaf.
  std::uint32_t number() const noexcept { return number_; }

  std::string message() const;
  std::string debug() const;

  friend bool operator==(const ScheduleError&, const ScheduleError&) = default;

 private:
  explicit ScheduleError(Kind kind) : kind_(kind) {}
  static ScheduleError with_number(Kind kind, std::uint32_t number) {
    ScheduleError e(kind);
    e.number_ = number;
    return e;
  }

  Kind kind_;
  std::optional<SuiteError> suite_;
  std::uint32_t number_ = 0;
};

}  // namespace marvek::mls
