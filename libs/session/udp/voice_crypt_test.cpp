#include "session/udp/voice_crypt.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.hpp"

namespace marvek::session::udp {
namespace {

Bytes from_hex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

CryptNonce nonce_of(ByteView bytes) {
  CryptNonce n{};
  std::copy(bytes.begin(), bytes.end(), n.begin());
  return n;
}

// The nonce as a 128-bit counter moved by `steps` (either sign), carrying from byte 0 up.
CryptNonce moved(CryptNonce n, int steps) {
  for (; steps > 0; --steps)
    for (auto& byte : n)
      if (++byte != 0) break;
  for (; steps < 0; ++steps)
    for (auto& byte : n)
      if (byte-- != 0) break;
  return n;
}

const SecretArray<16> kKey(
    std::span<const std::uint8_t, 16>(from_hex("2b7e151628aed2a6abf7158809cf4f3c").data(), 16));

VoiceCryptState make_state(const CryptNonce& encrypt_iv, const CryptNonce& decrypt_iv) {
  auto state = new_crypt_state(kKey.view(), encrypt_iv, decrypt_iv);
  EXPECT_TRUE(state.has_value());
  return std::move(*state);
}

// A packet sealed under exactly `nonce`.
Bytes seal(const CryptNonce& nonce, ByteView plaintext) {
  VoiceCryptState sender = make_state(moved(nonce, -1), CryptNonce{});
  Bytes packet(plaintext.size() + kCryptOverhead);
  EXPECT_EQ(encrypt_voice(sender, plaintext, packet), (VoiceCryptResult{true, packet.size()}));
  EXPECT_EQ(sender.encrypt_iv, nonce);
  return packet;
}

struct Snapshot {
  std::array<std::uint8_t, 256> history;
  CryptNonce encrypt_iv, decrypt_iv;
  std::uint32_t good, late, lost, resync;
  explicit Snapshot(const VoiceCryptState& s)
      : history(s.decrypt_history),
        encrypt_iv(s.encrypt_iv),
        decrypt_iv(s.decrypt_iv),
        good(s.good),
        late(s.late),
        lost(s.lost),
        resync(s.resync) {}
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

struct Vector {
  const char* name;
  const char* key;
  const char* nonce;
  const char* plaintext;
  const char* ciphertext;
  const char* tag;
  bool sender_rule;
};

constexpr Vector kVectors[] = {
#include "../tools/vectors/ocb2_vectors.inc"
};

// The engines this machine can run: OpenSSL always, the processor's AES where it has it.
std::vector<AesEngine> engines() {
  std::vector<AesEngine> all{AesEngine::OpenSsl};
  if (processor_aes_available()) all.push_back(AesEngine::ProcessorAes);
  return all;
}

const char* name_of(AesEngine engine) {
  return engine == AesEngine::OpenSsl ? "OpenSsl" : "ProcessorAes";
}

// Vectors from a separate reference: the packet is the nonce byte, three tag bytes and the
// ciphertext, and the receiver gets the plaintext back (with the sender's one-bit change where
// the vector says it applies). Covers every length from 0 to 48, several batches of blocks and
// a nonce reached by a carry out of byte 0, on each engine.
TEST(VoiceCrypt, MatchesReferenceVectors) {
  for (const AesEngine engine : engines())
    for (const Vector& v : kVectors) {
      SCOPED_TRACE(testing::Message() << name_of(engine) << " " << v.name);
      const Bytes key = from_hex(v.key);
      const CryptNonce nonce = nonce_of(from_hex(v.nonce));
      const Bytes plaintext = from_hex(v.plaintext);
      auto sender = new_crypt_state(engine, key, moved(nonce, -1), CryptNonce{});
      auto receiver = new_crypt_state(engine, key, CryptNonce{}, moved(nonce, -1));
      ASSERT_TRUE(sender && receiver);
      ASSERT_EQ(sender->engine(), engine);

      Bytes packet(plaintext.size() + kCryptOverhead);
      ASSERT_EQ(encrypt_voice(*sender, plaintext, packet), (VoiceCryptResult{true, packet.size()}));
      Bytes expected{nonce[0]};
      const Bytes tag = from_hex(v.tag);
      expected.insert(expected.end(), tag.begin(), tag.begin() + 3);
      const Bytes ciphertext = from_hex(v.ciphertext);
      expected.insert(expected.end(), ciphertext.begin(), ciphertext.end());
      EXPECT_EQ(packet, expected);

      Bytes opened(plaintext.size());
      ASSERT_EQ(decrypt_voice(*receiver, packet, opened), (VoiceCryptResult{true, opened.size()}));
      Bytes want = plaintext;
      if (v.sender_rule) want[(want.size() - 1) / 16 * 16 - 16] ^= 1;
      EXPECT_EQ(opened, want);
      EXPECT_EQ(receiver->decrypt_iv, nonce);
      EXPECT_EQ(receiver->good, 1u);
    }
}

// The processor's AES against OpenSSL's on random keys, nonces and packets of every length up to
// several groups and batches, some ending in a length-like block: the same sealed bytes, each
// opens the other's packets, and both refuse a tampered one without a change of state.
TEST(VoiceCrypt, EnginesAgree) {
  if (!processor_aes_available()) GTEST_SKIP() << "no AES instructions on this processor";
  std::mt19937 random(20240611);
  auto fill = [&](auto& bytes) {
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  };
  for (std::size_t length = 0; length <= 600; length += length < 80 ? 1 : 37) {
    SCOPED_TRACE(length);
    Bytes key(16), plaintext(length);
    CryptNonce nonce{};
    fill(key);
    fill(nonce);
    fill(plaintext);
    if (length % 3 == 0 && length > 16) {
      const std::size_t last_full = (length - 1) / 16 * 16 - 16;
      std::fill_n(plaintext.begin() + static_cast<std::ptrdiff_t>(last_full), 15, 0);
    }
    auto make = [&](AesEngine engine) {
      auto state = new_crypt_state(engine, key, nonce, nonce);
      EXPECT_TRUE(state.has_value());
      return std::move(*state);
    };
    VoiceCryptState sender_ni = make(AesEngine::ProcessorAes);
    VoiceCryptState sender_ssl = make(AesEngine::OpenSsl);
    Bytes packet_ni(length + kCryptOverhead), packet_ssl(length + kCryptOverhead);
    ASSERT_TRUE(encrypt_voice(sender_ni, plaintext, packet_ni).ok);
    ASSERT_TRUE(encrypt_voice(sender_ssl, plaintext, packet_ssl).ok);
    ASSERT_EQ(packet_ni, packet_ssl);

    VoiceCryptState receiver_ni = make(AesEngine::ProcessorAes);
    VoiceCryptState receiver_ssl = make(AesEngine::OpenSsl);
    Bytes tampered = packet_ni;
    tampered[random() % tampered.size()] ^= static_cast<std::uint8_t>(1u << (random() % 8));
    Bytes opened_ni(length), opened_ssl(length);
    EXPECT_FALSE(decrypt_voice(receiver_ni, tampered, opened_ni).ok);
    EXPECT_FALSE(decrypt_voice(receiver_ssl, tampered, opened_ssl).ok);
    EXPECT_EQ(Snapshot(receiver_ni), Snapshot(receiver_ssl));
    ASSERT_TRUE(decrypt_voice(receiver_ni, packet_ssl, opened_ni).ok);
    ASSERT_TRUE(decrypt_voice(receiver_ssl, packet_ni, opened_ssl).ok);
    EXPECT_EQ(opened_ni, opened_ssl);
    EXPECT_EQ(Snapshot(receiver_ni), Snapshot(receiver_ssl));
  }
}

// One stream of packets of every length from 0 to 48, over and over, across several wraps of
// nonce byte 0: every packet is in order.
TEST(VoiceCrypt, StreamAcrossWrapsStaysInOrder) {
  CryptNonce start = nonce_of(from_hex("f0ffffffffffffffffffffffffffff00"));
  VoiceCryptState sender = make_state(start, CryptNonce{});
  VoiceCryptState receiver = make_state(CryptNonce{}, start);
  Bytes plaintext(48), packet(64), opened(48);
  for (int i = 0; i < 600; ++i) {
    const std::size_t length = static_cast<std::size_t>(i % 49);
    for (std::size_t j = 0; j < length; ++j) plaintext[j] = static_cast<std::uint8_t>(i * 7 + j);
    const ByteView in(plaintext.data(), length);
    ASSERT_EQ(encrypt_voice(sender, in, packet), (VoiceCryptResult{true, length + 4}));
    ASSERT_EQ(decrypt_voice(receiver, ByteView(packet.data(), length + 4), opened),
              (VoiceCryptResult{true, length}))
        << i;
    ASSERT_TRUE(std::equal(in.begin(), in.end(), opened.begin())) << i;
  }
  EXPECT_EQ(receiver.decrypt_iv, sender.encrypt_iv);
  EXPECT_EQ(sender.encrypt_iv, moved(start, 600));
  EXPECT_EQ(receiver.good, 600u);
  EXPECT_EQ(receiver.late, 0u);
  EXPECT_EQ(receiver.lost, 0u);
}

enum class Outcome { InOrder, Late, Lost, Refused };

struct WindowCase {
  std::uint8_t e;  // byte 0 of decrypt_iv
  std::uint8_t b;  // byte 0 of the packet
  Outcome outcome;
  std::uint32_t lost_before;
  std::uint32_t lost_after;
};

// Every way a packet's nonce byte can relate to the newest one accepted. The packet is sealed
// under the nonce the sender really used (decrypt_iv moved by b − e folded into −128..128), so
// a wrong carry or borrow shows as a refused tag. A tampered copy of each packet goes first and
// must change nothing.
TEST(VoiceCrypt, NonceWindow) {
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  const WindowCase cases[] = {
      {0, 1, Outcome::InOrder, 0, 0},
      {254, 255, Outcome::InOrder, 3, 3},
      {255, 0, Outcome::InOrder, 0, 0},  // carries into byte 1
      {10, 10, Outcome::Refused, 0, 0},  // a repeat of the newest
      {10, 9, Outcome::Late, 5, 4},
      {10, 9, Outcome::Late, 0, 0},      // lost does not go below 0
      {40, 11, Outcome::Late, 5, 4},     // diff −29
      {40, 10, Outcome::Refused, 5, 5},  // diff −30
      {2, 250, Outcome::Late, 5, 4},     // from before the wrap: borrows from byte 1
      {2, 229, Outcome::Late, 1, 0},     // diff −29 across the wrap
      {2, 228, Outcome::Refused, 1, 1},  // diff −30 across the wrap
      {10, 12, Outcome::Lost, 0, 1},
      {100, 227, Outcome::Lost, 0, 126},   // diff 127
      {0, 128, Outcome::Lost, 0, 127},     // diff 128 stays positive
      {100, 229, Outcome::Refused, 0, 0},  // diff 129 folds to −127
      {128, 0, Outcome::Refused, 0, 0},    // diff −128
      {255, 2, Outcome::Lost, 0, 2},       // across the wrap: carries into byte 1
      {200, 10, Outcome::Lost, 7, 72},     // diff −190 folds to 66
      {200, 71, Outcome::Lost, 0, 126},    // diff −129 folds to 127
      {200, 72, Outcome::Refused, 0, 0},   // diff −128
      {10, 12, Outcome::Lost, kMax, kMax},
  };
  const Bytes payload = from_hex("00112233445566778899aabbccddeeff0011223344");
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "e=" << int{c.e} << " b=" << int{c.b});
    CryptNonce iv = nonce_of(from_hex("00407f0102030405060708090a0b0c0d"));
    iv[0] = c.e;
    VoiceCryptState receiver = make_state(CryptNonce{}, iv);
    // A history of packets long ago, so that only the window decides.
    receiver.decrypt_history.fill(0x55);
    receiver.lost = c.lost_before;
    receiver.good = 7;
    receiver.late = 2;

