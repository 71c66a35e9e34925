#pragma once

// A witness's cosignatures of a checkpoint: note signature lines under the witness's name and
// key id carrying an 8-byte timestamp and an ML-DSA-44 signature over the "subtree/v1" message.

#include <cstdint>
#include <optional>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "kt/codec/errors.hpp"
#include "kt/witness/checkpoint.hpp"
#include "kt/witness/key.hpp"
#include "kt/witness/note.hpp"

namespace marvek::kt::witness {

inline constexpr std::size_t kCosignatureSize = 2428;

// The message a witness signs for the checkpoint at the given timestamp bytes.
Bytes cosignature_message(std::string_view witness_name, ByteView timestamp,
                          const CheckpointBody& checkpoint);

// The newest timestamp (seconds) among the witness's cosignatures, nothing when it has none;
// InvalidValue ("cosignature.length", "cosignature.name", "cosignature") when any of its lines
// is malformed or does not verify.
Result<std::optional<std::uint64_t>, KtCodecError> newest_cosignature(
    const WitnessKey& witness, const note::SignedNote& signed_note,
    const CheckpointBody& checkpoint);

}  // namespace marvek::kt::witness
