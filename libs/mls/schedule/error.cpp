/*
 * Renders a ScheduleError as text in two forms, a readable phrase from message() and a compact tag
 * from debug(); both switch on the kind, and number_ is read as a leaf for UnknownLeaf and as a
 * generation for the other numbered kinds.
 */
#include "mls/schedule/error.hpp"

#include <fmt/format.h>

namespace marvek::mls {

std::string ScheduleError::message() const {
  switch (kind_) {
    case Kind::Suite:
      return suite_ ? suite_->message() : std::string();
    case Kind::TooOld:
      return fmt::format("generation {} is too old", number_);
    case Kind::TooFarAhead:
      return fmt::format("generation {} is too far ahead", number_);
    case Kind::ReusedGeneration:
      return fmt::format("generation {} was already used", number_);
    case Kind::UnknownLeaf:
      return fmt::format("leaf {} is not in the tree", number_);
  }
  // Every enumerator returns above, so this serves only a kind_ value outside the enumeration.
  return {};
}

std::string ScheduleError::debug() const {
  switch (kind_) {
    case Kind::Suite:
      return "Suite(" + (suite_ ? suite_->debug() : std::string()) + ")";
    case Kind::TooOld:
      return fmt::format("TooOld({})", number_);
    case Kind::TooFarAhead:
      return fmt::format("TooFarAhead({})", number_);
    case Kind::ReusedGeneration:
      return fmt::format("ReusedGeneration({})", number_);
    case Kind::UnknownLeaf:
      return fmt::format("UnknownLeaf({})", number_);
  }
  return {};
}

}  // namespace marvek::mls