    int diff = int{c.b} - int{c.e};
    if (diff >= 129) diff -= 256;
    if (diff < -128) diff += 256;
    const CryptNonce packet_nonce = moved(iv, diff);
    ASSERT_EQ(packet_nonce[0], c.b);
    Bytes packet = seal(packet_nonce, payload);
    Bytes opened(payload.size());

    const Snapshot before(receiver);
    Bytes tampered = packet;
    tampered.back() ^= 0x10;
    EXPECT_EQ(decrypt_voice(receiver, tampered, opened), (VoiceCryptResult{false, payload.size()}));
    EXPECT_EQ(Snapshot(receiver), before);

    const bool accepted = c.outcome != Outcome::Refused;
    EXPECT_EQ(decrypt_voice(receiver, packet, opened),
              (VoiceCryptResult{accepted, payload.size()}));
    if (!accepted) {
      EXPECT_EQ(Snapshot(receiver), before);
      continue;
    }
    EXPECT_EQ(opened, payload);
    EXPECT_EQ(receiver.good, 8u);
    EXPECT_EQ(receiver.late, c.outcome == Outcome::Late ? 3u : 2u);
    EXPECT_EQ(receiver.lost, c.lost_after);
    EXPECT_EQ(receiver.decrypt_iv, c.outcome == Outcome::Late ? iv : packet_nonce);
    EXPECT_EQ(receiver.decrypt_history[c.b], packet_nonce[1]);
  }
}

// Carries and borrows that run through bytes 1 to 7 into byte 8 and beyond.
TEST(VoiceCrypt, WindowCarriesAcrossTheWholeNonce) {
  struct Case {
    const char* decrypt_iv;
    int offset;  // of the packet's nonce from decrypt_iv
    bool late;
  };
  const Case cases[] = {
      {"ffffffffffffffff0500000000000000", 1, false},  // in order, byte 0 wraps
      {"ffffffffffffffffffffffffffffffff", 1, false},  // the whole counter wraps
      {"faffffffffffffff0300000000000000", 8, false},  // lost, across the wrap
      {"0200000000000000070000000000000a", -6, true},  // late, from before the wrap
  };
  const Bytes payload = from_hex("0102030405060708090a0b0c0d0e0f1011");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.decrypt_iv);
    const CryptNonce iv = nonce_of(from_hex(c.decrypt_iv));
    const CryptNonce packet_nonce = moved(iv, c.offset);
    VoiceCryptState receiver = make_state(CryptNonce{}, iv);
    // A history of packets long ago: a fresh one refuses the late packet from before its start.
    receiver.decrypt_history.fill(0x55);
    Bytes opened(payload.size());
    ASSERT_TRUE(decrypt_voice(receiver, seal(packet_nonce, payload), opened).ok);
    EXPECT_EQ(opened, payload);
    EXPECT_EQ(receiver.decrypt_iv, c.late ? iv : packet_nonce);
    EXPECT_EQ(receiver.late, c.late ? 1u : 0u);
    EXPECT_EQ(receiver.decrypt_history[packet_nonce[0]], packet_nonce[1]);
  }
}

