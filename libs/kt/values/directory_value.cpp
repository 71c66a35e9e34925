/*
 * Encodes and decodes directory values, the identity value carried in their data, and the roster
 * commitment over an account's records. On the wire a value is a two-byte format, a two-byte
 * length and the data. Identity values are then read from that data at fixed offsets, with the
 * format deciding the exact size. The commitment hashes each record first and sorts the hashes, so
 * the order in which records arrive does not change it.
 */
#include "kt/values/directory_value.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "crypto/sha2.hpp"
#include "identity/codec/keys.hpp"
#include "identity/crypto/composite.hpp"
#include "kt/codec/reader.hpp"

namespace marvek::kt::values {
namespace {

// The explicit length keeps the closing zero byte in the label: 19 characters plus the zero make
// 20. Built from the literal alone, the view would stop before the zero.
constexpr std::string_view kRosterLabel{"marvek-kt/v1 roster\0", 20};

// Big-endian: 4096 is written as 0x10 0x00. Bits above the low 16 are dropped, so callers keep
// sizes within 65,535.
void put_u16(Bytes& out, std::size_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

ByteView as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The sorted SHA-256 hashes of the encoded records; nothing for too many or a repeated one.
template <class Record, class Encode>
std::optional<std::vector<Hash>> sorted_hashes(std::span<const Record> records, Encode encode) {
  // The limit also keeps the count within the two bytes that roster_commitment writes for it.
  if (records.size() > kMaxRosterEntries) return std::nullopt;
  std::vector<Hash> hashes;
  hashes.reserve(records.size());
  for (const Record& r : records) {
    const Bytes encoded = encode(r);
    hashes.push_back(crypto::sha256({encoded}));
  }
  // Sorting makes the list independent of input order and puts equal hashes next to each other for
  // the duplicate check.
  std::stable_sort(hashes.begin(), hashes.end());
  if (std::adjacent_find(hashes.begin(), hashes.end()) != hashes.end()) return std::nullopt;
  return hashes;
}

}  // namespace

std::string ValueError::message() const {
  if (kind_ == Kind::Malformed) return "malformed value";
  return fmt::format("value format {} is not known to this client", format_);
}

std::string ValueError::debug() const {
  if (kind_ == Kind::Malformed) return "Malformed";
  return fmt::format("UnknownFormat({})", format_);
}

Result<DirectoryValue, KtCodecError> decode_directory_value(ByteView input) {
  MARVEK_TRY_VOID(codec::check_length(input, kMaxDirectoryValue));
  codec::Reader reader(input);
  DirectoryValue value;
  value.format = MARVEK_TRY(reader.u16("value.format"));
  if (value.format == 0) return fail(KtCodecError::invalid_value("value.format"));
  const ByteView data = MARVEK_TRY(reader.bytes_u16("value.data", kMaxValueData));
  value.data.assign(data.begin(), data.end());
  // Leftover bytes are refused, so an accepted input is exactly what encode_directory_value writes
  // for the result.
  MARVEK_TRY_VOID(reader.finish());
  return value;
}

// Checks no limits itself: the caller supplies a nonzero format and at most kMaxValueData bytes.
Bytes encode_directory_value(const DirectoryValue& value) {
  Bytes out;
  out.reserve(4 + value.data.size());
  put_u16(out, value.format);
  put_u16(out, value.data.size());
  out.insert(out.end(), value.data.begin(), value.data.end());
  return out;
}

// Lays the parts out back to back: key at 0, roster at 1,986, statement hash at 2,018.
// decode_identity_value reads the same offsets, so both must change together.
DirectoryValue build_identity_value(const identity::CompositePublicKey& signing_key,
                                    const Hash& roster, const std::optional<Hash>& statement_hash) {
  DirectoryValue value;
  value.format = statement_hash ? kFormatIdentityWithStatement : kFormatIdentity;
  identity::codec::encode_composite_public_key(signing_key, value.data);
  value.data.insert(value.data.end(), roster.begin(), roster.end());
  if (statement_hash) {
    value.data.insert(value.data.end(), statement_hash->begin(), statement_hash->end());
  }
  return value;
}

Result<IdentityValue, KtError> decode_identity_value(const DirectoryValue& value) {
  const std::size_t expected = value.format == kFormatIdentity ? kIdentityValueSize
                               : value.format == kFormatIdentityWithStatement
                                   ? kIdentityStatementValueSize
                                   : 0;
  // Zero marks an unknown format. It needs its own test, since empty data of format 2 would
  // otherwise match the expected size of 0. The exact size match also keeps the fixed-offset reads
  // below within the data.
  if (expected == 0 || value.data.size() != expected) return fail(KtError::bad_value());
  const ByteView data(value.data);
  auto key = identity::codec::decode_composite_public_key(data.first(kIdentityKeySize));
  if (!key) return fail(KtError::bad_value());
  IdentityValue out;
  out.signing_key = std::move(*key);
  std::copy_n(data.begin() + kIdentityKeySize, 32, out.roster.begin());
  if (value.format == kFormatIdentityWithStatement) {
    Hash statement;
    std::copy_n(data.begin() + kIdentityValueSize, 32, statement.begin());
    out.statement_hash = statement;
  }
  return out;
}

Result<Hash, ValueError> roster_commitment(
    const identity::AccountStatement& statement,
    std::span<const identity::DeviceCertificate> devices,
    std::span<const identity::DeviceRevocation> revocations) {
  const auto device_hashes = sorted_hashes(devices, [](const identity::DeviceCertificate& c) {
    return identity::codec::encode_device_certificate(c);
  });
  if (!device_hashes) return fail(ValueError::malformed());
  const auto revocation_hashes =
      sorted_hashes(revocations, [](const identity::DeviceRevocation& r) {
        return identity::codec::encode_device_revocation(r);
      });
  if (!revocation_hashes) return fail(ValueError::malformed());

  const Bytes encoded_statement = identity::codec::encode_account_statement(statement);
  const Hash statement_hash = crypto::sha256({encoded_statement});
  // The hashed input is label, statement hash, device count and hashes, revocation count and
  // hashes. Two devices and one revocation give 20 + 32 + 4 + 96 = 152 bytes.
  Bytes input;
  input.reserve(kRosterLabel.size() + 32 + 4 +
                32 * (device_hashes->size() + revocation_hashes->size()));
  const ByteView label = as_bytes(kRosterLabel);
  input.insert(input.end(), label.begin(), label.end());
  input.insert(input.end(), statement_hash.begin(), statement_hash.end());
  // The counts mark where each list ends, so moving a hash from one list to the other changes the
  // commitment.
  put_u16(input, device_hashes->size());
  for (const Hash& h : *device_hashes) input.insert(input.end(), h.begin(), h.end());
  put_u16(input, revocation_hashes->size());
  for (const Hash& h : *revocation_hashes) input.insert(input.end(), h.begin(), h.end());
  return crypto::sha256({input});
}

Result<identity::Fingerprint, KtError> value_fingerprint(const DirectoryValue& value) {
  const IdentityValue decoded = MARVEK_TRY(decode_identity_value(value));
  return identity::crypto::identity_fingerprint(decoded.signing_key);
}

}  // namespace marvek::kt::values
