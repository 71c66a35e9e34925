/*
 * Checks, encodes and answers signature verification requests, without verifying a signature
 * itself. `check_header` judges the first 13 raw bytes, so a reader can refuse a request before it
 * reads or allocates the rest, and `check_request` then builds the checked value. `encode_request`
 * turns that value back into its wire bytes, and `reply_digest` hashes those, so both rely on the
 * sizes having been checked.
 */
#include "update-verifier/frame.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "crypto/sha2.hpp"

namespace marvek::update_verifier::frame {

std::string FrameError::message() const {
  switch (kind_) {
    case Kind::Io:
      // `io_` is set only by the `io` factory, so it may be read only for this kind.
      return io_->message();
    case Kind::UnexpectedEnd:
      return "the update verification request ended early";
    case Kind::BadMagic:
      return "not an update verification request";
    case Kind::WrongAlgorithm:
      return fmt::format("update verification request for algorithm {} refused", value_);
    case Kind::MessageLength:
      return fmt::format("update message length {} is outside 1 to {}", value_, kMaxMessage);
    case Kind::KeySize:
      return fmt::format("update public key of {} bytes refused", value_);
    case Kind::SignatureSize:
      return fmt::format("update signature of {} bytes refused", value_);
    case Kind::TrailingInput:
      return "bytes follow the update verification request";
  }
  return {};
}

std::string FrameError::debug() const {
  switch (kind_) {
    case Kind::Io:
      return fmt::format("Io({})", io_->debug());
    case Kind::UnexpectedEnd:
      return "UnexpectedEnd";
    case Kind::BadMagic:
      return "BadMagic";
    case Kind::WrongAlgorithm:
      return fmt::format("WrongAlgorithm({})", value_);
    case Kind::MessageLength:
      return fmt::format("MessageLength({})", value_);
    case Kind::KeySize:
      return fmt::format("KeySize({})", value_);
    case Kind::SignatureSize:
      return fmt::format("SignatureSize({})", value_);
    case Kind::TrailingInput:
      return "TrailingInput";
  }
  return {};
}

Result<UpdateVerifierRequest, FrameError> check_request(UpdateAlgorithm algorithm, ByteView key,
                                                        ByteView signature, ByteView message) {
  // Sizes must match exactly: 32 and 64 bytes for Ed25519, 1312 and 2420 for the other algorithm.
  // When several parts are wrong, the key is reported first, then the signature, then the message.
  if (key.size() != key_size(algorithm)) return fail(FrameError::key_size(key.size()));
  if (signature.size() != signature_size(algorithm)) {
    return fail(FrameError::signature_size(signature.size()));
  }
  if (message.empty() || message.size() > kMaxMessage) {
    return fail(FrameError::message_length(message.size()));
  }
  return UpdateVerifierRequest(algorithm, key, signature, message);
}

Result<std::uint32_t, FrameError> check_header(std::span<const std::uint8_t, kHeaderSize> header,
                                               UpdateAlgorithm accepted) {
  if (!std::equal(kRequestMagic.begin(), kRequestMagic.end(), header.begin())) {
    return fail(FrameError::bad_magic());
  }
  // Wire bytes are the enum value plus one, so Ed25519 is 1, MlDsa44 is 2 and a zero byte matches
  // neither.
  if (header[8] != wire_byte(accepted)) return fail(FrameError::wrong_algorithm(header[8]));
  // Most significant byte first: 00 04 05 82 gives 262,144 + 1,280 + 130 = 263,554, the largest
  // length allowed; 00 04 05 83 is refused.
  const std::uint32_t length = std::uint32_t{header[9]} << 24 | std::uint32_t{header[10]} << 16 |
                               std::uint32_t{header[11]} << 8 | std::uint32_t{header[12]};
  if (length == 0 || length > kMaxMessage) return fail(FrameError::message_length(length));
  return length;
}

Bytes encode_request(const UpdateVerifierRequest& request) {
  const ByteView key = request.key(), sig = request.signature(), msg = request.message();
  // Sized in full up front, because the copies below write through an iterator and do not grow the
  // buffer. An Ed25519 request with a 100-byte message takes 13 + 32 + 64 + 100 = 209 bytes.
  Bytes out(kHeaderSize + key.size() + sig.size() + msg.size());
  auto p = std::copy(kRequestMagic.begin(), kRequestMagic.end(), out.begin());
  *p++ = wire_byte(request.algorithm());
  // The cast loses nothing, since a checked message is at most 263,554 bytes long.
  const auto length = static_cast<std::uint32_t>(msg.size());
  for (int shift = 24; shift >= 0; shift -= 8) *p++ = static_cast<std::uint8_t>(length >> shift);
  p = std::copy(key.begin(), key.end(), p);
  p = std::copy(sig.begin(), sig.end(), p);
  std::copy(msg.begin(), msg.end(), p);
  return out;
}

UpdateVerifierReply reply_digest(const UpdateVerifierRequest& request) {
  // Hashing the whole encoding ties the reply to the algorithm, key, signature and message
  // together; a change in one of them changes the digest.
  const Bytes encoded = encode_request(request);
  const crypto::Sha256Digest digest = crypto::sha256({kReplyLabel, encoded});
  UpdateVerifierReply reply;
  std::copy(kReplyMagic.begin(), kReplyMagic.end(), reply.begin());
  reply[8] = wire_byte(request.algorithm());
  // 8 bytes of magic, 1 algorithm byte and 32 of digest fill the 41-byte reply exactly.
  std::copy(digest.begin(), digest.end(), reply.begin() + 9);
  return reply;
}

}  // namespace marvek::update_verifier::frame
