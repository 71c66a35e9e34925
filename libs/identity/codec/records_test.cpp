/*
 * Checks the five identity record decoders against reference vectors: round trips, truncation,
 * size limits, field rules, and what the signing message and the digests cover. A table puts the
 * decoder and encoder of each record type behind one function from bytes to bytes, so the general
 * tests loop over rows instead of naming types. The field tests copy a valid record, change bytes
 * at fixed offsets and compare the exact error, so they depend on the wire layout. No test
 * verifies a signature: edited records keep their old signature bytes.
 */
#include "identity/codec/records.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "identity/codec/wire.hpp"
#include "identity/testing/vectors.hpp"

namespace marvek::identity::codec {
namespace {

using testing::identity_vectors;

using Decode = std::function<Result<Bytes, IdentityError>(ByteView)>;

// Decodes and re-encodes, so every reader is reached through one signature.
template <class Record>
Decode reader(Result<Record, IdentityError> (*decode)(ByteView), Bytes (*encode)(const Record&)) {
  // The lambda holds both function pointers by value, so it stays usable after `reader` has
  // returned. A decode error leaves through MARVEK_TRY before the encoder runs, which lets the
  // tests compare the decoder's own error.
  return [decode, encode](ByteView b) -> Result<Bytes, IdentityError> {
    const Record r = MARVEK_TRY(decode(b));
    return encode(r);
  };
}

// One row per record type. `name` is also the key into the vectors, and `size` is the length of
// the reference record: for the device certificate, the 4,700-byte minimum plus 9 name bytes.
struct Kind {
  const char* name;
  Decode decode;
  std::size_t size;
};

// Built once and returned by reference, so separate calls give iterators into the same vector;
// FieldRules takes begin and end from two calls. SizeLimitComesFirst pairs its limits with these
// rows by index, so a new order here has to be made there too.
const std::vector<Kind>& kinds() {
  static const std::vector<Kind> k = {
      {"device-signing-certificate",
       reader(&decode_device_signing_certificate, &encode_device_signing_certificate), 5439},
      {"device-certificate", reader(&decode_device_certificate, &encode_device_certificate), 4709},
      {"device-credential", reader(&decode_device_credential, &device_credential_bytes), 172},
      {"device-revocation", reader(&decode_device_revocation, &encode_device_revocation), 3439},
      {"account-statement", reader(&decode_account_statement, &encode_account_statement), 3467},
  };
  return k;
}

const Bytes& vector_record(const char* name) { return identity_vectors().records.at(name).bytes; }

TEST(IdentityRecords, ReferenceRecordsRoundTripAtTheirSizes) {
  ASSERT_TRUE(identity_vectors().complete);
  for (const auto& k : kinds()) {
    const Bytes& bytes = vector_record(k.name);
    EXPECT_EQ(bytes.size(), k.size) << k.name;
    const auto again = k.decode(bytes);
    // The streamed text is evaluated only when the assertion fails, so `error()` is not called on
    // a successful result.
    ASSERT_TRUE(again.has_value()) << k.name << ": " << again.error().debug();
    EXPECT_EQ(*again, bytes) << k.name;
  }
}

// A proper prefix of a valid record ends inside some field: every prefix through the fixed
// fields, then a stride through the keys and the last bytes of the signature.
TEST(IdentityRecords, EveryPrefixIsTruncated) {
  ASSERT_TRUE(identity_vectors().complete);
  for (const auto& k : kinds()) {
    const Bytes& bytes = vector_record(k.name);
    // The credential has 172 bytes, so the two single-step ranges meet and all its proper prefixes
    // are tried. The 5,439-byte certificate is stepped by 29 from 140 until n passes 5,369, then
    // byte by byte. n = 0 covers empty input.
    for (std::size_t n = 0; n < bytes.size(); n += (n < 140 || n + 70 > bytes.size()) ? 1 : 29) {
      const auto r = k.decode(ByteView(bytes).first(n));
      ASSERT_FALSE(r.has_value()) << k.name << " " << n;
      ASSERT_EQ(r.error(), IdentityError::truncated()) << k.name << " " << n;
    }
  }
}

TEST(IdentityRecords, SizeLimitComesFirst) {
  ASSERT_TRUE(identity_vectors().complete);
  const std::vector<std::pair<const char*, std::size_t>> limits = {
      {"device-signing-certificate", 5440},
      {"device-certificate", 4765},
      {"device-credential", 173},
      {"device-revocation", 3440},
      {"account-statement", 3468}};
  // Each limit is one byte above the largest valid record, so size and kind are both wrong and the
  // size must win; one byte shorter, the kind decides. The device certificate's limit comes from a
  // 64-byte name, 4,764 + 1, not from the reference record.
  for (std::size_t i = 0; i < kinds().size(); ++i) {
    Bytes oversized(limits[i].second, 0x07);  // wrong kind byte too
    EXPECT_EQ(kinds()[i].decode(oversized).error(), IdentityError::too_long()) << limits[i].first;
    oversized.resize(limits[i].second - 1);
    EXPECT_EQ(kinds()[i].decode(oversized).error(), IdentityError::wrong_kind(7))
        << limits[i].first;
  }
}

// One damaged record: `change` edits a copy of the named reference record, and `error` is what
// decoding the result must report.
struct Edit {
  const char* what;
  const char* record;
  std::function<void(Bytes&)> change;
  IdentityError error;
};

// Writes v with its highest byte first over eight existing bytes, so at + 7 must lie inside b.
// With v = 5000 (0x1388) at 58, bytes 58 to 63 become 0, byte 64 becomes 0x13 and byte 65 becomes
// 0x88.
void set_u64(Bytes& b, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (56 - 8 * i));
}

// The records start alike: kind at 0, version at 1, identity at 2 to 33, generation at 34 to 37.
// Where a device id follows, it starts at 38 and the key epoch at 54. Each edit leaves the fields
// before it valid, because the decoder reports the first problem it meets.
TEST(IdentityRecords, FieldRules) {
  ASSERT_TRUE(identity_vectors().complete);
  const auto zero = [](std::size_t at, std::size_t n) {
    return [at, n](Bytes& b) { std::fill(b.begin() + at, b.begin() + at + n, 0); };
  };
  const auto byte = [](std::size_t at, std::uint8_t v) { return [at, v](Bytes& b) { b[at] = v; }; };
  const auto generation0 = IdentityError::malformed("generation 0");
  const auto epoch0 = IdentityError::malformed("key epoch 0");
  const auto window = IdentityError::malformed("not_before must be before not_after");
  // Certificate and credential share their layout up to byte 74, so these offsets fit both:
  // not_before at 58, not_after at 66. The rule is strict, so equal times are refused like
  // reversed ones.
  const auto same_window = [](Bytes& b) {
    set_u64(b, 58, 5000);
    set_u64(b, 66, 5000);
  };
  const auto reversed_window = [](Bytes& b) {
    set_u64(b, 58, 5001);
    set_u64(b, 66, 5000);
  };
  // In the "shorter name" row the length byte drops from 9 to 7 while the record keeps its size,
  // so the signature is read two bytes early and two bytes are left over.
  const std::vector<Edit> edits = {
      // Device-signing certificate.
      {"version 2", "device-signing-certificate", byte(1, 2),
       IdentityError::unsupported_version(2)},
      {"generation 0", "device-signing-certificate", zero(34, 4), generation0},
      {"signing key tag 01 FE", "device-signing-certificate",
       [](Bytes& b) {
         b[46] = 0x01;
         b[47] = 0xFE;
       },
       IdentityError::unsupported_algorithm(0x01FE)},
      {"signing key Ed25519 part zero", "device-signing-certificate", zero(2000, 32),
       IdentityError::invalid_public_key()},
      {"credential key tag", "device-signing-certificate", byte(2033, 0x08),
       IdentityError::unsupported_algorithm(0x0808)},
      {"credential key identity point", "device-signing-certificate",
       [](Bytes& b) {
         // A little-endian 1 encodes the Ed25519 identity point: a well-formed encoding, but a
         // point of small order that the decoder must still refuse as a key.
         std::fill(b.begin() + 2034, b.begin() + 2066, 0);
         b[2034] = 1;
       },
       IdentityError::invalid_public_key()},
      // Device certificate.
      {"kind 7", "device-certificate", byte(0, 7), IdentityError::wrong_kind(7)},
      {"version 2", "device-certificate", byte(1, 2), IdentityError::unsupported_version(2)},
      {"generation 0", "device-certificate", zero(34, 4), generation0},
      {"key epoch 0", "device-certificate", zero(54, 4), epoch0},
      {"not_before equal to not_after", "device-certificate", same_window, window},
      {"not_before after not_after", "device-certificate", reversed_window, window},
      {"signature key tag", "device-certificate", byte(74, 0x09),
       IdentityError::unsupported_algorithm(0x0907)},
      {"signature key all ones", "device-certificate",
       [](Bytes& b) { std::fill(b.begin() + 76, b.begin() + 108, 0xFF); },
       IdentityError::invalid_public_key()},
      {"KEM tag", "device-certificate", byte(108, 0x7A),
       IdentityError::unsupported_algorithm(0x7A7A)},
      {"KEM coefficient out of range", "device-certificate",
       [](Bytes& b) {
         // Together the two writes set the first 12-bit coefficient to 0xFFF = 4095; the OR keeps
         // the upper half of byte 111, which is not part of it.
         b[110] = 0xFF;
         b[111] |= 0x0F;
       },
       IdentityError::invalid_public_key()},
      {"name length 65", "device-certificate", byte(1326, 65),
       IdentityError::malformed("length out of range")},
      {"control character in name", "device-certificate", byte(1327, 0x1B),
       IdentityError::malformed("display name contains a control character")},
      {"name not UTF-8", "device-certificate", byte(1327, 0xFF),
       IdentityError::malformed("display name")},
      {"one trailing byte", "device-certificate", [](Bytes& b) { b.push_back(0); },
       IdentityError::trailing_bytes()},
      {"shorter name, same size", "device-certificate", byte(1326, 7),
       IdentityError::trailing_bytes()},
      // Device credential: the value rules decide before the signature is looked at.
      {"kind 2", "device-credential", byte(0, 2), IdentityError::wrong_kind(2)},
      {"generation 0", "device-credential", zero(34, 4), generation0},
      {"key epoch 0", "device-credential", zero(54, 4), epoch0},
      {"not_before equal to not_after", "device-credential", same_window, window},
      {"signature key tag", "device-credential", byte(75, 0x08),
       IdentityError::unsupported_algorithm(0x0808)},
      {"signature key zero", "device-credential", zero(76, 32),
       IdentityError::invalid_public_key()},
      // Revocation and statement.
      {"generation 0", "device-revocation", zero(34, 4), generation0},
      {"key epoch 0", "device-revocation", zero(54, 4), epoch0},
      {"version 0", "device-revocation", byte(1, 0), IdentityError::unsupported_version(0)},
      {"generation 0", "account-statement", zero(34, 4), generation0},
      {"kind 4", "account-statement", byte(0, 4), IdentityError::wrong_kind(4)},
  };
  for (const auto& e : edits) {
    Bytes bytes = vector_record(e.record);
    e.change(bytes);
    // Names are compared as text, not as pointers. Each record name in `edits` must also be a row
    // of `kinds()`, since the result of find_if is dereferenced at once.
    const auto& k = *std::find_if(kinds().begin(), kinds().end(),
                                  [&](const Kind& x) { return std::string(x.name) == e.record; });
    const auto r = k.decode(bytes);
    ASSERT_FALSE(r.has_value()) << e.record << ": " << e.what;
    EXPECT_EQ(r.error(), e.error) << e.record << ": " << e.what << ": " << r.error().debug();
  }
}

TEST(IdentityRecords, CredentialSignatureBytesAreNotExamined) {
  Bytes bytes = vector_record("device-credential");
  // Bytes 108 to 171 hold the signature. Decoding carries them along without judging them, so a
  // decoded credential is not yet a verified one.
  std::fill(bytes.begin() + 108, bytes.end(), 0xFF);
  EXPECT_TRUE(decode_device_credential(bytes).has_value());
  std::fill(bytes.begin() + 54, bytes.begin() + 58, 0);
  EXPECT_EQ(decode_device_credential(bytes).error().message(), "malformed field: key epoch 0");
}

TEST(IdentityRecords, DeviceCertificateSizesFollowTheName) {
  auto c = decode_device_certificate(vector_record("device-certificate")).value();
  // The two ends of the name's range. The extra byte makes 4,701 bytes for the empty name, still
  // under the 4,764 limit, so it is found only as a leftover; for 64 characters it makes 4,765 and
  // the size check refuses it first.
  for (std::size_t n : {0u, 64u}) {
    c.name = std::string(n, 'x');
    const Bytes bytes = encode_device_certificate(c);
    EXPECT_EQ(bytes.size(), 4700 + n);
    EXPECT_EQ(decode_device_certificate(bytes).value(), c);
    Bytes longer = bytes;
    longer.push_back(0);
    EXPECT_EQ(decode_device_certificate(longer).error(),
              n == 64 ? IdentityError::too_long() : IdentityError::trailing_bytes());
  }
}

TEST(IdentityRecords, BodiesAndSigningMessage) {
  const auto cert = decode_device_certificate(vector_record("device-certificate")).value();
  Bytes body;
  encode_device_certificate_body(cert, body);
  EXPECT_EQ(body.size(), 1327u + cert.name.size());
  const auto credential = decode_device_credential(vector_record("device-credential")).value();
  const Bytes message = device_credential_signing_message(credential);
  ASSERT_EQ(message.size(), 136u);
  EXPECT_EQ(message[0], 27);
  EXPECT_EQ(as_text(ByteView(message).subspan(1, 27)), "marvek/device-credential/v1");
  // Compares 136 - 28 = 108 bytes, the record's body. The credential's own signature follows in
  // the record and is not part of the message it signs.
  EXPECT_TRUE(
      std::equal(message.begin() + 28, message.end(), vector_record("device-credential").begin()));
}

TEST(IdentityRecords, DigestsCoverTheWholeRecord) {
  const auto cert = decode_device_certificate(vector_record("device-certificate")).value();
  // The vector holds body and signature, so the digest changes with the signature as well as with
  // the fields.
  EXPECT_EQ(device_certificate_digest(cert),
            marvek::crypto::sha256({vector_record("device-certificate")}));
  const auto statement = decode_account_statement(vector_record("account-statement")).value();
  EXPECT_EQ(account_statement_digest(statement),
            marvek::crypto::sha256({vector_record("account-statement")}));
}

}  // namespace
}  // namespace marvek::identity::codec
