/*
 * Pins down how request bytes are read, refused and turned into a reply for both signature
 * algorithms. The helpers lay out requests by hand, and a scripted source feeds them to
 * read_request in chosen chunk sizes, so the parser is not tested against its own encoder alone.
 * Most tests then look at the error kind, and the digest tests rebuild or compare the reply.
 * Signatures here are filler, since framing is judged without verifying them.
 */
#include "update-verifier/frame.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <limits>

namespace marvek::update_verifier::frame {
namespace {

constexpr UpdateAlgorithm kEd = UpdateAlgorithm::Ed25519;
constexpr UpdateAlgorithm kMl = UpdateAlgorithm::MlDsa44;

// Bytes in chunks of at most `chunk`; past the data it reports the end of input, or an error
// when `fail_past_end` is set (to show that nothing past a point was read).
class ScriptedSource {
 public:
  explicit ScriptedSource(Bytes data, std::size_t chunk = std::numeric_limits<std::size_t>::max(),
                          bool fail_past_end = false)
      : data_(std::move(data)), chunk_(chunk), fail_past_end_(fail_past_end) {}

  // Hands out the smallest of the caller's room, the chunk limit and what is left. With 13 bytes,
  // chunk 4 and a large buffer the reads give 4, 4, 4, 1, then 0 for the end of input, or an error
  // in its place.
  Result<std::size_t, IoError> read_some(std::span<std::uint8_t> out) {
    if (pos_ == data_.size() && fail_past_end_) {
      return fail(IoError(IoErrorKind::Other, "read past the scripted input"));
    }
    // pos_ never exceeds data_.size(), so the subtraction cannot wrap.
    const std::size_t n = std::min({out.size(), chunk_, data_.size() - pos_});
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(pos_), n, out.begin());
    pos_ += n;
    return n;
  }
  std::size_t consumed() const { return pos_; }

