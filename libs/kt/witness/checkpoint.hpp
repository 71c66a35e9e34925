#pragma once

// Witnessed checkpoints: the log's checkpoint note of its tree of heads, cosigned by witnesses,
// with an RFC 9162 inclusion proof of the server's head, judged under the user's witness rule.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "kt/codec/errors.hpp"
#include "kt/codec/types.hpp"
#include "kt/witness/key.hpp"

namespace marvek::kt::witness {

inline constexpr std::size_t kMaxInclusionProof = 64;

// The text of a checkpoint note.
struct CheckpointBody {
  std::string origin;
  std::uint64_t size = 0;  // epochs in the tree
  Hash root{};

  friend bool operator==(const CheckpointBody&, const CheckpointBody&) = default;
};

struct WitnessPolicy {
  std::vector<WitnessKey> keys;
  std::uint64_t required = 0;  // fresh cosignatures required; 0 for none
  std::uint64_t max_age_ms = 0;
  std::uint64_t clock_allowance_ms = 3'600'000;
};

struct CheckpointOutcome {
  bool pending = false;  // the checkpoint does not reach the head yet
  std::uint64_t size = 0;
  std::uint64_t witnessed_at_ms = 0;  // vouched for by the required witnesses; 0 when none

  friend bool operator==(const CheckpointOutcome&, const CheckpointOutcome&) = default;
};

// The server name with ASCII letters lower-cased, then "/marvek-kt/v1"; nothing when the name
// is empty or the result is not a key name.
std::optional<std::string> checkpoint_origin(std::string_view server_name);

Result<CheckpointBody, KtCodecError> parse_checkpoint(std::string_view text);

// The RFC 9162 leaf hash of a head's 74-byte leaf (01 08, log id, epoch, root).
Hash head_leaf_hash(const LogId& log_id, std::uint64_t epoch, const Hash& root);
// RFC 9162 inclusion of the leaf at `index` in a tree of `size` leaves with `root`.
bool verify_inclusion(std::uint64_t index, std::uint64_t size, const Hash& leaf_hash,
                      std::span<const Hash> hashes, const Hash& root);

Result<CheckpointOutcome, KtError> verify_witnessed_checkpoint(
    const LogDescriptor& descriptor, std::string_view origin, const SignedHead& head,
    const WitnessedCheckpoint& witnessed, const WitnessPolicy& policy, std::uint64_t now_ms);

}  // namespace marvek::kt::witness
