/*
 * Turns a refusal of the trust rules into text. message() picks the sentence by kind, and debug()
 * wraps that sentence with the kind's number, so the two cannot disagree.
 */
#include "crypto-worker/trust/errors.hpp"

#include <fmt/format.h>

namespace marvek::crypto_worker::trust {

std::string TrustError::message() const {
  switch (kind_) {
    case Kind::TooManyServers:
      return "too many servers";
    case Kind::NotConnected:
      return "not connected to this server's key-transparency log";
    case Kind::DescriptorChanged:
      return std::string(kDescriptorChanged);
    case Kind::GuestCannotBind:
      return "a guest has no account to bind";
    case Kind::AccountIdLength:
      return "an account id is 16 bytes";
    case Kind::NoRegistration:
      return "no registration to monitor on this server";
    case Kind::NotOurName:
      return "not our name on this server";
    case Kind::NameTooLong:
      return "the name is too long for a label";
    case Kind::UnmadeBinding:
      return "the server would publish a binding this device did not make";
    case Kind::TooManyContacts:
      return "too many contacts on this server";
    case Kind::NothingToVerify:
      return "this contact has no identity to verify yet";
    case Kind::ChangePending:
      return "accept or reject the contact's new identity first";
    case Kind::BadHistory:
      return "the label history is empty or its versions are not consecutive";
    // The one kind whose text comes from outside this switch. detail_ is a view that owns nothing,
    // so the characters it points to must outlive the error until they are copied here.
    case Kind::BadDirectoryValue:
      return std::string(detail_);
  }
  // Reached only when kind_ holds a value that is none of the enumerators.
  return "trust error";
}

// The number is the enumerator's position, so NotConnected gives "TrustError(1: not connected to
// this server's key-transparency log)".
std::string TrustError::debug() const {
  return fmt::format("TrustError({}: {})", static_cast<int>(kind_), message());
}

}  // namespace marvek::crypto_worker::trust