 private:
  Bytes data_;
  std::size_t chunk_;
  bool fail_past_end_;
  std::size_t pos_ = 0;
};

// Builds 8 magic bytes, the algorithm byte and the length in big-endian order, 13 bytes in all. A
// length of 300 ends the header with 00 00 01 2C. The values are not checked, so the tests can
// build bad headers too.
Bytes header(std::array<std::uint8_t, 8> magic, std::uint8_t algorithm, std::uint32_t length) {
  Bytes h(magic.begin(), magic.end());
  h.push_back(algorithm);
  // shift has to be signed: the loop ends when it drops from 0 to -8.
  for (int shift = 24; shift >= 0; shift -= 8)
    h.push_back(static_cast<std::uint8_t>(length >> shift));
  return h;
}

// A well-formed request, laid out here independently of encode_request.
Bytes request_bytes(UpdateAlgorithm a, std::size_t message_size) {
  Bytes r = header(kRequestMagic, wire_byte(a), static_cast<std::uint32_t>(message_size));
  // Key, signature and message share one running pattern. As 7 is odd, it repeats only after 256
  // bytes, so a dropped or swapped neighbouring byte shows up in comparisons.
  for (std::size_t i = 0; i < key_size(a) + signature_size(a) + message_size; ++i) {
    r.push_back(static_cast<std::uint8_t>(i * 7 + 1));
  }
  return r;
}

// Each row spoils one header field and keeps the others valid for its build, so the expected kind
// can have just one cause.
TEST(UpdateRequest, HeaderRefusedBeforeAnythingElseIsRead) {
  const std::array<std::uint8_t, 8> kBadZero = {'M', 'R', 'V', 'U', 'V', 'R', '2', '2'};
  struct Case {
    const char* name;
    Bytes header;
    UpdateAlgorithm build;
    FrameError::Kind want;
  } cases[] = {
      {"length 0", header(kRequestMagic, 1, 0), kEd, FrameError::Kind::MessageLength},
      {"length 263555", header(kRequestMagic, 2, 263'555), kMl, FrameError::Kind::MessageLength},
      {"length 2^32-1", header(kRequestMagic, 1, 0xFFFFFFFF), kEd, FrameError::Kind::MessageLength},
      {"ML-DSA byte to Ed25519", header(kRequestMagic, 2, 10), kEd,
       FrameError::Kind::WrongAlgorithm},
      {"Ed25519 byte to ML-DSA", header(kRequestMagic, 1, 10), kMl,
       FrameError::Kind::WrongAlgorithm},
      {"algorithm 0", header(kRequestMagic, 0, 10), kEd, FrameError::Kind::WrongAlgorithm},
      {"algorithm 3", header(kRequestMagic, 3, 10), kMl, FrameError::Kind::WrongAlgorithm},
      {"algorithm 255", header(kRequestMagic, 255, 10), kEd, FrameError::Kind::WrongAlgorithm},
      {"reply magic", header(kReplyMagic, 1, 10), kEd, FrameError::Kind::BadMagic},
      {"eighth byte not zero", header(kBadZero, 2, 10), kMl, FrameError::Kind::BadMagic},
  };
  for (const Case& c : cases) {
    // The source holds the header alone and errors after it. Asking for key bytes before judging
    // the header would surface that read error instead of the wanted kind.
    ScriptedSource source(c.header, SIZE_MAX, /*fail_past_end=*/true);
    auto result = read_request(source, c.build);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().kind(), c.want) << c.name << ": " << result.error().debug();
    EXPECT_EQ(source.consumed(), kHeaderSize) << c.name;
  }
}

TEST(UpdateRequest, LargestMessageIsAccepted) {
  for (UpdateAlgorithm a : {kEd, kMl}) {
    const Bytes input = request_bytes(a, kMaxMessage);
    // Chunks of 4096 spread the message over many reads, so one large read cannot be what makes
    // this pass.
    ScriptedSource source(input, 4096);
    auto request = read_request(source, a);
    ASSERT_TRUE(request.has_value()) << request.error().debug();
    EXPECT_EQ(request->message().size(), kMaxMessage);
    EXPECT_EQ(encode_request(*request), input);
  }
}

TEST(UpdateRequest, OneByteShortAnywhereIsRefused) {
  for (UpdateAlgorithm a : {kEd, kMl}) {
    const Bytes full = request_bytes(a, 5);
    const std::size_t k = key_size(a), s = signature_size(a);
    // The cuts fall on both sides of every field border. For Ed25519 with a 5-byte message the
    // full size is 114, and the cuts are 0, 1, 12, 13, 44, 45, 108, 109 and 113.
    for (std::size_t size :
         {std::size_t{0}, std::size_t{1}, kHeaderSize - 1, kHeaderSize, kHeaderSize + k - 1,
          kHeaderSize + k, kHeaderSize + k + s - 1, kHeaderSize + k + s, full.size() - 1}) {
      ScriptedSource source(Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(size)));
      auto result = read_request(source, a);
      ASSERT_FALSE(result.has_value()) << size;
      EXPECT_EQ(result.error().kind(), FrameError::Kind::UnexpectedEnd) << size;
    }
  }
}

// The zero byte matters: the reader must go by whether another byte arrived, not by its value.
TEST(UpdateRequest, TrailingByteIsRefusedWhateverItsValue) {
  for (std::uint8_t extra : {0x00, 0x01, 0xFF}) {
    Bytes input = request_bytes(kEd, 3);
    input.push_back(extra);
    ScriptedSource source(input);
    auto result = read_request(source, kEd);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), FrameError::Kind::TrailingInput);
  }
}

TEST(UpdateRequest, ReadFailureIsRefused) {
  const Bytes full = request_bytes(kMl, 5);
  // 100 bytes end inside the ML-DSA key, 87 bytes past the header. The source then fails rather
  // than ends, and the two must stay distinct: Io here, UnexpectedEnd for a plain end.
  ScriptedSource source(Bytes(full.begin(), full.begin() + 100), SIZE_MAX, true);
  auto result = read_request(source, kMl);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), FrameError::Kind::Io);
}