// The same byte 0 twice is refused; an older packet whose slot in the history is free is late
// and does not move the nonce; the same late packet again is a replay; the next one is in order.
TEST(VoiceCrypt, ReplayAndLateSequence) {
  CryptNonce iv = nonce_of(from_hex("08404142434445464748494a4b4c4d4e"));
  VoiceCryptState receiver = make_state(CryptNonce{}, iv);
  const Bytes payload = from_hex("5a5a5a");
  Bytes opened(3);
  auto send = [&](int offset) {
    return decrypt_voice(receiver, seal(moved(iv, offset), payload), opened).ok;
  };
  EXPECT_TRUE(send(2));  // byte 0 = 10, one lost
  EXPECT_FALSE(send(2));
  EXPECT_TRUE(send(1));  // byte 0 = 9
  EXPECT_EQ(receiver.late, 1u);
  EXPECT_EQ(receiver.lost, 0u);
  EXPECT_EQ(receiver.decrypt_iv[0], 10);
  EXPECT_FALSE(send(1));
  EXPECT_TRUE(send(3));  // byte 0 = 11
  EXPECT_EQ(receiver.good, 3u);
  EXPECT_EQ(receiver.decrypt_iv, moved(iv, 3));
}

// A fresh state takes packets that skip ahead and late ones for any second nonce byte (with a
// history of zeros, byte 1 = 0 refused everything after the first lost packet), and refuses
// only late packets from the cycle before its starting nonce.
TEST(VoiceCrypt, AFreshHistoryRefusesOnlyTheCycleBeforeItsStart) {
  const Bytes payload = from_hex("0102030405");
  Bytes opened(payload.size());
  for (const std::uint8_t byte1 : {0x00, 0x01, 0x40, 0xff}) {
    SCOPED_TRACE(int{byte1});
    CryptNonce start = nonce_of(from_hex("0500a1a2a3a4a5a6a7a8a9aaabacadae"));
    start[1] = byte1;
    VoiceCryptState receiver = make_state(CryptNonce{}, start);
    auto accepts = [&](const CryptNonce& nonce) {
      return decrypt_voice(receiver, seal(nonce, payload), opened).ok;
    };
    EXPECT_TRUE(accepts(moved(start, 1)));
    EXPECT_TRUE(accepts(moved(start, 3)));    // one lost
    EXPECT_TRUE(accepts(moved(start, 2)));    // late
    EXPECT_TRUE(accepts(moved(start, -2)));   // late, in the starting cycle
    EXPECT_FALSE(accepts(moved(start, -8)));  // late, from the cycle before the start
    EXPECT_TRUE(accepts(moved(start, 100)));
    EXPECT_TRUE(accepts(moved(start, 200)));
    EXPECT_TRUE(accepts(moved(start, 290)));  // lost across a wrap of byte 0
    EXPECT_EQ(receiver.good, 7u);

    // A new state from another nonce two before the packet accepted across the wrap: its bytes
    // 0 and 1 were in the old history, yet it is a new packet.
    CryptNonce fresh = moved(start, 288);
    fresh[2] ^= 0x01;
    receiver = make_state(CryptNonce{}, fresh);
    EXPECT_TRUE(accepts(moved(fresh, 2)));
    EXPECT_TRUE(accepts(moved(fresh, 1)));
  }
}

