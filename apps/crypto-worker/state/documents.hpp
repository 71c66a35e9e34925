#pragma once

// The two state documents: "state" (the identity state, JSON of one `State`) and "mls" (a
// big-endian u32 length, the JSON of one `MlsState`, then the MLS storage snapshot).

#include <boost/describe.hpp>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "crypto-worker/state/conversation.hpp"
#include "crypto-worker/state/records.hpp"
#include "crypto-worker/state/server.hpp"

namespace marvek::crypto_worker::state {

// The identity state document.
struct State {
  std::uint32_t version = 1;
  std::string device_name;
  json::Value recovery;  // read and ignored: the pending recovery key has a file of its own
  std::map<std::string, ServerState> servers;  // at most kMaxServers
  std::map<std::string, Verified> verified;
  std::vector<ByteString> own_devices;
  KeyTransparencySettings witnessing;
  friend bool operator==(const State&, const State&) = default;
};
BOOST_DESCRIBE_STRUCT(State, (),
                      (version, device_name, recovery, servers, verified, own_devices, witnessing))
constexpr auto json_record_options(const State*) {
  return json::record<State>(json::field(&State::recovery).with_default().never_written(),
                             json::field(&State::own_devices).with_default(),
                             json::field(&State::witnessing).with_default())
      .all_required();
}

// The MLS state document's JSON part.
struct MlsState {
  std::uint32_t version = 1;
  // server key → conversation key (hex) → conversation
  std::map<std::string, std::map<std::string, Conversation>> servers;
  friend bool operator==(const MlsState&, const MlsState&) = default;
};
BOOST_DESCRIBE_STRUCT(MlsState, (), (version, servers))
constexpr auto json_record_options(const MlsState*) {
  return json::record<MlsState>().all_required();
}

// One JSON value of the record, white space around it allowed. The errors are the reader's
// descriptions with their positions.
Result<State, JsonError> read_state(std::string_view text);
Result<MlsState, JsonError> read_mls_state(std::string_view text);

// Compact JSON in declared field order, in a buffer that wipes its whole capacity.
Result<SecretBytes, JsonError> write_state(const State& state);
Result<SecretBytes, JsonError> write_mls_state(const MlsState& state);
// The document json::parse_document makes of a compact text as this worker writes it, read
// without the general reader; nothing for any other text, which the general reader then reads.
std::optional<json::Document> read_compact_document(std::string_view text);
// The text json::print writes in its compact style, with the same refusals, in a wiped buffer.
Result<SecretBytes, JsonError> print_compact(const json::Value& value);

// The "mls" plaintext split into its JSON text and its snapshot, or nothing when it is shorter
// than its length prefix says.
struct MlsParts {
  ByteView json;
  ByteView snapshot;
};
std::optional<MlsParts> split_mls_plaintext(ByteView plain);
SecretBytes join_mls_plaintext(ByteView json, ByteView snapshot);

}  // namespace marvek::crypto_worker::state
