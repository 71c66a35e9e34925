#pragma once

// How the trust code changes a server's record. Every function that changes a record leaves the
// save of the identity state document to its caller, which makes it before the reply; a refusal
// leaves the record as it was unless its comment says otherwise.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "crypto-worker/state/documents.hpp"
#include "crypto-worker/state/server.hpp"
#include "crypto-worker/trust/errors.hpp"
#include "crypto-worker/trust/values.hpp"
#include "kt/codec/types.hpp"

namespace marvek::crypto_worker::trust {

inline constexpr std::size_t kMaxLabelNameBytes = 128;

// What the desktop sends when it opens a server.
struct OpenServer {
  std::string label;
  Bytes descriptor;
  Bytes account;  // 16 bytes, or empty for a guest
  std::optional<state::Registration> registration;
};

// Creates the record on a first open (refused when kMaxServers exist), then accepts the
// descriptor and takes the label, account and registration. A descriptor other than the one
// first accepted changes only the record's misbehaviour and fails with DescriptorChanged: that
// refusal has changed the record, so it is saved too.
Result<state::ServerState*, TrustError> open_server(state::State& state, std::string_view key,
                                                    const OpenServer& open);
Result<state::ServerState*, TrustError> find_server(state::State& state, std::string_view key);
// Removes the record; the next open starts a new one.
Result<void, TrustError> forget_server(state::State& state, std::string_view key);

// The verified heads that the verifier is rebuilt from: entries that are too long or do not
// decode are skipped.
std::vector<kt::SignedHead> usable_heads(const state::ServerState& server);
// A head beyond every verified one waits for an audit.
void await_audit(state::ServerState& server, ByteView head);
// The verifier's full set of verified heads, in ascending epoch order.
void set_verified_heads(state::ServerState& server, std::vector<state::ByteString> heads);
// After a successful audit: the verifier's heads, and no audit pending.
void complete_audit(state::ServerState& server, std::vector<state::ByteString> heads);

// Binding refuses a guest; the value moves to the end of `published`, the oldest of 17 goes.
Result<void, TrustError> bind_account(state::ServerState& server, state::ByteString statement,
                                      ByteView value);
// A value the server is about to publish must be one this device made.
Result<void, TrustError> check_publication(const state::ServerState& server, ByteView value);

// One version of a label's verified history.
struct LabelVersion {
  std::uint64_t version = 0;
  std::uint64_t epoch = 0;
  DirectoryValue value;
};

// A check that found nothing to report: the history's newest version and the check's flag.
struct Progress {
  std::uint64_t newest = 0;
  bool flag = false;
  friend bool operator==(const Progress&, const Progress&) = default;
};
// The answer of a label check: an alarm or finding text, or its progress.
using MonitorAnswer = std::variant<std::string, Progress>;

// The own account label; `history` is newest first and numbered consecutively.
Result<MonitorAnswer, TrustError> monitor_own_account(state::ServerState& server,
                                                      std::span<const LabelVersion> history,
                                                      std::uint64_t now_ms);
// The own lookup label: the registered name's when `name` is given, else the registration
// number's.
Result<MonitorAnswer, TrustError> monitor_own_label(state::ServerState& server,
                                                    const std::optional<std::string>& name,
                                                    std::span<const LabelVersion> history);

// The server contradicted its own log. Evidence is kept while fewer than kMaxEvidence are.
void record_contradiction(state::ServerState& server, std::string finding,
                          std::optional<state::ByteString> evidence = std::nullopt);

// A lookup by registration number found `account_hex`. A new number is dropped when the map is
// full; a number that moved to another account gives that account's contact, which the lookup
// has already made, the notice that the person may be someone new.
void record_alias(state::ServerState& server, std::uint32_t number, std::string_view account_hex);

Result<state::Contact*, TrustError> find_or_create_contact(state::ServerState& server,
                                                           std::string_view account_hex);

// The user dismissed the server's alarms; its evidence stays.
void dismiss_alarms(state::ServerState& server);

// A joining device takes over the bindings of the device it links to. A binding whose descriptor
// does not decode is skipped, and so is a new key once kMaxServers records exist.
void add_linked_servers(state::State& state, std::span<const state::LinkedServer> servers);

// For the status answer: the servers with an alarm, or else a misbehaviour, in key order.
struct ServerAlarm {
  std::string key;
  std::string label;
  std::string text;
  friend bool operator==(const ServerAlarm&, const ServerAlarm&) = default;
};
std::vector<ServerAlarm> server_alarms(const state::State& state);

// The finding texts of label checks.
std::string went_back_text(std::uint64_t from, std::uint64_t to);
std::string changed_version_text(std::uint64_t version);
std::string unmade_value_text(std::uint64_t version, std::uint64_t epoch);

}  // namespace marvek::crypto_worker::trust