// The sender changes a last full block that starts with 15 zero bytes, not the caller's data;
// the receiver gets the changed block.
TEST(VoiceCrypt, SenderInvertsALengthLikeBlock) {
  VoiceCryptState sender = make_state(CryptNonce{}, CryptNonce{});
  VoiceCryptState receiver = make_state(CryptNonce{}, CryptNonce{});
  const Bytes zeros(32, 0);
  Bytes packet(36), opened(32);
  ASSERT_TRUE(encrypt_voice(sender, zeros, packet).ok);
  EXPECT_EQ(zeros, Bytes(32, 0));
  ASSERT_TRUE(decrypt_voice(receiver, packet, opened).ok);
  Bytes want(32, 0);
  want[0] = 0x01;
  EXPECT_EQ(opened, want);
}

// A final block equal to its own offset in bytes 0 to 14 is refused although its tag is right.
TEST(VoiceCrypt, ReceiverRefusesAFinalBlockEqualToItsOffset) {
  const CryptNonce nonce = nonce_of(from_hex("01000000000000000000000000000000"));
  // For a 16-byte plaintext the final offset is 2·AES(nonce).
  std::uint8_t offset[16];
  {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, kKey.view().data(), nullptr), 1);
    ASSERT_EQ(EVP_EncryptUpdate(ctx, offset, &n, nonce.data(), 16), 1);
    EVP_CIPHER_CTX_free(ctx);
    const bool top = offset[0] & 0x80;
    for (int i = 0; i < 15; ++i)
      offset[i] = static_cast<std::uint8_t>(offset[i] << 1 | offset[i + 1] >> 7);
    offset[15] = static_cast<std::uint8_t>(offset[15] << 1 ^ (top ? 0x87 : 0));
  }
  for (const AesEngine engine : engines()) {
    SCOPED_TRACE(name_of(engine));
    auto opens = [&](Bytes plaintext) {
      auto receiver = new_crypt_state(engine, kKey.view(), CryptNonce{}, moved(nonce, -1));
      Bytes opened(16);
      return receiver && decrypt_voice(*receiver, seal(nonce, plaintext), opened).ok;
    };
    Bytes block(offset, offset + 16);
    EXPECT_FALSE(opens(block));
    block[15] ^= 0xFF;  // byte 15 is not compared
    EXPECT_FALSE(opens(block));
    block[14] ^= 0x01;
    EXPECT_TRUE(opens(block));
  }
}

