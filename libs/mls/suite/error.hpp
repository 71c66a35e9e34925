#pragma once

// The error of the cipher suites: an unknown suite, a failed primitive, or a labelled input too
// long to encode.

#include <cstdint>
#include <optional>
#include <string>

#include "crypto/crypto_error.hpp"
#include "mls/codec/error.hpp"

namespace marvek::mls {

class SuiteError {
 public:
  enum class Kind : std::uint8_t {
    // A cipher suite this engine does not implement.
    UnknownSuite,
    // A primitive refused its input (a key, a signature, a ciphertext) or failed.
    Crypto,
    // A label, context or value too long for its length prefix.
    Encoding,
  };

  static SuiteError unknown_suite(std::uint16_t id) {
    SuiteError e(Kind::UnknownSuite);
    e.suite_ = id;
    return e;
  }
  static SuiteError crypto(crypto::CryptoError error) {
    SuiteError e(Kind::Crypto);
    e.crypto_ = error;
    return e;
  }
  static SuiteError encoding(CodecError error) {
    SuiteError e(Kind::Encoding);
    e.codec_ = error;
    return e;
  }

  Kind kind() const noexcept { return kind_; }
  std::uint16_t suite() const noexcept { return suite_; }
  const std::optional<crypto::CryptoError>& crypto_error() const noexcept { return crypto_; }
  const std::optional<CodecError>& codec_error() const noexcept { return codec_; }

  std::string message() const;
  std::string debug() const;

  friend bool operator==(const SuiteError&, const SuiteError&) = default;

 private:
  explicit SuiteError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::uint16_t suite_ = 0;
  std::optional<crypto::CryptoError> crypto_;
  std::optional<CodecError> codec_;
};

}  // namespace marvek::mls
