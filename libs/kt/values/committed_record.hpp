#pragma once

// The check that the identity records a server hands out for an account are exactly the ones
// its directory value commits to, and that they verify.

#include <vector>

#include "base/result.hpp"
#include "identity/codec/records.hpp"
#include "identity/codec/types.hpp"
#include "kt/codec/errors.hpp"
#include "kt/values/directory_value.hpp"

namespace marvek::kt::values {

// An account's decoded identity records as fetched from the server.
struct CommittedRecord {
  identity::DeviceSigningCertificate signing_certificate;
  std::vector<identity::DeviceCertificate> devices;
  std::vector<identity::DeviceRevocation> revocations;
  identity::AccountStatement statement;

  friend bool operator==(const CommittedRecord&, const CommittedRecord&) = default;
};

struct VerifiedRecord {
  CommittedRecord record;
  identity::Fingerprint fingerprint{};  // of the value's key
};

}  // namespace marvek::kt::values

namespace marvek::kt::verify {

// The roster commitment of the record against the value's (RosterMismatch), distinct device ids
// (RecordInvalid), then every signature of the device set (RecordInvalid).
Result<void, KtError> verify_record_roster(const values::DirectoryValue& value,
                                           const values::CommittedRecord& record);

// verify_record_roster, then the account statement: present, hashed as the value says
// (RosterMismatch), signed, and naming the expected server and account (RecordInvalid).
Result<values::VerifiedRecord, KtError> verify_committed_record(
    const values::DirectoryValue& value, const values::CommittedRecord& record,
    const identity::ServerId& server, const identity::AccountId& account);

}  // namespace marvek::kt::verify
