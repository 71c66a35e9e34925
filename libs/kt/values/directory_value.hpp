#pragma once

// The value a key-directory label maps to, the identity value inside it, and the roster
// commitment that binds an account's whole set of identity records to that value.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "identity/codec/records.hpp"
#include "identity/codec/types.hpp"
#include "kt/codec/errors.hpp"
#include "kt/codec/types.hpp"

namespace marvek::kt::values {

inline constexpr std::size_t kMaxDirectoryValue = 4100;
inline constexpr std::size_t kMaxValueData = 4096;
inline constexpr std::size_t kMaxRosterEntries = 4096;

// Identity values: format 1 (key and roster commitment) and format 3 (with the account
// statement's hash).
inline constexpr std::uint16_t kFormatIdentity = 1;
inline constexpr std::uint16_t kFormatIdentityWithStatement = 3;
inline constexpr std::size_t kIdentityKeySize = 1986;
inline constexpr std::size_t kIdentityValueSize = kIdentityKeySize + 32;             // 2,018
inline constexpr std::size_t kIdentityStatementValueSize = kIdentityValueSize + 32;  // 2,050

struct DirectoryValue {
  std::uint16_t format = 0;  // never 0
  Bytes data;                // at most 4,096 bytes

  friend bool operator==(const DirectoryValue&, const DirectoryValue&) = default;
};

// The data of a format-1 or format-3 value, decoded.
struct IdentityValue {
  identity::CompositePublicKey signing_key;
  Hash roster{};
  std::optional<Hash> statement_hash;  // format 3 only
};

class ValueError {
 public:
  enum class Kind : std::uint8_t { Malformed, UnknownFormat };

  static ValueError malformed() { return ValueError(Kind::Malformed, 0); }
  static ValueError unknown_format(std::uint16_t format) {
    return ValueError(Kind::UnknownFormat, format);
  }

  Kind kind() const noexcept { return kind_; }
  std::uint16_t format() const noexcept { return format_; }
  std::string message() const;
  std::string debug() const;

  friend bool operator==(const ValueError&, const ValueError&) = default;

 private:
  ValueError(Kind kind, std::uint16_t format) : kind_(kind), format_(format) {}
  Kind kind_;
  std::uint16_t format_;
};

Result<DirectoryValue, KtCodecError> decode_directory_value(ByteView input);
Bytes encode_directory_value(const DirectoryValue& value);

// Format 3 when the statement hash is given, else format 1.
DirectoryValue build_identity_value(const identity::CompositePublicKey& signing_key,
                                    const Hash& roster, const std::optional<Hash>& statement_hash);

// BadValue for any format but 1 and 3, a data length that does not fit the format, or a key
// that does not decode.
Result<IdentityValue, KtError> decode_identity_value(const DirectoryValue& value);

// SHA-256 over the roster label, the statement's hash, and the sorted hash lists of the device
// certificates and revocations with their counts. Malformed for more than 4,096 entries or two
// equal ones in a list.
Result<Hash, ValueError> roster_commitment(const identity::AccountStatement& statement,
                                           std::span<const identity::DeviceCertificate> devices,
                                           std::span<const identity::DeviceRevocation> revocations);

// The identity fingerprint of the value's key, or BadValue.
Result<identity::Fingerprint, KtError> value_fingerprint(const DirectoryValue& value);

}  // namespace marvek::kt::values
