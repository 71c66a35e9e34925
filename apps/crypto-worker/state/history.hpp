#pragma once

// What a conversation keeps to read its history: the history key of every epoch this device
// holds, where the server stored each archive record, and how far other devices' history grants
// have arrived.

#include <boost/describe.hpp>
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "base/bytes.hpp"
#include "base/json.hpp"
#include "base/secret.hpp"
#include "crypto-worker/state/records.hpp"

namespace marvek::crypto_worker::state {

// Epoch → its 32-byte history key, written as an array of numbers; a stored value of another
// length is kept as read and never matches a key. The keys are wiped when they are dropped, as
// when a replaced group resets its conversation.
using HistoryKeys = std::map<std::uint32_t, SecretBytes>;

}  // namespace marvek::crypto_worker::state

namespace marvek::json {

// The shape the map would have with plain bytes; each key is read straight into its secret.
template <>
struct Codec<crypto_worker::state::HistoryKeys> {
  static Status read(const Reader& r, Node n, crypto_worker::state::HistoryKeys& out);
  static Value write(const crypto_worker::state::HistoryKeys& keys);
};

}  // namespace marvek::json

namespace marvek::crypto_worker::state {

// The progress of one device's history grant.
struct GrantCoverage {
  std::uint32_t epoch = 0;
  std::uint64_t total = 0;
  std::set<std::uint32_t> seen;
  bool final_seen = false;

  // Every key of the grant has arrived, and the part after which no more follow.
  bool complete() const noexcept { return final_seen && seen.size() == total; }
  friend bool operator==(const GrantCoverage&, const GrantCoverage&) = default;
};
BOOST_DESCRIBE_STRUCT(GrantCoverage, (), (epoch, total, seen, final_seen))
constexpr auto json_record_options(const GrantCoverage*) {
  return json::record<GrantCoverage>().all_required();
}

struct HistoryState {
  HistoryKeys keys;
  std::map<std::string, std::uint64_t> archived;  // archive record hash (hex) → sequence number
  std::map<std::string, GrantCoverage> grants;    // device id (hex) → its grant's progress
  friend bool operator==(const HistoryState&, const HistoryState&) = default;
};
BOOST_DESCRIBE_STRUCT(HistoryState, (), (keys, archived, grants))
constexpr auto json_record_options(const HistoryState*) {
  return json::record<HistoryState>(json::field(&HistoryState::grants).with_default())
      .all_required();
}

}  // namespace marvek::crypto_worker::state
