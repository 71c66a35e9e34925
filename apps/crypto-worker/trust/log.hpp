#pragma once

// A server's log as the trust code sees it (its descriptor and verified heads), the
// key-transparency calls that check what a server sends against it, and the steps the server
// requests share: loading the view, storing its heads, recording a failure and judging the
// witnesses' freshness. The calls sit behind `KtCalls` so that the requests can be checked
// against a table of answers where no real log is at hand.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "crypto-worker/state/state.hpp"
#include "ipc/records/crypto_reply.hpp"
#include "kt/akd/history.hpp"
#include "kt/akd/lookup.hpp"
#include "kt/codec/errors.hpp"
#include "kt/codec/types.hpp"
#include "kt/values/committed_record.hpp"
#include "kt/witness/key.hpp"

namespace marvek::crypto_worker::trust {

inline constexpr std::string_view kDescriptorPrefix = "the server's log descriptor: ";
inline constexpr std::uint64_t kWitnessWaitMs = 600'000;
inline constexpr std::string_view kWitnessWaiting =
    "the server's newest key-log entries have waited more than ten minutes for the witnesses";

struct LogView {
  kt::LogDescriptor descriptor;
  std::map<std::uint64_t, kt::SignedHead> heads;  // verified, by epoch
};

// Where a verified head stands among the view's heads.
enum class HeadPlace : std::uint8_t { Known, ToAdd, Newer };

// What a witnessed checkpoint that checked out says of the head: its witnesses cover it, or it
// still waits for them (the epochs are the checkpoint's and the head's). Either way the head
// counts as witnessed; whether it joins the heads or waits for an audit is decided by its epoch.
struct CheckpointAccepted {};
struct CheckpointAudit {
  std::uint64_t from_epoch = 0;
  std::uint64_t to_epoch = 0;
};
using CheckpointStep = std::variant<CheckpointAccepted, CheckpointAudit>;

// A head that checked out joined the view, or waits in the server's target for an audit from
// the newest stored epoch to its own.
struct HeadAccepted {};
struct TargetStored {
  std::uint64_t from_epoch = 0;
  std::uint64_t to_epoch = 0;
};
using HeadApplied = std::variant<HeadAccepted, TargetStored>;

// An unwitnessed head may be this old, or this far ahead of the worker's clock.
inline constexpr std::uint64_t kMaxHeadAgeMs = 90'000'000;
inline constexpr std::uint64_t kMaxHeadAheadMs = 3'600'000;
inline constexpr std::string_view kNoWitnessOffer =
    "this server does not offer witnessed key transparency (kt-witness/1)";
inline constexpr std::string_view kNoWitnessCheckpoint =
    "the server sent no witnessed checkpoint for the address you use";

// The witness choices of the settings as checkpoint verification applies them.
struct WitnessPolicy {
  std::vector<kt::witness::WitnessKey> keys;
  std::uint64_t required = 0;
  std::uint64_t max_age_ms = 0;
  std::uint64_t clock_allowance_ms = 3'600'000;
};

inline constexpr std::size_t kMaxGossipBytes = 1024;

// A passed-on head agrees with the known heads, or lies beyond them; the audit then starts at
// the newest known epoch, when there is one.
struct GossipConsistent {};
struct GossipNewer {
  std::optional<std::uint64_t> from_epoch;
};
using GossipPlace = std::variant<GossipConsistent, GossipNewer>;

class KtCalls {
 public:
  virtual ~KtCalls() = default;
  virtual Result<kt::LogDescriptor, kt::KtError> decode_log_descriptor(ByteView bytes) const = 0;
  virtual Result<kt::SignedHead, kt::KtError> decode_signed_head(ByteView bytes) const = 0;
  virtual Bytes encode_signed_head(const kt::SignedHead& head) const = 0;
  virtual Result<kt::SignedHead, kt::KtError> verify_signed_head(
      const kt::LogDescriptor& descriptor, const kt::SignedHead& head) const = 0;
  virtual Result<HeadPlace, kt::KtError> classify_head(const LogView& view,
                                                       const kt::SignedHead& head) const = 0;
  // Decodes the audit proof and checks that the log grew append-only from `newest` to `head`.
  virtual Result<void, kt::KtError> verify_audit(const LogView& view, const kt::SignedHead& newest,
                                                 const kt::SignedHead& head,
                                                 ByteView proof) const = 0;
  // On error the view is unchanged.
  virtual Result<void, kt::KtError> insert_head(LogView& view, kt::SignedHead head) const = 0;
  // A head that another party passed on, at most kMaxGossipBytes.
  virtual Result<kt::SignedHead, kt::KtError> decode_gossip(ByteView bytes) const = 0;
  // The signature, then the head's place among the view's heads.
  virtual Result<GossipPlace, kt::KtError> check_gossip(const LogView& view,
                                                        const kt::SignedHead& head) const = 0;
  // Checks the optional witnessed checkpoint of a verified head under the worker's settings.
  virtual Result<CheckpointStep, kt::KtError> check_witnessed_checkpoint(
      const state::CryptoWorker& worker, std::string_view server_key, const LogView& view,
      const kt::SignedHead& head, const std::optional<Bytes>& checkpoint) const = 0;
  // Decodes a label history proof and checks it for `label` under the view's descriptor; the
  // proof's head is verified, but not yet related to the view's heads.
  virtual Result<kt::VerifiedHistory, kt::KtError> verify_history(const LogView& view,
                                                                  const kt::DirectoryLabel& label,
                                                                  ByteView proof) const = 0;
  // The same for a lookup proof (at most kt::kMaxLookupProof bytes of proof).
  virtual Result<kt::VerifiedLookup, kt::KtError> verify_lookup(const LogView& view,
                                                                const kt::DirectoryLabel& label,
                                                                ByteView proof) const = 0;
  // The identity records a value commits to, for this log and account.
  virtual Result<kt::values::VerifiedRecord, kt::KtError> verify_committed_record(
      const LogView& view, const kt::values::DirectoryValue& value,
      const kt::values::CommittedRecord& record, const identity::AccountId& account) const = 0;
};

// The calls of the key-transparency library.
const KtCalls& library_kt_calls();

// The stored descriptor and every stored head that decodes and verifies; reads only.
Result<LogView, std::string> load_log_view(const KtCalls& kt, const state::State& state,
                                           std::string_view server_key);
// Replaces the server's heads with the view's, re-encoded in epoch order.
Result<void, std::string> store_heads(const KtCalls& kt, state::State& state,
                                      std::string_view server_key, const LogView& view);

// The kinds that prove the server contradicted itself.
bool is_misbehaviour(const kt::KtError& error);

// Sets the server's misbehaviour to the failure's text and keeps the head evidence of the first
// two misbehaviour kinds while fewer than 16 entries exist; a missing server changes nothing.
std::string record_misbehaviour(state::State& state, std::string_view server_key,
                                const kt::KtError& error);

// A misbehaviour is recorded and saved; any other failure changes nothing.
Result<ipc::records::crypto::ServerCheck, std::string> record_verification_failure(
    state::CryptoWorker& worker, std::string_view server_key, const kt::KtError& error);

// A verified head with the request's witnessed checkpoint: the server's witness record follows
// the checkpoint, an unwitnessed head must be fresh, a head below the newest stored one is a
// rollback, a newer one waits in `target` (saved at once) unless it contradicts the head already
// waiting there or lies below it, and any other joins the view.
Result<HeadApplied, kt::KtError> apply_witnessed_checkpoint(
    state::CryptoWorker& worker, const KtCalls& kt, std::string_view server_key, LogView& view,
    const kt::SignedHead& head, const std::optional<Bytes>& checkpoint);

WitnessPolicy build_witness_policy(const state::KeyTransparencySettings& settings);

ipc::records::crypto::WitnessStatus check_witness_freshness(const state::CryptoWorker& worker,
                                                            std::string_view server_key);

// The identity state document, written before a reply; the error is the save's text.
Result<void, std::string> save_state(state::CryptoWorker& worker);

}  // namespace marvek::crypto_worker::trust
