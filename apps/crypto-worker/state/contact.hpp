#pragma once

// The trust record of another person on one server: the identity pinned for their account, its
// trust state (`Schema`), the run of failed checks, the latest notice for the user and the
// identity records the log last proved for the pinned identity.

#include <boost/describe.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "crypto-worker/state/records.hpp"

namespace marvek::crypto_worker::state {

// A person's identity records as the key-transparency log binds them, each encoded.
struct KtRecordBytes {
  ByteString device_signing_certificate;
  std::vector<ByteString> devices;
  std::vector<ByteString> revocations;
  ByteString statement;
  friend bool operator==(const KtRecordBytes&, const KtRecordBytes&) = default;
};
BOOST_DESCRIBE_STRUCT(KtRecordBytes, (),
                      (device_signing_certificate, devices, revocations, statement))
constexpr auto json_record_options(const KtRecordBytes*) {
  return json::record<KtRecordBytes>().all_required();
}

// The trust state of a contact. The alternatives' order is the state's index on the wire.
struct Schema {
  struct Unknown {
    friend bool operator==(const Unknown&, const Unknown&) = default;
  };
  struct NoIdentity {
    friend bool operator==(const NoIdentity&, const NoIdentity&) = default;
  };
  struct Unverified {
    friend bool operator==(const Unverified&, const Unverified&) = default;
  };
  // `elsewhere` is the label of the server the identity was verified on, absent for this one.
  struct Verified {
    std::optional<std::string> elsewhere;
    friend bool operator==(const Verified&, const Verified&) = default;
  };
  // `blocking`: the earlier identity was verified, so the new one waits in `pending_change`.
  struct KeyChanged {
    bool blocking = false;
    friend bool operator==(const KeyChanged&, const KeyChanged&) = default;
  };
  struct Unavailable {
    std::string reason;
    bool verified = false;
    friend bool operator==(const Unavailable&, const Unavailable&) = default;
  };
  struct Misbehaviour {
    std::string reason;
    friend bool operator==(const Misbehaviour&, const Misbehaviour&) = default;
  };
  using Value = std::variant<Unknown, NoIdentity, Unverified, Verified, KeyChanged, Unavailable,
                             Misbehaviour>;

  Value value;

  template <class S>
  bool is() const noexcept {
    return std::holds_alternative<S>(value);
  }
  std::size_t index() const noexcept { return value.index(); }
  friend bool operator==(const Schema&, const Schema&) = default;
};

// The JSON tags of the states, in index order.
std::span<const std::string_view> schema_tags();

struct Contact {
  std::optional<std::string> pinned;  // fingerprint, 64 lowercase hexadecimal digits
  std::uint64_t checked_version = 0;
  std::optional<std::string> pending_change;
  std::uint32_t failures = 0;
  std::optional<std::uint64_t> first_failure_ms;
  bool direct = false;
  std::uint64_t last_history_ms = 0;
  Schema state;
  std::optional<std::string> notice;
  ByteString roster_root;
  std::optional<KtRecordBytes> roster;
  std::uint64_t roster_ms = 0;
  friend bool operator==(const Contact&, const Contact&) = default;
};
BOOST_DESCRIBE_STRUCT(Contact, (),
                      (pinned, checked_version, pending_change, failures, first_failure_ms, direct,
                       last_history_ms, state, notice, roster_root, roster, roster_ms))
constexpr auto json_record_options(const Contact*) {
  return json::record<Contact>(json::field(&Contact::pinned).key_may_be_missing(),
                               json::field(&Contact::pending_change).key_may_be_missing(),
                               json::field(&Contact::first_failure_ms).key_may_be_missing(),
                               json::field(&Contact::notice).key_may_be_missing(),
                               json::field(&Contact::roster_root).with_default(),
                               json::field(&Contact::roster).with_default(),
                               json::field(&Contact::roster_ms).with_default())
      .all_required();
}

}  // namespace marvek::crypto_worker::state

namespace marvek::json {

// An object whose first key "state" holds the tag, then the state's fields by name; or an array
// of the tag and the fields in order.
template <>
struct Codec<crypto_worker::state::Schema> {
  static Status read(const Reader& r, Node n, crypto_worker::state::Schema& out);
  static Value write(const crypto_worker::state::Schema& v);
};

}  // namespace marvek::json
