#include "wormhole/transit/records.hpp"

#include <sodium.h>

#include <array>

namespace marvek::wormhole::transit {

namespace {

std::array<std::uint8_t, crypto_secretbox_NONCEBYTES> nonce_of(std::uint64_t n) {
  std::array<std::uint8_t, crypto_secretbox_NONCEBYTES> out{};
  for (std::size_t i = 0; i < 8; ++i)
    out[out.size() - 1 - i] = static_cast<std::uint8_t>(n >> (8 * i));
  return out;
}

}  // namespace

void RecordSealer::seal(ByteView plaintext, Bytes& out) {
  const std::size_t body = kRecordOverhead + plaintext.size();
  const std::size_t at = out.size();
  out.resize(at + 4 + body);
  for (std::size_t i = 0; i < 4; ++i) {
    out[at + i] = static_cast<std::uint8_t>(body >> (8 * (3 - i)));
  }
  const auto nonce = nonce_of(next_++);
  std::copy(nonce.begin(), nonce.end(), out.begin() + static_cast<std::ptrdiff_t>(at + 4));
  crypto_secretbox_easy(out.data() + at + 4 + nonce.size(), plaintext.data(), plaintext.size(),
                        nonce.data(), key_.view().data());
}

Result<Bytes, WormholeError> RecordOpener::open(ByteView body) {
  if (body.size() < kRecordOverhead) return fail(WormholeError::protocol("short transit record"));
  const auto expected = nonce_of(next_);
  if (!std::equal(expected.begin(), expected.end(), body.begin())) {
    return fail(WormholeError::protocol("transit record out of order"));
  }
  Bytes out(body.size() - kRecordOverhead);
  if (crypto_secretbox_open_easy(out.data(), body.data() + expected.size(),
                                 body.size() - expected.size(), expected.data(),
                                 key_.view().data()) != 0) {
    return fail(WormholeError::protocol("transit record does not open"));
  }
  ++next_;
  return out;
}

void RecordSplitter::push(ByteView bytes) {
  if (start_ > 0 && start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

std::size_t RecordSplitter::wanted() const noexcept {
  const std::size_t have = buffer_.size() - start_;
  if (have < 4) return 4 - have;
  std::size_t length = 0;
  for (std::size_t i = 0; i < 4; ++i) length = length << 8 | buffer_[start_ + i];
  if (length > kMaxRecord) return 1;
  return have - 4 >= length ? 1 : length - (have - 4);
}

Result<std::optional<Bytes>, WormholeError> RecordSplitter::next() {
  const std::size_t have = buffer_.size() - start_;
  if (have < 4) return std::optional<Bytes>();
  std::size_t length = 0;
  for (std::size_t i = 0; i < 4; ++i) length = length << 8 | buffer_[start_ + i];
  if (length > kMaxRecord) return fail(WormholeError::protocol("transit record too large"));
  if (length < kRecordOverhead) return fail(WormholeError::protocol("short transit record"));
  if (have - 4 < length) return std::optional<Bytes>();
  const auto begin = buffer_.begin() + static_cast<std::ptrdiff_t>(start_ + 4);
  Bytes body(begin, begin + static_cast<std::ptrdiff_t>(length));
  start_ += 4 + length;
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  } else if (start_ > (1u << 20)) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  return std::optional<Bytes>(std::move(body));
}

}  // namespace marvek::wormhole::transit