TEST(UpdateRequest, ReplyIsTheDigestOfLabelAndRequestBytes) {
  for (UpdateAlgorithm a : {kEd, kMl}) {
    const Bytes input = request_bytes(a, 300);
    ScriptedSource source(input, 1);  // short reads
    auto request = read_request(source, a);
    ASSERT_TRUE(request.has_value()) << request.error().debug();
    EXPECT_EQ(encode_request(*request), input);

    // The hash covers the label followed by the entire request, header included, computed here
    // with OpenSSL directly.
    Bytes hashed(kReplyLabel.begin(), kReplyLabel.end());
    hashed.insert(hashed.end(), input.begin(), input.end());
    std::array<std::uint8_t, 32> want;
    SHA256(hashed.data(), hashed.size(), want.data());
    const UpdateVerifierReply reply = reply_digest(*request);
    EXPECT_TRUE(std::equal(kReplyMagic.begin(), kReplyMagic.end(), reply.begin()));
    // The reply is 8 magic bytes, this algorithm byte and the 32-byte digest from offset 9, 41
    // bytes together.
    EXPECT_EQ(reply[8], a == kEd ? 1 : 2);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), reply.begin() + 9));
    // A second call must give the same reply, so computing it may not use up the request.
    EXPECT_EQ(reply_digest(*request), reply);
  }
}

TEST(UpdateRequest, AnySingleByteChangesTheDigest) {
  const Bytes input = request_bytes(kEd, 4);
  // Dereferencing the temporary pointer gives an lvalue source that is destroyed at the end of
  // this statement, while base is used until the test ends.
  auto base = read_request(*std::make_unique<ScriptedSource>(input), kEd);
  ASSERT_TRUE(base.has_value());
  // First and last byte of key, signature and message: offsets 13, 44, 45, 108, 109 and 112 of
  // 113. The header is left out because changing it could make the request unreadable.
  for (std::size_t offset : {kHeaderSize, kHeaderSize + 31, kHeaderSize + 32, kHeaderSize + 95,
                             kHeaderSize + 96, input.size() - 1}) {
    Bytes changed = input;
    changed[offset] ^= 0x01;
    ScriptedSource source(changed);
    auto other = read_request(source, kEd);
    ASSERT_TRUE(other.has_value());
    EXPECT_NE(reply_digest(*other), reply_digest(*base)) << offset;
  }
}

TEST(UpdateRequest, CheckRequestRefusesWrongSizes) {
  // As long as the largest key or signature used below, because first(n) requires n to be within
  // the view.
  const Bytes b(2420, 0x11);
  struct Case {
    UpdateAlgorithm a;
    std::size_t key, sig, msg;
    FrameError::Kind want;
  } cases[] = {
      {kEd, 31, 64, 1, FrameError::Kind::KeySize},
      {kEd, 33, 64, 1, FrameError::Kind::KeySize},
      {kEd, 32, 63, 1, FrameError::Kind::SignatureSize},
      {kMl, 32, 2420, 1, FrameError::Kind::KeySize},
      {kMl, 1312, 64, 1, FrameError::Kind::SignatureSize},
      {kMl, 1312, 2420, 0, FrameError::Kind::MessageLength},
  };
  for (const Case& c : cases) {
    auto r = check_request(c.a, ByteView(b).first(c.key), ByteView(b).first(c.sig),
                           ByteView(b).first(c.msg));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), c.want) << r.error().debug();
  }
  // One byte over the limit for the refusal; its first kMaxMessage bytes then serve as the longest
  // accepted message.
  const Bytes big(kMaxMessage + 1, 0);
  auto too_long = check_request(kEd, ByteView(b).first(32), ByteView(b).first(64), big);
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error(), FrameError::message_length(kMaxMessage + 1));
  EXPECT_TRUE(check_request(kMl, ByteView(b).first(1312), b, ByteView(big).first(kMaxMessage)));
}

}  // namespace
}  // namespace marvek::update_verifier::frame
