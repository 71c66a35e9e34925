#pragma once

// What one runtime event means for the Desktop: an update of the client model, or one of the
// reports the Desktop applies itself (the own identity's crypto replies, a server's trust
// reports, a connection's session reports). The trust and session reports hold only what the
// Desktop reads of them.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "client/client/update_records.hpp"

namespace marvek::desktop::state {

using IdentityKey = std::array<std::uint8_t, 16>;

// One line of the own identity's status: a label, a value and, when the line raises one, an
// alarm reason (empty otherwise).
struct IdentityLine {
  std::string label;
  std::string value;
  std::string alarm;
  friend bool operator==(const IdentityLine&, const IdentityLine&) = default;
};

// The own identity as the end-to-end session reports it.
struct IdentityStatus {
  std::string text;
  std::vector<IdentityLine> lines;
  std::optional<std::string> detail;
  float progress = 0;
  friend bool operator==(const IdentityStatus&, const IdentityStatus&) = default;
};

// ---- Crypto replies to the own identity's requests ----

namespace crypto_reply {
struct Other {};  // kind 0: nothing for the Desktop
struct Status {   // kind 1
  IdentityStatus identity;
  bool recoverable = false;
};
struct RecoveryKey {  // kind 2
  std::string key;
};
}  // namespace crypto_reply
using CryptoReply =
    std::variant<crypto_reply::Other, crypto_reply::Status, crypto_reply::RecoveryKey>;

// An identity request's answer: its error text, or the reply.
struct IdentityOutcome {
  std::variant<std::string, CryptoReply> result;
};

// ---- Trust reports of one server ----

struct LogState {
  enum class Kind : std::uint8_t { Unknown, Consistent, Contradiction };
  Kind kind = Kind::Unknown;
  std::string detail;
  friend bool operator==(const LogState&, const LogState&) = default;
};

struct AuditState {
  enum class Kind : std::uint8_t { Unknown, Passed, Message, Contradiction };
  Kind kind = Kind::Unknown;
  std::string text;
  friend bool operator==(const AuditState&, const AuditState&) = default;
};

struct ContactIdentity {
  enum class State : std::uint8_t { Unknown, Known, Verified, Changed };
  State state = State::Unknown;
  // The number the user and this contact compare, twelve groups of five digits with single
  // spaces between them; absent while this device cannot work it out.
  std::optional<std::string> safety_number = std::nullopt;
  friend bool operator==(const ContactIdentity&, const ContactIdentity&) = default;
};

struct PeerIdentity {
  std::string name;
  std::optional<IdentityKey> key;
  friend bool operator==(const PeerIdentity&, const PeerIdentity&) = default;
};

namespace trust_report {
struct OwnIdentity {  // 0
  IdentityStatus identity;
};
struct Note {  // 1
  std::string text;
};
struct Log {  // 2
  LogState state;
};
struct Reserved3 {};
struct Audit {  // 4
  AuditState state;
};
struct Contact {  // 5
  std::uint32_t account = 0;
  IdentityKey key{};
  ContactIdentity identity;
  bool verified = false;
};
struct Reserved6 {};
}  // namespace trust_report
using TrustReport = std::variant<trust_report::OwnIdentity, trust_report::Note, trust_report::Log,
                                 trust_report::Reserved3, trust_report::Audit,
                                 trust_report::Contact, trust_report::Reserved6>;

struct TrustOutcome {
  std::string server_id;
  std::uint64_t generation = 0;
  std::unique_ptr<TrustReport> report;
};

// ---- Session reports of one connection ----

namespace session_report {
struct PeerIdentityReport {  // 0
  std::optional<std::uint32_t> session;
  std::vector<std::string> texts;
  PeerIdentity peer;
};
struct Status {  // 4 and 7
  std::string text;
};
struct Ignored {};
}  // namespace session_report
// The variant index is the report's kind.
using SessionReport =
    std::variant<session_report::PeerIdentityReport, session_report::Ignored,
                 session_report::Ignored, session_report::Ignored, session_report::Status,
                 session_report::Ignored, session_report::Ignored, session_report::Status>;

struct SessionOutcome {
  std::string server_id;
  std::uint64_t generation = 0;
  std::unique_ptr<SessionReport> report;
};

struct NoOutcome {};

using EventOutcome = std::variant<client::client::ClientUpdate, IdentityOutcome, TrustOutcome,
                                  SessionOutcome, NoOutcome>;

// The Desktop's trust record of one server.
struct ServerTrust {
  std::optional<IdentityStatus> own_identity;
  std::optional<std::string> note;
  std::optional<std::string> alarm_reason;
  LogState log;
  AuditState audit;
  std::map<std::uint32_t, IdentityKey> contacts;
  std::map<IdentityKey, ContactIdentity> contact_identities;
  std::set<std::uint32_t> pending_contact_checks;
  std::map<std::uint32_t, PeerIdentity> peer_identities;
};

inline constexpr std::string_view kLogContradictionAlarm =
    "This server's key-transparency log contradicts itself: {} Identities on this server are not "
    "checked automatically any more.";
inline constexpr std::string_view kAuditContradictionAlarm =
    "This server's key-transparency log contradicts itself: {}";

}  // namespace marvek::desktop::state
