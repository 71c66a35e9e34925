/*
 * Translates between the key-transparency records and their canonical bytes. Decoders check the
 * total length, then run a Reader over the fields in wire order and finish by refusing leftover
 * bytes; encoders append the same fields in the same order to a byte vector. The signed head is
 * the shared building block: the envelope and the evidence embed it complete with its own version
 * and type bytes. Decoding checks structure and the descriptor's keys, but it does not verify a
 * head's signature. The log id is a hash over the encoded descriptor, so a change to that encoding
 * changes every log's id.
 */
#include "kt/codec/messages.hpp"

#include <algorithm>

#include "crypto/ed25519.hpp"
#include "crypto/sha2.hpp"
#include "crypto/vrf/ecvrf.hpp"

namespace marvek::kt::codec {
namespace {

// The encoder writes these two values and the decoder accepts no others, which is why the decoded
// descriptor need not store them.
constexpr std::uint8_t kSuite = 1;
constexpr std::uint8_t kSignatureScheme = 1;
// An upper bound for the length prefix, not the key size. A 40-byte key passes this limit and is
// then refused as an invalid value, while 65 bytes fail as field_too_long.
constexpr std::size_t kMaxSigningKey = 64;
constexpr std::size_t kMaxSuiteParams = 256;

// Most significant byte first: 7 becomes seven zero bytes and then 07.
void put_u64(Bytes& out, std::uint64_t value) {
  for (int shift = 56; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

// Keeps the low 16 bits, so a length passed here must not exceed 65535; 64 is written as 00 40.
void put_u16(Bytes& out, std::size_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

void put(Bytes& out, ByteView bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

void append_signed_head(const SignedHead& head, Bytes& out) {
  encode_head_body(head, out);
  put_u16(out, head.signature.size());
  put(out, head.signature);
}

}  // namespace

// Leaves the reader just after the head and does not call finish(), so that a head can sit inside
// a larger message. The caller checks the total length beforehand and the leftover bytes
// afterwards.
Result<SignedHead, KtCodecError> read_signed_head(Reader& reader) {
  MARVEK_TRY_VOID(reader.header(MessageType::SignedHead));
  SignedHead head;
  head.log_id.bytes = MARVEK_TRY(reader.array<32>("head.log_id"));
  head.epoch = MARVEK_TRY(reader.u64("head.epoch"));
  // The limit itself, 2^48, is still accepted.
  if (head.epoch > kMaxEpoch) return fail(KtCodecError::invalid_value("head.epoch"));
  head.root = MARVEK_TRY(reader.array<32>("head.root"));
  head.issued_at_ms = MARVEK_TRY(reader.u64("head.issued_at_ms"));
  const ByteView signature = MARVEK_TRY(reader.bytes_u16("head.signature", kMaxHeadSignature));
  // The view points into the caller's input, so the bytes are copied for the head to outlive it.
  // An empty signature is accepted at this stage.
  head.signature.assign(signature.begin(), signature.end());
  return head;
}

Result<SignedHead, KtCodecError> decode_signed_head(ByteView input) {
  // The maximum of 148 is the 82-byte body, two length bytes and a 64-byte signature.
  MARVEK_TRY_VOID(check_length(input, kMaxSignedHead));
  Reader reader(input);
  SignedHead head = MARVEK_TRY(read_signed_head(reader));
  MARVEK_TRY_VOID(reader.finish());
  return head;
}

void encode_head_body(const SignedHead& head, Bytes& out) {
  out.push_back(kFormatVersion);
  out.push_back(static_cast<std::uint8_t>(MessageType::SignedHead));
  put(out, head.log_id.bytes);
  put_u64(out, head.epoch);
  put(out, head.root);
  put_u64(out, head.issued_at_ms);
}

Bytes encode_signed_head(const SignedHead& head) {
  Bytes out;
  out.reserve(kHeadBodySize + 2 + head.signature.size());
  append_signed_head(head, out);
  return out;
}

Result<SignedHead, KtCodecError> decode_head_envelope(ByteView input) {
  MARVEK_TRY_VOID(check_length(input, kMaxHeadEnvelope));
  Reader reader(input);
  // Two headers follow each other: 01 06 for the envelope, then 01 02, which read_signed_head
  // checks itself.
  MARVEK_TRY_VOID(reader.header(MessageType::HeadEnvelope));
  SignedHead head = MARVEK_TRY(read_signed_head(reader));
  MARVEK_TRY_VOID(reader.finish());
  return head;
}

Bytes encode_head_envelope(const SignedHead& head) {
  Bytes out{kFormatVersion, static_cast<std::uint8_t>(MessageType::HeadEnvelope)};
  append_signed_head(head, out);
  return out;
}

Result<LogDescriptor, KtCodecError> decode_log_descriptor(ByteView input) {
  MARVEK_TRY_VOID(check_length(input, kMaxLogDescriptor));
  Reader reader(input);
  MARVEK_TRY_VOID(reader.header(MessageType::LogDescriptor));
  if (MARVEK_TRY(reader.u8("suite")) != kSuite) {
    return fail(KtCodecError::invalid_value("suite"));
  }
  if (MARVEK_TRY(reader.u8("signature_scheme")) != kSignatureScheme) {
    return fail(KtCodecError::invalid_value("signature_scheme"));
  }
  const ByteView key = MARVEK_TRY(reader.bytes_u8("signing_key", kMaxSigningKey));
  LogDescriptor descriptor;
  // Must come before the copy, which writes as many bytes as the key has into a fixed 32-byte
  // array.
  if (key.size() != crypto::ed25519::kPublicKeySize) {
    return fail(KtCodecError::invalid_value("signing_key"));
  }
  std::copy(key.begin(), key.end(), descriptor.signing_key.begin());
  // The strict verifier's key check: a point of the prime-order subgroup, not of small order.
  if (!crypto::ed25519::is_valid_public_key(descriptor.signing_key)) {
    return fail(KtCodecError::invalid_value("signing_key"));
  }
  const ByteView params = MARVEK_TRY(reader.bytes_u16("suite_params", kMaxSuiteParams));
  // Runs before the VRF key check, so 31 parameter bytes followed by one stray byte give
  // trailing_bytes(1), not an invalid suite_params.
  MARVEK_TRY_VOID(reader.finish());
  if (!crypto::vrf::is_valid_public_key(params)) {
    return fail(KtCodecError::invalid_value("suite_params"));
  }
  descriptor.suite_params.assign(params.begin(), params.end());
  return descriptor;
}

Bytes encode_log_descriptor(const LogDescriptor& descriptor) {
  Bytes out{kFormatVersion, static_cast<std::uint8_t>(MessageType::LogDescriptor), kSuite,
            kSignatureScheme, static_cast<std::uint8_t>(descriptor.signing_key.size())};
  put(out, descriptor.signing_key);
  put_u16(out, descriptor.suite_params.size());
  put(out, descriptor.suite_params);
  return out;
}

LogId log_id(const LogDescriptor& descriptor) {
  // The 19-character label and its terminating zero byte.
  static constexpr std::uint8_t kLabel[20] = {'m', 'a', 'r', 'v', 'e', 'k', '-', 'k', 't', '/',
                                              'v', '1', ' ', 'l', 'o', 'g', ' ', 'i', 'd', 0};
  // Hashes a fresh encoding instead of received bytes. As the decoder admits only one encoding of
  // a descriptor, both give the same id.
  const Bytes encoded = encode_log_descriptor(descriptor);
  return LogId{crypto::sha256({ByteView(kLabel), encoded})};
}

Bytes encode_head_evidence(const HeadEvidence& evidence) {
  Bytes out{kFormatVersion, static_cast<std::uint8_t>(MessageType::HeadEvidence),
            static_cast<std::uint8_t>(evidence.kind)};
  // Room for the largest case: three leading bytes and two heads of 148 bytes, 299 in all.
  out.reserve(kMaxHeadEvidence);
  append_signed_head(evidence.first, out);
  append_signed_head(evidence.second, out);
  return out;
}

Result<WitnessedCheckpoint, KtCodecError> decode_witnessed_checkpoint(ByteView input) {
  MARVEK_TRY_VOID(check_length(input, kMaxWitnessedCheckpoint));
  Reader reader(input);
  MARVEK_TRY_VOID(reader.header(MessageType::WitnessedCheckpoint));
  WitnessedCheckpoint out;
  // 0xFFFF is the largest value a 16-bit length can hold, so this limit never refuses anything;
  // the note is bounded by the message length and by what is left to read.
  const ByteView note = MARVEK_TRY(reader.bytes_u16("witnessed.checkpoint", 0xFFFF));
  out.note.assign(note.begin(), note.end());
  // count_u8 has already made sure that count times 32 bytes remain, so the reservation is at most
  // 48 hashes and the reads in the loop cannot run short. A count of zero is valid and leaves the
  // list empty.
  const std::size_t count =
      MARVEK_TRY(reader.count_u8("witnessed.inclusion", kMaxInclusionHashes, sizeof(Hash)));
  out.hashes.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    out.hashes.push_back(MARVEK_TRY(reader.array<32>("witnessed.hash")));
  }
  MARVEK_TRY_VOID(reader.finish());
  return out;
}

}  // namespace marvek::kt::codec