TEST(VoiceCrypt, LengthsAndShortBuffers) {
  VoiceCryptState sender = make_state(CryptNonce{}, CryptNonce{});
  VoiceCryptState receiver = make_state(CryptNonce{}, CryptNonce{});
  const Bytes plaintext(20, 0x33);
  Bytes small(23), packet(24), opened(20);

  const Snapshot fresh(sender);
  EXPECT_EQ(encrypt_voice(sender, plaintext, small), (VoiceCryptResult{false, 24}));
  EXPECT_EQ(Snapshot(sender), fresh);
  ASSERT_EQ(encrypt_voice(sender, plaintext, packet), (VoiceCryptResult{true, 24}));

  EXPECT_EQ(decrypt_voice(receiver, ByteView(packet.data(), 3), opened),
            (VoiceCryptResult{false, 0}));
  const Snapshot before(receiver);
  EXPECT_EQ(decrypt_voice(receiver, packet, std::span(opened).first(19)),
            (VoiceCryptResult{false, 20}));
  EXPECT_EQ(Snapshot(receiver), before);
  EXPECT_EQ(decrypt_voice(receiver, packet, opened), (VoiceCryptResult{true, 20}));
}

TEST(VoiceCrypt, CreationChecksEveryLength) {
  const Bytes k16(16), k15(15), k17(17), empty;
  struct Case {
    const Bytes& key;
    const Bytes& client;
    const Bytes& server;
    VoiceCryptError error;
  };
  const Case cases[] = {
      {k15, k17, empty, VoiceCryptError::key_length(15)},  // the key is checked first
      {k16, k17, k16, VoiceCryptError::client_nonce_length(17)},
      {k16, k16, empty, VoiceCryptError::server_nonce_length(0)},
  };
  for (const Case& c : cases) {
    auto state = new_crypt_state(c.key, c.client, c.server);
    ASSERT_FALSE(state.has_value());
    EXPECT_EQ(state.error(), c.error) << state.error().debug();
    EXPECT_EQ(state.error().message(), "invalid UDP key");
  }
  auto state = new_crypt_state(k16, from_hex("0102030405060708090a0b0c0d0e0f10"), k16);
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->encrypt_iv[15], 0x10);
  // The processor's AES wherever it has it; OpenSSL's on request.
  EXPECT_EQ(state->engine(),
            processor_aes_available() ? AesEngine::ProcessorAes : AesEngine::OpenSsl);
  EXPECT_EQ(new_crypt_state(AesEngine::OpenSsl, k16, k16, k16)->engine(), AesEngine::OpenSsl);
  EXPECT_EQ(Snapshot(*state).good + state->late + state->lost + state->resync, 0u);
}

