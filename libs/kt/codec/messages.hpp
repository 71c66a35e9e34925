#pragma once

// The log descriptor (type 1), the signed head (type 2), the head envelope (type 6), the head
// evidence (type 7, encoded only), the log id and the witnessed checkpoint (type 9). Decoders check
// the maximum length first and refuse bytes after the last field; none admits a second encoding of
// one record.

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "kt/codec/errors.hpp"
#include "kt/codec/reader.hpp"
#include "kt/codec/types.hpp"

namespace marvek::kt::codec {

inline constexpr std::size_t kHeadBodySize = 82;

Result<SignedHead, KtCodecError> decode_signed_head(ByteView input);
// One complete signed head (its version and type bytes included) at the reader's position.
Result<SignedHead, KtCodecError> read_signed_head(Reader& reader);
// Appends the 82-byte head body: 01 02, log id, epoch, root, issued_at_ms.
void encode_head_body(const SignedHead& head, Bytes& out);
Bytes encode_signed_head(const SignedHead& head);

Result<SignedHead, KtCodecError> decode_head_envelope(ByteView input);
Bytes encode_head_envelope(const SignedHead& head);

Result<LogDescriptor, KtCodecError> decode_log_descriptor(ByteView input);
Bytes encode_log_descriptor(const LogDescriptor& descriptor);
// SHA-256 over "marvek-kt/v1 log id", a zero byte and the canonical descriptor.
LogId log_id(const LogDescriptor& descriptor);

Bytes encode_head_evidence(const HeadEvidence& evidence);

inline constexpr std::size_t kMaxInclusionHashes = 48;

Result<WitnessedCheckpoint, KtCodecError> decode_witnessed_checkpoint(ByteView input);

}  // namespace marvek::kt::codec
