/*
 * Checks an account's fetched identity records against the directory value that commits to them.
 * Both entry points decode the value, recompute the roster commitment from the record, and only
 * then verify signatures, starting from the key inside the value. The full check goes on to the
 * account statement, using the device-signing authority that the signature step returned. The
 * first failure ends the check, so the order of the steps decides which error the caller sees.
 */
#include "kt/values/committed_record.hpp"

#include <algorithm>

#include "crypto/sha2.hpp"
#include "identity/codec/certificates.hpp"
#include "identity/crypto/composite.hpp"

namespace marvek::kt::verify {
namespace {

// Only the check of a decoded value: the caller has one, and a value that is not an identity
// value commits to no record.
Result<values::IdentityValue, KtError> identity_value(const values::DirectoryValue& value) {
  return values::decode_identity_value(value);
}

Result<identity::VerifiedDeviceSigningCertificate, KtError> check_signatures(
    const values::IdentityValue& decoded, const values::CommittedRecord& record) {
  // The chain starts at the key in the directory value: it must vouch for the signing certificate,
  // and the verified authority then checks the devices and revocations.
  auto authority = identity::codec::verify_device_signing_certificate(decoded.signing_key,
                                                                      record.signing_certificate);
  if (!authority) return fail(KtError::record_invalid(authority.error().message()));
  for (const auto& device : record.devices) {
    if (auto ok = identity::codec::verify_device_certificate(device, *authority); !ok) {
      return fail(KtError::record_invalid(ok.error().message()));
    }
  }
  for (const auto& revocation : record.revocations) {
    if (auto ok = identity::codec::verify_device_revocation(revocation, *authority); !ok) {
      return fail(KtError::record_invalid(ok.error().message()));
    }
  }
  return std::move(*authority);
}

Result<void, KtError> check_roster(const values::IdentityValue& decoded,
                                   const values::CommittedRecord& record) {
  const auto roster =
      values::roster_commitment(record.statement, record.devices, record.revocations);
  // A commitment that cannot be computed, for example because one certificate is given twice, is
  // reported as a mismatch too.
  if (!roster || *roster != decoded.roster) return fail(KtError::roster_mismatch());
  // Two different certificates for one device have different hashes, so the commitment accepts
  // them and only this step finds them. Sorting a copy of the ids puts equal ones side by side and
  // leaves the record's order alone.
  std::vector<identity::DeviceId> ids;
  ids.reserve(record.devices.size());
  for (const auto& device : record.devices) ids.push_back(device.device_id);
  std::sort(ids.begin(), ids.end());
  if (std::adjacent_find(ids.begin(), ids.end()) != ids.end()) {
    return fail(KtError::record_invalid("two certificates for the same device"));
  }
  return {};
}

}  // namespace

Result<void, KtError> verify_record_roster(const values::DirectoryValue& value,
                                           const values::CommittedRecord& record) {
  const values::IdentityValue decoded = MARVEK_TRY(identity_value(value));
  MARVEK_TRY_VOID(check_roster(decoded, record));
  MARVEK_TRY_VOID(check_signatures(decoded, record));
  return {};
}

Result<values::VerifiedRecord, KtError> verify_committed_record(
    const values::DirectoryValue& value, const values::CommittedRecord& record,
    const identity::ServerId& server, const identity::AccountId& account) {
  const values::IdentityValue decoded = MARVEK_TRY(identity_value(value));
  MARVEK_TRY_VOID(check_roster(decoded, record));
  const auto authority = MARVEK_TRY(check_signatures(decoded, record));
  // A format-1 value gets this far but holds no statement hash, so it passes verify_record_roster
  // and fails here.
  if (!decoded.statement_hash) {
    return fail(KtError::record_invalid("the binding carries no account statement"));
  }
  const Bytes statement = identity::codec::encode_account_statement(record.statement);
  if (crypto::sha256({statement}) != *decoded.statement_hash) {
    return fail(KtError::roster_mismatch());
  }
  if (auto ok = identity::codec::verify_account_statement(record.statement, authority); !ok) {
    return fail(KtError::record_invalid("account statement: " + ok.error().message()));
  }
  // The signature shows who signed the statement, not whom it is about, so the names are compared
  // with what the caller asked for.
  if (record.statement.server != server) {
    return fail(KtError::record_invalid("the account statement names another server"));
  }
  if (record.statement.account != account) {
    return fail(KtError::record_invalid("the account statement names another account"));
  }
  values::VerifiedRecord out;
  out.record = record;
  out.fingerprint = identity::crypto::identity_fingerprint(decoded.signing_key);
  return out;
}

}  // namespace marvek::kt::verify