// A resync moves only the nonce: packets accepted before it are still refused as replays.
TEST(VoiceCrypt, ResyncKeepsTheReplayHistory) {
  const CryptNonce start = nonce_of(from_hex("5a07a1a2a3a4a5a6a7a8a9aaabacadae"));
  VoiceCryptState receiver = make_state(CryptNonce{}, start);
  const Bytes payload = from_hex("0102030405");
  Bytes opened(payload.size());
  auto accepts = [&](const CryptNonce& nonce) {
    return decrypt_voice(receiver, seal(nonce, payload), opened).ok;
  };
  for (int i = 1; i <= 10; ++i) ASSERT_TRUE(accepts(moved(start, i))) << i;
  ASSERT_TRUE(receiver.resync_from_server(moved(start, 10)));
  EXPECT_FALSE(accepts(moved(start, 5)));
  EXPECT_TRUE(accepts(moved(start, 11)));
}

TEST(VoiceCrypt, CountersSaturateAndResync) {
  VoiceCryptState sender = make_state(CryptNonce{}, CryptNonce{});
  VoiceCryptState receiver = make_state(CryptNonce{}, CryptNonce{});
  receiver.good = std::numeric_limits<std::uint32_t>::max();
  Bytes packet(4), opened;
  ASSERT_TRUE(encrypt_voice(sender, {}, packet).ok);
  ASSERT_TRUE(decrypt_voice(receiver, packet, opened).ok);
  EXPECT_EQ(receiver.good, std::numeric_limits<std::uint32_t>::max());

  const Bytes fresh = from_hex("ffeeddccbbaa99887766554433221100");
  EXPECT_FALSE(receiver.resync_from_server(ByteView(fresh).first(15)));
  EXPECT_EQ(receiver.resync, 0u);
  EXPECT_TRUE(receiver.resync_from_server(fresh));
  EXPECT_EQ(receiver.decrypt_iv, nonce_of(fresh));
  EXPECT_EQ(receiver.resync, 1u);
  receiver.resync = std::numeric_limits<std::uint32_t>::max();
  EXPECT_TRUE(receiver.resync_from_server(fresh));
  EXPECT_EQ(receiver.resync, std::numeric_limits<std::uint32_t>::max());
}

}  // namespace
}  // namespace marvek::session::udp
