/*
 * Renders a framing error as text in two ways: a sentence for people, and a compact form that
 * names the kind and its arguments, which the tests print on failure. Both functions switch over
 * the stored kind and read just the nested error or the numbers that the kind's factory filled in.
 * Neither switch has a default, so a new kind needs a case in each.
 */
#include "mls/framing/error.hpp"

#include <fmt/format.h>

namespace marvek::mls {

std::string FramingError::message() const {
  switch (kind_) {
    case Kind::Malformed:
      // The optional is tested first because dereferencing an empty one is undefined; without a
      // codec error the prefix stands alone.
      return "malformed message: " + (codec_ ? codec_->message() : std::string());
    case Kind::Suite:
      return suite_ ? suite_->message() : std::string();
    case Kind::Ratchet:
      return schedule_ ? schedule_->message() : std::string();
    case Kind::UnsupportedVersion:
      return fmt::format("protocol version {} is not supported", first_);
    case Kind::WireFormatNotAccepted:
      return fmt::format("wire format {} is not accepted here", first_);
    case Kind::WrongGroup:
      return "the message is for another group";
    case Kind::WrongEpoch:
      // The numbers are swapped here: first_ is the expected epoch and second_ the one found, so
      // wrong_epoch(3, 5) reads "the message is for epoch 5, not 3".
      return fmt::format("the message is for epoch {}, not {}", second_, first_);
    case Kind::ApplicationInPublicMessage:
      return "application data must not travel in a public message";
    case Kind::InvalidSender:
      return fmt::format("sender type {} is not allowed in this message", first_);
    case Kind::UnknownSender:
      return fmt::format("sender {} of type {} is not known", second_, first_);
    case Kind::BadMembershipTag:
      return "the membership tag does not verify";
    case Kind::BadSignature:
      return "the message signature does not verify";
    case Kind::SenderDataNotAuthentic:
      return "the sender data does not decrypt";
    case Kind::ContentNotAuthentic:
      return "the message content does not decrypt";
    case Kind::NonZeroPadding:
      return "the message padding is not zero";
  }
  // Reached only if kind_ holds no listed enumerator; running off the end of a non-void function
  // would be undefined.
  return {};
}

std::string FramingError::debug() const {
  switch (kind_) {
    case Kind::Malformed:
      return "Malformed(" + (codec_ ? codec_->debug() : std::string()) + ")";
    case Kind::Suite:
      return "Suite(" + (suite_ ? suite_->debug() : std::string()) + ")";
    case Kind::Ratchet:
      return "Ratchet(" + (schedule_ ? schedule_->debug() : std::string()) + ")";
    case Kind::UnsupportedVersion:
      return fmt::format("UnsupportedVersion({})", first_);
    case Kind::WireFormatNotAccepted:
      return fmt::format("WireFormatNotAccepted({})", first_);
    case Kind::WrongGroup:
      return "WrongGroup";
    case Kind::WrongEpoch:
      // Keeps the factory's argument order, unlike message(): wrong_epoch(3, 5) gives
      // "WrongEpoch(3, 5)".
      return fmt::format("WrongEpoch({}, {})", first_, second_);
    case Kind::ApplicationInPublicMessage:
      return "ApplicationInPublicMessage";
    case Kind::InvalidSender:
      return fmt::format("InvalidSender({})", first_);
    case Kind::UnknownSender:
      return fmt::format("UnknownSender({}, {})", first_, second_);
    case Kind::BadMembershipTag:
      return "BadMembershipTag";
    case Kind::BadSignature:
      return "BadSignature";
    case Kind::SenderDataNotAuthentic:
      return "SenderDataNotAuthentic";
    case Kind::ContentNotAuthentic:
      return "ContentNotAuthentic";
    case Kind::NonZeroPadding:
      return "NonZeroPadding";
  }
  return {};
}

}  // namespace marvek::mls
