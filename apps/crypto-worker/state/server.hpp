#pragma once

// The trust record of one server whose key-transparency log the worker follows: the log's
// descriptor and verified heads, the head awaiting an audit, this user's account binding, how far
// the own labels were checked, alarms and misbehaviour, and the per-server contacts, registration
// aliases and witness state.

#include <boost/describe.hpp>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "crypto-worker/state/contact.hpp"
#include "crypto-worker/state/records.hpp"

namespace marvek::crypto_worker::state {

inline constexpr std::size_t kMaxServers = 1024;
inline constexpr std::size_t kMaxServerKeyBytes = 512;
inline constexpr std::size_t kMaxContacts = 10'000;
inline constexpr std::size_t kMaxAliases = 10'000;
inline constexpr std::size_t kMaxPublished = 16;
inline constexpr std::size_t kMaxEvidence = 16;
inline constexpr std::size_t kMaxSignedHeadBytes = 148;

// The newest verified version of the own account label.
struct Checkpoint {
  std::uint64_t version = 0;
  std::uint64_t epoch = 0;
  ByteString value;  // the directory value, encoded
  friend bool operator==(const Checkpoint&, const Checkpoint&) = default;
};
BOOST_DESCRIBE_STRUCT(Checkpoint, (), (version, epoch, value))
constexpr auto json_record_options(const Checkpoint*) {
  return json::record<Checkpoint>().all_required();
}

// The newest version of an own lookup label found bound to this account.
struct LabelCheckpoint {
  std::uint64_t version = 0;
  std::uint64_t epoch = 0;
  friend bool operator==(const LabelCheckpoint&, const LabelCheckpoint&) = default;
};
BOOST_DESCRIBE_STRUCT(LabelCheckpoint, (), (version, epoch))
constexpr auto json_record_options(const LabelCheckpoint*) {
  return json::record<LabelCheckpoint>().all_required();
}

// This user's registration number and registered name on a server.
using Registration = std::pair<std::uint32_t, std::string>;

struct ServerState {
  std::string label;
  ByteString descriptor;
  std::vector<ByteString> heads;  // ascending epochs, one per epoch
  ByteString target;              // empty when no audit is pending
  ByteString account;             // 16 bytes, or empty for a guest
  ByteString statement;
  std::vector<ByteString> published;  // at most 16, no two equal; the latest binding last
  std::optional<Checkpoint> checkpoint;
  std::uint64_t last_monitor_ms = 0;
  std::optional<std::string> alarm;
  std::optional<std::string> misbehaviour;
  std::vector<ByteString> evidence;         // oldest first, at most 16
  std::map<std::string, Contact> contacts;  // account id in hexadecimal → contact
  std::map<std::uint32_t, std::string> aliases;
  Witness witness;
  std::optional<Registration> registration;
  std::map<std::string, LabelCheckpoint> labels;  // "reg" or "name:" + lowercased name
  friend bool operator==(const ServerState&, const ServerState&) = default;
};
BOOST_DESCRIBE_STRUCT(ServerState, (),
                      (label, descriptor, heads, target, account, statement, published, checkpoint,
                       last_monitor_ms, alarm, misbehaviour, evidence, contacts, aliases, witness,
                       registration, labels))
constexpr auto json_record_options(const ServerState*) {
  return json::record<ServerState>(json::field(&ServerState::checkpoint).key_may_be_missing(),
                                   json::field(&ServerState::alarm).key_may_be_missing(),
                                   json::field(&ServerState::misbehaviour).key_may_be_missing(),
                                   json::field(&ServerState::aliases).with_default(),
                                   json::field(&ServerState::witness).with_default(),
                                   json::field(&ServerState::registration).with_default(),
                                   json::field(&ServerState::labels).with_default())
      .all_required();
}

}  // namespace marvek::crypto_worker::state
