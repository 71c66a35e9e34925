#include "session/udp/voice_crypt.hpp"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <bit>
#include <cstring>
#include <limits>

namespace marvek::session::udp {

namespace {

constexpr std::size_t kBlock = 16;
// Blocks handed to OpenSSL in one call. A batch of this size covers every ordinary voice packet
// in one pass and keeps the scratch space on the stack small.
constexpr std::size_t kBatchBlocks = 16;

// A block as two 64-bit words in memory order; only double_block reads it as a number.
struct Block {
  std::uint64_t w[2];
};

Block load(const std::uint8_t* p) noexcept {
  Block b;
  std::memcpy(b.w, p, kBlock);
  return b;
}

void store(const Block& b, std::uint8_t* p) noexcept { std::memcpy(p, b.w, kBlock); }

// The final piece may be empty, and an empty span may have no data pointer.
void copy_bytes(std::uint8_t* to, const std::uint8_t* from, std::size_t n) noexcept {
  if (n != 0) std::memcpy(to, from, n);
}

Block operator^(const Block& a, const Block& b) noexcept {
  return {{a.w[0] ^ b.w[0], a.w[1] ^ b.w[1]}};
}

Block& operator^=(Block& a, const Block& b) noexcept {
  a.w[0] ^= b.w[0];
  a.w[1] ^= b.w[1];
  return a;
}

std::uint64_t big_endian(std::uint64_t v) noexcept {
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(v);
  return v;
}

// Multiplication by x in GF(2^128), the block read as a big-endian number.
Block double_block(const Block& b) noexcept {
  const std::uint64_t hi = big_endian(b.w[0]);
  const std::uint64_t lo = big_endian(b.w[1]);
  const std::uint64_t carry = hi >> 63;
  return {{big_endian((hi << 1) | (lo >> 63)), big_endian((lo << 1) ^ (carry * 0x87))}};
}

Block triple_block(const Block& b) noexcept { return double_block(b) ^ b; }

// The block of 15 zero bytes followed by the bit length of the final piece.
Block length_block(std::size_t r) noexcept {
  std::uint8_t bytes[kBlock] = {};
  bytes[15] = static_cast<std::uint8_t>(r * 8);
  return load(bytes);
}

void increment(CryptNonce& n) noexcept {
  for (auto& byte : n)
    if (++byte != 0) break;
}

// Carry into bytes 1 to 15 (byte 0 has been set by the caller).
void carry_up(CryptNonce& n) noexcept {
  for (std::size_t i = 1; i < n.size(); ++i)
    if (++n[i] != 0) break;
}

void borrow_up(CryptNonce& n) noexcept {
  for (std::size_t i = 1; i < n.size(); ++i)
    if (n[i]-- != 0) break;
}

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) noexcept {
  const std::uint32_t sum = a + b;
  return sum < a ? std::numeric_limits<std::uint32_t>::max() : sum;
}

// AES over whole blocks, in place allowed. ECB on a fetched cipher goes straight to the
// provider (AES-NI when the processor has it, a constant-time fallback otherwise).
bool aes(EVP_CIPHER_CTX* ctx, std::uint8_t* out, const std::uint8_t* in,
         std::size_t blocks) noexcept {
  const auto bytes = static_cast<unsigned int>(blocks * kBlock);
  return EVP_Cipher(ctx, out, in, bytes) == static_cast<int>(bytes);
}

bool aes_block(EVP_CIPHER_CTX* ctx, Block& b) noexcept {
  std::uint8_t bytes[kBlock];
  store(b, bytes);
  if (!aes(ctx, bytes, bytes, 1)) return false;
  b = load(bytes);
  return true;
}

// Fetched once per process; OpenSSL picks the AES implementation for this processor then.
const EVP_CIPHER* aes_128_ecb() {
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr);
  return cipher;
}

// The number of 16-byte blocks processed before the final piece, and that piece's length: a
// plaintext whose length is a multiple of 16 ends in a full final piece, an empty one in r = 0.
struct Split {
  std::size_t full;
  std::size_t r;
};

Split split(std::size_t length) noexcept {
  if (length == 0) return {0, 0};
  const std::size_t full = (length - 1) / kBlock;
  return {full, length - full * kBlock};
}

// Bytes 0 to 14 all zero, and the lowest bit of byte 0, in the words' memory order.
constexpr std::uint64_t kBytes8To14 = std::endian::native == std::endian::little
                                          ? 0x00FF'FFFF'FFFF'FFFFull
                                          : 0xFFFF'FFFF'FFFF'FF00ull;
constexpr std::uint64_t kByte0Bit0 = std::endian::native == std::endian::little ? 1ull : 1ull << 56;

bool leading_zero_15(const Block& b) noexcept { return (b.w[0] | (b.w[1] & kBytes8To14)) == 0; }

}  // namespace

