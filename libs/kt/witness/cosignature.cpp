/*
 * Builds the byte string a witness signs and checks a note's signature lines against it. Lines are
 * picked by name and recomputed key id; their first eight bytes enter the message as the timestamp
 * and the rest is verified as the signature. One picked line that fails makes the whole call fail.
 */
#include "kt/witness/cosignature.hpp"

#include <algorithm>

#include "crypto/ml_dsa.hpp"

namespace marvek::kt::witness {
namespace {

// Most significant byte first: 10 becomes seven zero bytes and then 0x0A.
void put_u64(Bytes& out, std::uint64_t value) {
  for (int shift = 56; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

}  // namespace

Bytes cosignature_message(std::string_view witness_name, ByteView timestamp,
                          const CheckpointBody& checkpoint) {
  // The explicit length 12 keeps the trailing NUL, which a view of the bare literal would drop.
  static constexpr std::string_view kLabel{"subtree/v1\n\0", 12};
  Bytes out(kLabel.begin(), kLabel.end());
  out.push_back(static_cast<std::uint8_t>(witness_name.size()));
  out.insert(out.end(), witness_name.begin(), witness_name.end());
  out.insert(out.end(), timestamp.begin(), timestamp.end());
  out.push_back(static_cast<std::uint8_t>(checkpoint.origin.size()));
  out.insert(out.end(), checkpoint.origin.begin(), checkpoint.origin.end());
  put_u64(out, 0);
  put_u64(out, checkpoint.size);
  out.insert(out.end(), checkpoint.root.begin(), checkpoint.root.end());
  return out;
}

Result<std::optional<std::uint64_t>, KtCodecError> newest_cosignature(
    const WitnessKey& witness, const note::SignedNote& signed_note,
    const CheckpointBody& checkpoint) {
  const note::KeyId id = note::key_id(witness.name, note::kTypeMlDsa44, witness.key);
  std::optional<std::uint64_t> newest;
  for (const note::NoteSignature& line : signed_note.signatures) {
    if (line.name != witness.name || line.key_id != id) continue;
    // Has to come before the split below into 8 timestamp bytes and 2420 signature bytes.
    if (line.signature.size() != kCosignatureSize) {
      return fail(KtCodecError::invalid_value("cosignature.length"));
    }
    // The message stores each name's length in one byte, so the 255-byte limit must hold before it
    // is built.
    if (!note::is_valid_name(witness.name) || !note::is_valid_name(checkpoint.origin)) {
      return fail(KtCodecError::invalid_value("cosignature.name"));
    }
    const ByteView stamp = ByteView(line.signature).first(8);
    const Bytes message = cosignature_message(witness.name, stamp, checkpoint);
    if (!crypto::mldsa::verify(crypto::mldsa::kMlDsa44, witness.key, message, {},
                               ByteView(line.signature).subspan(8))) {
      return fail(KtCodecError::invalid_value("cosignature"));
    }
    std::uint64_t seconds = 0;
    for (const std::uint8_t b : stamp) seconds = seconds << 8 | b;
    // A timestamp of 0 still yields a value, distinct from the empty result when no line matched.
    newest = std::max(newest.value_or(0), seconds);
  }
  return newest;
}

}  // namespace marvek::kt::witness
