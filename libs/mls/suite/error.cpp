/*
 * Renders a SuiteError as text, as a sentence from message() or a compact form from debug().
 */
#include "mls/suite/error.hpp"

#include <fmt/format.h>

namespace marvek::mls {

std::string SuiteError::message() const {
  switch (kind_) {
    case Kind::UnknownSuite:
      return fmt::format("cipher suite 0x{:04X} is not supported", suite_);
    // Without a stored crypto error the text simply ends after the colon.
    case Kind::Crypto:
      return "cryptographic operation failed: " + (crypto_ ? crypto_->message() : std::string());
    case Kind::Encoding:
      return "cannot encode the labelled input: " + (codec_ ? codec_->message() : std::string());
  }
  // Reached only if kind_ holds none of the listed values.
  return {};
}

std::string SuiteError::debug() const {
  switch (kind_) {
    case Kind::UnknownSuite:
      // Suite 3 gives UnknownSuite(0x0003).
      return fmt::format("UnknownSuite(0x{:04X})", suite_);
    case Kind::Crypto:
      return "Crypto(" + (crypto_ ? crypto_->debug() : std::string()) + ")";
    case Kind::Encoding:
      return "Encoding(" + (codec_ ? codec_->debug() : std::string()) + ")";
  }
  return {};
}

}  // namespace marvek::mls
