/*
 * Seals and opens length-prefixed secretbox records, and cuts a byte stream back into them. Each
 * record is a 4-byte length, the nonce, the tag and the ciphertext; the nonce is the record's
 * number, so both ends must count alike. The splitter yields bodies without the length, which the
 * opener checks and decrypts where they lie. The `_numbered` methods change no counter, which lets
 * a batch be worked on in parallel.
 */
#include "wormhole/transit/records.hpp"

#include <sodium.h>

#include <array>
#include <cstring>

namespace marvek::wormhole::transit {

namespace {

// The number sits big-endian in the last 8 bytes, the rest staying zero: 258 ends in 01 02.
std::array<std::uint8_t, crypto_secretbox_NONCEBYTES> nonce_of(std::uint64_t n) {
  std::array<std::uint8_t, crypto_secretbox_NONCEBYTES> out{};
  for (std::size_t i = 0; i < 8; ++i)
    out[out.size() - 1 - i] = static_cast<std::uint8_t>(n >> (8 * i));
  return out;
}

static_assert(kRecordOverhead == crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES);

}  // namespace

// Appends to `out`, whose growth may move its storage, so `plaintext` must not point into it.
void RecordSealer::seal(ByteView plaintext, Bytes& out) {
  const std::size_t at = out.size();
  out.resize(at + kRecordHeader + plaintext.size());
  if (!plaintext.empty())
    std::memcpy(out.data() + at + kRecordHeader, plaintext.data(), plaintext.size());
  seal_in_place(std::span<std::uint8_t>(out.data() + at, kRecordHeader + plaintext.size()));
}

void RecordSealer::seal_in_place(std::span<std::uint8_t> record) {
  seal_numbered(record, take_number());
}

// `record` must hold at least `kRecordHeader` bytes, or the sizes below wrap. A number must never
// seal two records under one key, as a repeated nonce breaks the cipher.
void RecordSealer::seal_numbered(std::span<std::uint8_t> record, std::uint64_t number) const {
  const std::size_t body = record.size() - 4;
  const std::size_t plain = record.size() - kRecordHeader;
  // The length is big-endian and leaves out its own 4 bytes: 3 bytes of plaintext give 24 + 16 + 3
  // = 43, written 00 00 00 2b.
  for (std::size_t i = 0; i < 4; ++i) {
    record[i] = static_cast<std::uint8_t>(body >> (8 * (3 - i)));
  }
  const auto nonce = nonce_of(number);
  std::memcpy(record.data() + 4, nonce.data(), nonce.size());
  // The ciphertext lands exactly where the plaintext lies, the tag just before it.
  crypto_secretbox_easy(record.data() + 4 + nonce.size(), record.data() + kRecordHeader, plain,
                        record.data() + 4, key_.view().data());
}

Result<Bytes, WormholeError> RecordOpener::open(ByteView body) {
  Bytes copy(body.begin(), body.end());
  const auto plain = MARVEK_TRY(open_in_place(copy));
  return Bytes(plain.begin(), plain.end());
}

Result<std::span<std::uint8_t>, WormholeError> RecordOpener::open_in_place(
    std::span<std::uint8_t> body) {
  const auto plain = MARVEK_TRY(open_numbered(body, next_));
  // Reached only on success; a record that fails leaves the expected number unchanged.
  ++next_;
  return plain;
}

Result<std::span<std::uint8_t>, WormholeError> RecordOpener::open_numbered(
    std::span<std::uint8_t> body, std::uint64_t number) const {
  if (body.size() < kRecordOverhead) return fail(WormholeError::protocol("short transit record"));
  const auto expected = nonce_of(number);
  // A repeated, missing or reordered record shows here, before any decryption.
  if (std::memcmp(expected.data(), body.data(), expected.size()) != 0) {
    return fail(WormholeError::protocol("transit record out of order"));
  }
  const std::span<std::uint8_t> plain = body.subspan(kRecordOverhead);
  if (crypto_secretbox_open_easy(plain.data(), body.data() + expected.size(),
                                 body.size() - expected.size(), body.data(),
                                 key_.view().data()) != 0) {
    return fail(WormholeError::protocol("transit record does not open"));
  }
  return plain;
}

// May return more room than asked for. Spans handed out earlier are void after this call, since
// the buffer may be reused, shifted or reallocated.
std::span<std::uint8_t> RecordSplitter::prepare(std::size_t at_least) {
  if (start_ == end_) start_ = end_ = 0;
  if (buffer_.size() - end_ < at_least && start_ > 0) {
    // Only the unread tail moves, at most one record in progress.
    std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  if (buffer_.size() - end_ < at_least) buffer_.resize(end_ + at_least);
  return std::span<std::uint8_t>(buffer_.data() + end_, buffer_.size() - end_);
}

void RecordSplitter::push(ByteView bytes) {
  const auto room = prepare(bytes.size());
  if (!bytes.empty()) std::memcpy(room.data(), bytes.data(), bytes.size());
  commit(bytes.size());
}

// How many bytes to read next, never 0. With a length of 100 and 10 body bytes present it gives
// 90; a whole or oversized record gives 1.
std::size_t RecordSplitter::wanted() const noexcept {
  const std::size_t have = end_ - start_;
  if (have < 4) return 4 - have;
  std::size_t length = 0;
  for (std::size_t i = 0; i < 4; ++i) length = length << 8 | buffer_[start_ + i];
  if (length > kMaxRecord) return 1;
  return have - 4 >= length ? 1 : length - (have - 4);
}

// An empty optional means more bytes are needed. Bad lengths fail before the body has arrived, and
// `start_` stays put, so asking again fails again.
Result<std::optional<std::span<std::uint8_t>>, WormholeError> RecordSplitter::next_in_place() {
  const std::size_t have = end_ - start_;
  if (have < 4) return std::optional<std::span<std::uint8_t>>();
  std::size_t length = 0;
  for (std::size_t i = 0; i < 4; ++i) length = length << 8 | buffer_[start_ + i];
  if (length > kMaxRecord) return fail(WormholeError::protocol("transit record too large"));
  if (length < kRecordOverhead) return fail(WormholeError::protocol("short transit record"));
  if (have - 4 < length) return std::optional<std::span<std::uint8_t>>();
  const std::span<std::uint8_t> body(buffer_.data() + start_ + 4, length);
  start_ += 4 + length;
  return std::optional<std::span<std::uint8_t>>(body);
}

Result<std::optional<Bytes>, WormholeError> RecordSplitter::next() {
  const auto body = MARVEK_TRY(next_in_place());
  if (!body) return std::optional<Bytes>();
  return std::optional<Bytes>(Bytes(body->begin(), body->end()));
}

}  // namespace marvek::wormhole::transit