std::string VoiceCryptError::message() const {
  switch (kind_) {
    case Kind::KeyLength:
    case Kind::ClientNonceLength:
    case Kind::ServerNonceLength:
      return "invalid UDP key";
    case Kind::Cipher:
      return "AES-128 is not available";
  }
  return {};
}

std::string VoiceCryptError::debug() const {
  switch (kind_) {
    case Kind::KeyLength:
      return fmt::format("KeyLength({})", length_);
    case Kind::ClientNonceLength:
      return fmt::format("ClientNonceLength({})", length_);
    case Kind::ServerNonceLength:
      return fmt::format("ServerNonceLength({})", length_);
    case Kind::Cipher:
      return "Cipher";
  }
  return {};
}

void VoiceCryptState::ContextFree::operator()(EVP_CIPHER_CTX* ctx) const noexcept {
  // Clears the key schedule before releasing it.
  EVP_CIPHER_CTX_free(ctx);
}

bool VoiceCryptState::resync_from_server(ByteView server_nonce) noexcept {
  if (server_nonce.size() != kCryptNonceSize) return false;
  std::memcpy(decrypt_iv.data(), server_nonce.data(), kCryptNonceSize);
  resync = saturating_add(resync, 1);
  return true;
}

Result<VoiceCryptState, VoiceCryptError> new_crypt_state(ByteView key, ByteView client_nonce,
                                                         ByteView server_nonce) {
  if (key.size() != kCryptKeySize) return fail(VoiceCryptError::key_length(key.size()));
  if (client_nonce.size() != kCryptNonceSize)
    return fail(VoiceCryptError::client_nonce_length(client_nonce.size()));
  if (server_nonce.size() != kCryptNonceSize)
    return fail(VoiceCryptError::server_nonce_length(server_nonce.size()));

  const EVP_CIPHER* cipher = aes_128_ecb();
  if (cipher == nullptr) return fail(VoiceCryptError::cipher());
  VoiceCryptState::Context enc(EVP_CIPHER_CTX_new());
  VoiceCryptState::Context dec(EVP_CIPHER_CTX_new());
  if (!enc || !dec || EVP_EncryptInit_ex2(enc.get(), cipher, key.data(), nullptr, nullptr) != 1 ||
      EVP_DecryptInit_ex2(dec.get(), cipher, key.data(), nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(enc.get(), 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(dec.get(), 0) != 1)
    return fail(VoiceCryptError::cipher());

  VoiceCryptState state(std::move(enc), std::move(dec));
  std::memcpy(state.encrypt_iv.data(), client_nonce.data(), kCryptNonceSize);
  std::memcpy(state.decrypt_iv.data(), server_nonce.data(), kCryptNonceSize);
  return state;
}

VoiceCryptResult encrypt_voice(VoiceCryptState& state, ByteView plaintext,
                               std::span<std::uint8_t> output) {
  const std::size_t total = plaintext.size() + kCryptOverhead;
  if (output.size() < total || !state.encrypt_ctx_) return {false, total};
  EVP_CIPHER_CTX* ctx = state.encrypt_ctx_.get();

  CryptNonce iv = state.encrypt_iv;
  increment(iv);
  Block delta = load(iv.data());
  if (!aes_block(ctx, delta)) return {false, total};
  Block checksum{};

  const auto [full, r] = split(plaintext.size());
  const std::uint8_t* in = plaintext.data();
  std::uint8_t* out = output.data() + kCryptOverhead;

  // Every full block and, in the last batch, the pad's input go through AES together: their
  // offsets depend only on the nonce.
  alignas(16) std::uint8_t scratch[(kBatchBlocks + 1) * kBlock];
  Block offsets[kBatchBlocks];
  Block pad{};
  std::size_t done = 0;
  do {
    const std::size_t n = std::min(kBatchBlocks, full - done);
    for (std::size_t i = 0; i < n; ++i) {
      delta = double_block(delta);
      offsets[i] = delta;
      Block m = load(in + (done + i) * kBlock);
      // A last full block that looks like a length block would let a forger use this packet
      // to build others; change one bit of it (the receiver gets the changed block).
      if (done + i + 1 == full && leading_zero_15(m)) m.w[0] ^= kByte0Bit0;
      checksum ^= m;
      store(m ^ delta, scratch + i * kBlock);
    }
    const bool last = done + n == full;
    if (last) {
      delta = double_block(delta);
      store(delta ^ length_block(r), scratch + n * kBlock);
    }
    if (!aes(ctx, scratch, scratch, n + (last ? 1 : 0))) return {false, total};
    for (std::size_t i = 0; i < n; ++i)
      store(load(scratch + i * kBlock) ^ offsets[i], out + (done + i) * kBlock);
    if (last) pad = load(scratch + n * kBlock);
    done += n;
  } while (done < full);

  // Final piece: the plaintext's last r bytes, then the pad's bytes from r on.
  std::uint8_t final_bytes[kBlock];
  store(pad, final_bytes);
  copy_bytes(final_bytes, in + full * kBlock, r);
  const Block final_block = load(final_bytes);
  checksum ^= final_block;
  std::uint8_t cipher_bytes[kBlock];
  store(final_block ^ pad, cipher_bytes);
  copy_bytes(out + full * kBlock, cipher_bytes, r);

  Block tag = triple_block(delta) ^ checksum;
  if (!aes_block(ctx, tag)) return {false, total};
  std::uint8_t tag_bytes[kBlock];
  store(tag, tag_bytes);

  output[0] = iv[0];
  std::memcpy(output.data() + 1, tag_bytes, 3);
  state.encrypt_iv = iv;
  return {true, total};
}

VoiceCryptResult decrypt_voice(VoiceCryptState& state, ByteView packet,
                               std::span<std::uint8_t> output) {
  if (packet.size() < kCryptOverhead) return {false, 0};
  const std::size_t length = packet.size() - kCryptOverhead;
  if (output.size() < length || !state.decrypt_ctx_) return {false, length};

  // The window works on a copy, so a refused packet leaves decrypt_iv as it was.
  CryptNonce iv = state.decrypt_iv;
  const std::uint8_t b = packet[0];
  const std::uint8_t e = iv[0];
  std::uint32_t late_step = 0;
  int lost_step = 0;
  bool restore = false;
  if (b == static_cast<std::uint8_t>(e + 1)) {
    iv[0] = b;
    if (b < e) carry_up(iv);
  } else {
    int diff = int{b} - int{e};
    if (diff >= 129) diff -= 256;
    if (diff < -128) diff += 256;
    const bool late = diff > -30 && diff < 0;
    if (b < e && late) {
      late_step = 1;
      lost_step = -1;
      iv[0] = b;
      restore = true;
    } else if (b > e && late) {
      // Sent before byte 0 last wrapped.
      late_step = 1;
      lost_step = -1;
      iv[0] = b;
      borrow_up(iv);
      restore = true;
    } else if (b > e && diff > 0) {
      lost_step = b - e - 1;
      iv[0] = b;
    } else if (b < e && diff > 0) {
      lost_step = 256 - e + b - 1;
      iv[0] = b;
      carry_up(iv);
    } else {
      return {false, length};
    }
    if (state.decrypt_history[iv[0]] == iv[1]) return {false, length};
  }

  EVP_CIPHER_CTX* enc = state.encrypt_ctx_.get();
  EVP_CIPHER_CTX* dec = state.decrypt_ctx_.get();
  Block delta = load(iv.data());
  if (!aes_block(enc, delta)) return {false, length};
  Block checksum{};

  const auto [full, r] = split(length);
  const std::uint8_t* in = packet.data() + kCryptOverhead;
  std::uint8_t* out = output.data();

  alignas(16) std::uint8_t scratch[kBatchBlocks * kBlock];
  Block offsets[kBatchBlocks];
  for (std::size_t done = 0; done < full;) {
    const std::size_t n = std::min(kBatchBlocks, full - done);
    for (std::size_t i = 0; i < n; ++i) {
      delta = double_block(delta);
      offsets[i] = delta;
      store(load(in + (done + i) * kBlock) ^ delta, scratch + i * kBlock);
    }
    if (!aes(dec, scratch, scratch, n)) return {false, length};
    for (std::size_t i = 0; i < n; ++i) {
      const Block m = load(scratch + i * kBlock) ^ offsets[i];
      checksum ^= m;
      store(m, out + (done + i) * kBlock);
    }
    done += n;
  }

  delta = double_block(delta);
  Block pad = delta ^ length_block(r);
  if (!aes_block(enc, pad)) return {false, length};
  std::uint8_t final_bytes[kBlock] = {};
  copy_bytes(final_bytes, in + full * kBlock, r);
  const Block t = load(final_bytes) ^ pad;
  store(t, final_bytes);
  copy_bytes(out + full * kBlock, final_bytes, r);
  checksum ^= t;

  Block tag = triple_block(delta) ^ checksum;
  if (!aes_block(enc, tag)) return {false, length};
  std::uint8_t tag_bytes[kBlock];
  store(tag, tag_bytes);
  std::uint8_t delta_bytes[kBlock];
  store(delta, delta_bytes);

  // A final block equal to its own offset is what a forgery built from a length-block packet
  // decrypts to; refuse it even when the tag is right.
  if (CRYPTO_memcmp(final_bytes, delta_bytes, 15) == 0) return {false, length};
  if (CRYPTO_memcmp(tag_bytes, packet.data() + 1, 3) != 0) return {false, length};

  state.decrypt_history[iv[0]] = iv[1];
  if (!restore) state.decrypt_iv = iv;
  state.good = saturating_add(state.good, 1);
  state.late = saturating_add(state.late, late_step);
  if (lost_step >= 0)
    state.lost = saturating_add(state.lost, static_cast<std::uint32_t>(lost_step));
  else if (state.lost > 0)
    --state.lost;
  return {true, length};
}

}  // namespace marvek::session::udp
