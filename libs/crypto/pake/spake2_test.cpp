/*
 * Checks SPAKE2 exchanges against recorded vectors and checks that altered or malformed peer
 * messages are refused. The asymmetric vector tests share one set of records, loaded on first use,
 * and start both sides from recorded entropy so that messages and keys can be compared byte for
 * byte. Each side's message then goes to the other side's finish. The refusal tests reuse the
 * first exchange and compare error kinds, while the symmetric test reads its own file and takes
 * the same path through start_symmetric.
 */
#include "crypto/pake/spake2.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include "build_paths.hpp"
#include "crypto/test_vectors.hpp"

namespace marvek::crypto::spake2 {
namespace {

using testing::from_hex;

// Passwords are stored per side so that a vector can describe a mismatch; the two identities are
// common to both sides.
struct ExchangeVector {
  std::string name;
  Bytes password_a, password_b, id_a, id_b, entropy_a, entropy_b, message_a, message_b, key_a,
      key_b;
};

struct Vectors {
  Bytes m, n;
  std::vector<ExchangeVector> exchanges;
};

// The static local is filled by the first caller. An unreadable file records a test failure and
// leaves the exchanges empty.
const Vectors& vectors() {
  static const Vectors v = [] {
    Vectors out;
    const auto records = testing::read_vector_file(MARVEK_VECTOR_DIR "/spake2.txt");
    EXPECT_TRUE(records.has_value());
    for (const auto& r : records.value_or(std::vector<testing::VectorRecord>{})) {
      if (r[0] == "points" && r.size() == 3) {
        out.m = from_hex(r[1]).value();
        out.n = from_hex(r[2]).value();
      } else if (r[0] == "exchange" && r.size() == 12) {
        ExchangeVector e;
        e.name = r[1];
        // The order here is the field order of a record: r[2] is password_a and r[11] is key_b.
        // With the tag and the name that makes the 12 fields checked above.
        Bytes* fields[] = {&e.password_a, &e.password_b, &e.id_a,      &e.id_b,  &e.entropy_a,
                           &e.entropy_b,  &e.message_a,  &e.message_b, &e.key_a, &e.key_b};
        for (std::size_t i = 0; i < 10; ++i) *fields[i] = from_hex(r[i + 2]).value();
        out.exchanges.push_back(std::move(e));
      } else {
        ADD_FAILURE() << "bad vector record " << r[0];
      }
    }
    return out;
  }();
  return v;
}

// Any side other than A takes B's password and entropy. The entropy must hold 64 bytes, since the
// span is built with that fixed length.
Exchange start(Side side, const ExchangeVector& v) {
  const Bytes& entropy = side == Side::A ? v.entropy_a : v.entropy_b;
  auto e = Exchange::start(side, side == Side::A ? v.password_a : v.password_b, v.id_a, v.id_b,
                           std::span<const std::uint8_t, kEntropySize>(entropy.data(), 64));
  EXPECT_TRUE(e.has_value());
  // Exchange declares move operations only, so it cannot be copied out of the result.
  return std::move(e).value();
}

Bytes key_bytes(const Key& k) { return Bytes(k.view().begin(), k.view().end()); }

TEST(Spake2, PointsMatchTheReference) {
  EXPECT_EQ(Bytes(kPointM.begin(), kPointM.end()), vectors().m);
  EXPECT_EQ(Bytes(kPointN.begin(), kPointN.end()), vectors().n);
}

TEST(Spake2, MessagesAndKeysMatchTheReference) {
  ASSERT_EQ(vectors().exchanges.size(), 4u);
  for (const auto& v : vectors().exchanges) {
    SCOPED_TRACE(v.name);
    const Exchange a = start(Side::A, v);
    const Exchange b = start(Side::B, v);
    EXPECT_EQ(Bytes(a.message().begin(), a.message().end()), v.message_a);
    EXPECT_EQ(Bytes(b.message().begin(), b.message().end()), v.message_b);
    const auto key_a = a.finish(b.message());
    const auto key_b = b.finish(a.message());
    ASSERT_TRUE(key_a.has_value() && key_b.has_value());
    EXPECT_EQ(key_bytes(*key_a), v.key_a);
    EXPECT_EQ(key_bytes(*key_b), v.key_b);
    // A wrong password is no error in finish, so both directions are checked here: equal passwords
    // must give equal keys, and different passwords different ones.
    EXPECT_EQ(key_bytes(*key_a) == key_bytes(*key_b), v.password_a == v.password_b);
  }
}

// Entropy comes from the system here, so there is no fixed value to compare with; what is tested
// is that the two sides agree.
TEST(Spake2, RandomExchangesAgree) {
  const auto a = Exchange::start(Side::A, as_bytes("1-2345-6789"), as_bytes("a"), as_bytes("b"));
  const auto b = Exchange::start(Side::B, as_bytes("1-2345-6789"), as_bytes("a"), as_bytes("b"));
  ASSERT_TRUE(a.has_value() && b.has_value());
  const auto key_a = a->finish(b->message());
  const auto key_b = b->finish(a->message());
  ASSERT_TRUE(key_a.has_value() && key_b.has_value());
  EXPECT_EQ(key_bytes(*key_a), key_bytes(*key_b));
  EXPECT_NE(a->message(), b->message());
}

// 64 hex digits give a 33-byte message, which passes the length check, so that the point itself
// decides the outcome.
Bytes with_point(std::uint8_t side, std::string_view point_hex) {
  Bytes m{side};
  const Bytes p = from_hex(point_hex).value();
  m.insert(m.end(), p.begin(), p.end());
  return m;
}

TEST(Spake2, RefusedMessages) {
  const auto& v = vectors().exchanges.front();
  const Exchange a = start(Side::A, v);
  const Exchange b = start(Side::B, v);
  const Bytes good_b = v.message_b;
  // The rest of the message stays valid, so the side byte alone causes the refusal.
  Bytes own_side = good_b;
  own_side[0] = 0x41;
  Bytes other_byte = good_b;
  other_byte[0] = 0x43;
  struct Case {
    const char* name;
    Bytes message;
    CryptoError::Kind kind;
  };
  using K = CryptoError::Kind;
  // Points are little-endian y with the sign of x in the top bit. For example, ec ff .. ff 7f is p
  // - 1, that is y = -1, the point of order 2.
  const Case cases[] = {
      {"own side byte", own_side, K::InvalidMessage},
      {"unknown side byte", other_byte, K::InvalidMessage},
      {"32 bytes", Bytes(good_b.begin(), good_b.end() - 1), K::Length},
      {"34 bytes",
       [&] {
         Bytes m = good_b;
         m.push_back(0);
         return m;
       }(),
       K::Length},
      {"not on the curve",
       with_point(0x42, "0200000000000000000000000000000000000000000000000000000000000000"),
       K::InvalidMessage},
      // y = p + 3 for the point with y = 3 (on the curve), a non-canonical encoding.
      {"non-canonical",
       with_point(0x42, "f0ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),
       K::InvalidMessage},
      {"order 8",
       with_point(0x42, "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a"),
       K::InvalidMessage},
      {"order 2",
       with_point(0x42, "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),
       K::InvalidMessage},
      {"identity",
       with_point(0x42, "0100000000000000000000000000000000000000000000000000000000000000"),
       K::InvalidMessage},
      {"identity with the sign bit",
       with_point(0x42, "0100000000000000000000000000000000000000000000000000000000000080"),
       K::InvalidMessage},
      {"identity as y = p + 1",
       with_point(0x42, "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),
       K::InvalidMessage},
  };
  for (const auto& c : cases) {
    // finish is const, so one exchange can serve all the cases.
    const auto key = a.finish(c.message);
    ASSERT_FALSE(key.has_value()) << c.name;
    EXPECT_EQ(key.error().kind(), c.kind) << c.name;
  }
  // B refuses a message with its own side byte as well.
  Bytes from_b = v.message_a;
  from_b[0] = 0x42;
  EXPECT_EQ(b.finish(from_b).error().kind(), CryptoError::Kind::InvalidMessage);
}

// A point on the curve outside the subgroup (a valid point plus one of order 4) is refused.
TEST(Spake2, MixedOrderPointIsRefused) {
  const auto& v = vectors().exchanges.front();
  const Exchange a = start(Side::A, v);
  Bytes m = v.message_b;
  // 32 zero bytes encode y = 0, a point of order 4. The sum is still a canonical point on the
  // curve, so it is the subgroup check that has to refuse it.
  const Bytes order_four(32, 0);
  ASSERT_EQ(crypto_core_ed25519_add(m.data() + 1, v.message_b.data() + 1, order_four.data()), 0);
  EXPECT_EQ(a.finish(m).error().kind(), CryptoError::Kind::InvalidMessage);
}

// The symmetric form against python3-spake2's SPAKE2_Symmetric: messages, keys, and the refusal of
// an asymmetric side byte or of the own message reflected back.
TEST(Spake2, SymmetricExchangesMatchTheReference) {
  const auto records = testing::read_vector_file(MARVEK_VECTOR_DIR "/spake2_symmetric.txt");
  ASSERT_TRUE(records.has_value());
  std::size_t exchanges = 0;
  for (const auto& r : *records) {
    if (r[0] == "point" && r.size() == 2) {
      EXPECT_EQ(Bytes(kPointS.begin(), kPointS.end()), from_hex(r[1]).value());
      continue;
    }
    // Tag, name and nine values: two passwords, the shared identity, two entropies, two messages,
    // two keys.
    ASSERT_TRUE(r[0] == "exchange" && r.size() == 11) << r[0];
    SCOPED_TRACE(r[1]);
    ++exchanges;
    Bytes f[9];
    for (std::size_t i = 0; i < 9; ++i) f[i] = from_hex(r[i + 2]).value();
    const auto one = Exchange::start_symmetric(
        f[0], f[2], std::span<const std::uint8_t, kEntropySize>(f[3].data(), 64));
    const auto two = Exchange::start_symmetric(
        f[1], f[2], std::span<const std::uint8_t, kEntropySize>(f[4].data(), 64));
    ASSERT_TRUE(one.has_value() && two.has_value());
    EXPECT_EQ(Bytes(one->message().begin(), one->message().end()), f[5]);
    EXPECT_EQ(Bytes(two->message().begin(), two->message().end()), f[6]);
    const auto key_1 = one->finish(two->message());
    const auto key_2 = two->finish(one->message());
    ASSERT_TRUE(key_1.has_value() && key_2.has_value());
    EXPECT_EQ(key_bytes(*key_1), f[7]);
    EXPECT_EQ(key_bytes(*key_2), f[8]);

    // The reflected message has the right side byte and a valid point, so parse_message accepts it
    // and the comparison with the own message refuses it.
    EXPECT_EQ(one->finish(one->message()).error().kind(), CryptoError::Kind::InvalidMessage);
    Bytes as_b = f[6];
    as_b[0] = 0x42;
    EXPECT_EQ(one->finish(as_b).error().kind(), CryptoError::Kind::InvalidMessage);
  }
  // Without this count, a file with no exchange records would pass.
  EXPECT_EQ(exchanges, 4u);
}

}  // namespace
}  // namespace marvek::crypto::spake2
