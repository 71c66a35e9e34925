#pragma once

// The update verifier's request and reply. A request carries the algorithm, the public key, the
// signature and the message; the reply binds the verdict to exactly that request through a
// SHA-256 digest that the caller recomputes over the bytes it sent.
//
// Request: "MRVUVR2\0", algorithm byte, message length (u32 big-endian, 1 to 263,554), key,
// signature, message, and then the end of input. Reply: "MRVUVP2\0", algorithm byte, digest.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/bytes.hpp"
#include "base/io_error.hpp"
#include "base/result.hpp"

namespace marvek::update_verifier::frame {

enum class UpdateAlgorithm : std::uint8_t { Ed25519, MlDsa44 };

inline constexpr std::uint8_t wire_byte(UpdateAlgorithm a) {
  return static_cast<std::uint8_t>(a) + 1;
}
inline constexpr std::size_t key_size(UpdateAlgorithm a) {
  return a == UpdateAlgorithm::Ed25519 ? 32 : 1312;
}
inline constexpr std::size_t signature_size(UpdateAlgorithm a) {
  return a == UpdateAlgorithm::Ed25519 ? 64 : 2420;
}

inline constexpr std::array<std::uint8_t, 8> kRequestMagic = {'M', 'R', 'V', 'U', 'V', 'R', '2', 0};
inline constexpr std::array<std::uint8_t, 8> kReplyMagic = {'M', 'R', 'V', 'U', 'V', 'P', '2', 0};
// "marvek.update.verifier.reply.v2" and a zero byte: the first 32 bytes hashed for a reply.
inline constexpr std::array<std::uint8_t, 32> kReplyLabel = {
    'm', 'a', 'r', 'v', 'e', 'k', '.', 'u', 'p', 'd', 'a', 't', 'e', '.', 'v', 'e',
    'r', 'i', 'f', 'i', 'e', 'r', '.', 'r', 'e', 'p', 'l', 'y', '.', 'v', '2', 0};
inline constexpr std::size_t kHeaderSize = 13;
inline constexpr std::size_t kReplySize = 41;
inline constexpr std::uint32_t kMaxMessage = 263'554;

using UpdateVerifierReply = std::array<std::uint8_t, kReplySize>;

class FrameError {
 public:
  enum class Kind : std::uint8_t {
    Io,              // reading failed
    UnexpectedEnd,   // the input ended inside the request
    BadMagic,        // the first 8 bytes are not the request magic
    WrongAlgorithm,  // an algorithm byte this build does not accept
    MessageLength,   // a message length outside 1 to 263,554
    KeySize,
    SignatureSize,
    TrailingInput,  // bytes after the message
  };

  static FrameError io(IoError error) {
    FrameError e(Kind::Io);
    e.io_ = std::move(error);
    return e;
  }
  static FrameError unexpected_end() { return FrameError(Kind::UnexpectedEnd); }
  static FrameError bad_magic() { return FrameError(Kind::BadMagic); }
  static FrameError wrong_algorithm(std::uint8_t byte) {
    FrameError e(Kind::WrongAlgorithm);
    e.value_ = byte;
    return e;
  }
  static FrameError message_length(std::uint64_t length) {
    FrameError e(Kind::MessageLength);
    e.value_ = length;
    return e;
  }
  static FrameError key_size(std::size_t size) {
    FrameError e(Kind::KeySize);
    e.value_ = size;
    return e;
  }
  static FrameError signature_size(std::size_t size) {
    FrameError e(Kind::SignatureSize);
    e.value_ = size;
    return e;
  }
  static FrameError trailing_input() { return FrameError(Kind::TrailingInput); }

  Kind kind() const noexcept { return kind_; }
  // The algorithm byte, message length or size that was refused.
  std::uint64_t value() const noexcept { return value_; }
  const IoError& io_error() const { return *io_; }

  std::string message() const;
  std::string debug() const;

  friend bool operator==(const FrameError&, const FrameError&) = default;

 private:
  explicit FrameError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::uint64_t value_ = 0;
  std::optional<IoError> io_;
};

// A request that passed every check: key and signature of the algorithm's sizes, a message of
// 1 to 263,554 bytes. Only check_request builds one.
class UpdateVerifierRequest {
 public:
  UpdateAlgorithm algorithm() const noexcept { return algorithm_; }
  ByteView key() const noexcept { return key_; }
  ByteView signature() const noexcept { return signature_; }
  ByteView message() const noexcept { return message_; }

 private:
  friend Result<UpdateVerifierRequest, FrameError> check_request(UpdateAlgorithm, ByteView,
                                                                 ByteView, ByteView);
  UpdateVerifierRequest(UpdateAlgorithm algorithm, ByteView key, ByteView signature,
                        ByteView message)
      : algorithm_(algorithm),
        key_(key.begin(), key.end()),
        signature_(signature.begin(), signature.end()),
        message_(message.begin(), message.end()) {}

  UpdateAlgorithm algorithm_;
  Bytes key_;
  Bytes signature_;
  Bytes message_;
};

Result<UpdateVerifierRequest, FrameError> check_request(UpdateAlgorithm algorithm, ByteView key,
                                                        ByteView signature, ByteView message);

// The request's one valid encoding: 13 + key + signature + message bytes.
Bytes encode_request(const UpdateVerifierRequest& request);

// Reply magic, algorithm byte, SHA-256(label || encode_request(request)).
UpdateVerifierReply reply_digest(const UpdateVerifierRequest& request);

// The header checks alone, on the first 13 bytes; the message length when they pass.
Result<std::uint32_t, FrameError> check_header(std::span<const std::uint8_t, kHeaderSize> header,
                                               UpdateAlgorithm accepted);

namespace detail {

template <class Source>
Result<void, FrameError> read_exact(Source& source, std::span<std::uint8_t> out) {
  while (!out.empty()) {
    auto n = source.read_some(out);
    if (!n) return fail(FrameError::io(std::move(n).error()));
    if (*n == 0) return fail(FrameError::unexpected_end());
    out = out.subspan(*n);
  }
  return {};
}

}  // namespace detail

// Reads one request for a build that accepts only `accepted`. A bad header is refused before
// anything after it is read; otherwise the reader waits for the end of input, so that a request
// with trailing bytes is refused. `Source` has `Result<size_t, IoError> read_some(span)`, 0 at
// the end of input.
template <class Source>
Result<UpdateVerifierRequest, FrameError> read_request(Source& source, UpdateAlgorithm accepted) {
  std::array<std::uint8_t, kHeaderSize> header;
  MARVEK_TRY_VOID(detail::read_exact(source, header));
  const std::uint32_t length = MARVEK_TRY(check_header(header, accepted));

  Bytes key(key_size(accepted));
  Bytes signature(signature_size(accepted));
  Bytes message(length);
  MARVEK_TRY_VOID(detail::read_exact(source, key));
  MARVEK_TRY_VOID(detail::read_exact(source, signature));
  MARVEK_TRY_VOID(detail::read_exact(source, message));

  std::uint8_t extra;
  auto n = source.read_some(std::span(&extra, 1));
  if (!n) return fail(FrameError::io(std::move(n).error()));
  if (*n != 0) return fail(FrameError::trailing_input());

  return check_request(accepted, key, signature, message);
}

}  // namespace marvek::update_verifier::frame
