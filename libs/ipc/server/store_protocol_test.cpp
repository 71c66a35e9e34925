/*
 * Holds the wire format in place by checking exact bytes as well as round trips. Helpers build
 * payloads and frames by hand and serve them from a temporary file, whose offset shows how much a
 * read consumed. The tests cover the size limit, cut input, malformed and leniently accepted
 * payloads, fixed encodings, and the variants of both directions. The last one writes replies to a
 * pipe to see what really arrives.
 */
#include "ipc/server/store_protocol.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "base/fd.hpp"
#include "ipc/framing_test_support.hpp"

namespace marvek::ipc::server {
namespace {

using framing::CodecFailure;
using framing::testing::bytes_of;
using Kind = WorkerFrameError::Kind;

// A request payload: version 2, request id 7, then the given bytes.
Bytes payload(std::initializer_list<int> body) {
  // Both header values are below 128, so each takes one varint byte. Values in body are appended
  // as raw bytes, so a longer varint has to be spelled out by the test.
  Bytes out = bytes_of({2, 7});
  for (int b : body) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

Bytes framed(const Bytes& body) {
  // The length prefix is big-endian and counts the payload alone: 3 bytes give 0, 0, 0, 3, and the
  // full limit of 12,582,912 gives 0, 0xC0, 0, 0.
  const auto n = body.size();
  Bytes out = bytes_of({static_cast<int>(n >> 24) & 0xFF, static_cast<int>(n >> 16) & 0xFF,
                        static_cast<int>(n >> 8) & 0xFF, static_cast<int>(n) & 0xFF});
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// A descriptor reading the given bytes from an unlinked temporary file, so that the test can
// see how far a read went.
UniqueFd input_of(const Bytes& bytes) {
  // mkostemp writes the generated name into its argument, so this must be a writable array.
  char name[] = "/tmp/store-protocol-XXXXXX";
  const int fd = ::mkostemp(name, O_CLOEXEC);
  // EXPECT rather than ASSERT, because GoogleTest's fatal assertions need a function that returns
  // void.
  EXPECT_GE(fd, 0);
  ::unlink(name);
  // Writing leaves the offset at the end of the file. Without the rewind below, the first read
  // would see the end of input.
  EXPECT_TRUE(write_all(fd, bytes));
  ::lseek(fd, 0, SEEK_SET);
  return UniqueFd(fd);
}

// Seeking by zero from the current place reports the offset without moving it. This works on the
// regular file from input_of but would fail on a pipe.
off_t position(const UniqueFd& fd) { return ::lseek(fd.get(), 0, SEEK_CUR); }

TEST(StoreProtocol, FrameLengthLimitIsCheckedBeforeThePayload) {
  // KtScan whose prefix fills the payload to exactly the limit: 2, 7, 37, a 4-byte length.
  const std::size_t text = kStoreFrameLimit - 7;
  Bytes body = payload({37});
  auto length = framing::to_bytes(static_cast<std::uint64_t>(text)).value();
  // The text length, 12,582,905, lies between 2^21 and 2^28 and so takes four varint bytes. The 7
  // subtracted above relies on that.
  ASSERT_EQ(length.size(), 4u);
  body.insert(body.end(), length.begin(), length.end());
  // Fills the remainder with prefix text, so the payload is exactly as long as the limit allows.
  body.resize(kStoreFrameLimit, 'k');
  {
    auto fd = input_of(framed(body));
    auto read = read_store_request(fd.get());
    ASSERT_TRUE(read) << read.error().debug();
    ASSERT_TRUE(read->has_value());
    EXPECT_EQ((*read)->id, 7u);
    EXPECT_EQ(std::get<request::KtScan>((*read)->request).prefix.size(), text);
  }
  // One byte more makes the announced length exceed the limit. The error must be TooLarge and not
  // a complaint about the extra byte, since the payload is not looked at.
  body.push_back('k');
  auto fd = input_of(framed(body));
  auto read = read_store_request(fd.get());
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind(), Kind::TooLarge);
  EXPECT_EQ(position(fd), 4);  // only the length was read
}

TEST(StoreProtocol, InputEndsAndCutFrames) {
  {
    auto fd = input_of({});
    auto read = read_store_request(fd.get());
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->has_value());
  }
  // The first two cuts end inside the length prefix; the third announces three payload bytes and
  // supplies one. Once a frame has begun, running out of input is an error and not a clean end.
  for (const Bytes& cut : {bytes_of({0}), bytes_of({0, 0, 0}), bytes_of({0, 0, 0, 3, 2})}) {
    auto fd = input_of(cut);
    auto read = read_store_request(fd.get());
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind(), Kind::Io);
  }
  // Two frames back to back: the first read leaves the second untouched.
  Bytes two = framed(payload({35}));
  // Version 2, id 9, then RemoveChannel (index 3) for channel 4.
  const Bytes second = framed(bytes_of({2, 9, 3, 4}));
  two.insert(two.end(), second.begin(), second.end());
  auto fd = input_of(two);
  auto first = read_store_request(fd.get());
  ASSERT_TRUE(first && first->has_value());
  EXPECT_TRUE(std::holds_alternative<request::CheckOperatorLock>((*first)->request));
  // Four length bytes plus a three-byte payload. Reading ahead would lose data, because each call
  // to read_store_request starts with a new source and keeps nothing from the last.
  EXPECT_EQ(position(fd), 7);
  auto next = read_store_request(fd.get());
  ASSERT_TRUE(next && next->has_value());
  EXPECT_EQ((*next)->id, 9u);
  EXPECT_EQ(std::get<request::RemoveChannel>((*next)->request).id, 4u);
}

TEST(StoreProtocol, StrictDecoding) {
  struct Case {
    const char* what;
    Bytes bytes;
    Kind kind;
    // Applies to rows that name no failure, such as an unknown variant index. Rows that expect
    // Version or TrailingBytes never have it compared.
    CodecFailure failure = CodecFailure::Custom;
  };
  // Each row breaks one rule. The overlong version decodes to 2 + 4 * 2^14 = 65,538, whose low 16
  // bits are 2, so cutting it short would wrongly accept it. In the u32 row, 0x10 in the fifth
  // byte would set bit 32.
  const Case cases[] = {
      {"version 3", bytes_of({3, 7, 35}), Kind::Version},
      {"overlong version", bytes_of({0x82, 0x80, 0x04, 7, 35}), Kind::PayloadDecode,
       CodecFailure::BadVarint},
      {"empty payload", bytes_of({}), Kind::PayloadDecode, CodecFailure::UnexpectedEnd},
      {"variant 39", payload({39}), Kind::PayloadDecode},
      {"byte after RemoveChannel", payload({3, 4, 0}), Kind::TrailingBytes},
      {"inherit_acl 2", payload({2, 5, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0}), Kind::PayloadDecode,
       CodecFailure::BadBool},
      {"parent tag 2", payload({2, 5, 2, 0, 0, 0, 0, 1, 0, 0, 0, 0}), Kind::PayloadDecode,
       CodecFailure::BadOption},
      {"history_visibility 2", payload({2, 5, 0, 0, 0, 0, 0, 1, 0, 2, 0, 0}), Kind::PayloadDecode},
      {"RetentionPolicy 3", payload({27, 0, 1, 3}), Kind::PayloadDecode},
      {"PageAnchor 4", payload({34, 0, 4}), Kind::PayloadDecode},
      {"HistoryRowKind 4", payload({16, 0, 0, 4}), Kind::PayloadDecode},
      {"bad UTF-8", payload({37, 1, 0xFF}), Kind::PayloadDecode, CodecFailure::BadUtf8},
      {"u32 overflowing its fifth byte", payload({3, 0xFF, 0xFF, 0xFF, 0xFF, 0x10}),
       Kind::PayloadDecode, CodecFailure::BadVarint},
  };
  for (const Case& c : cases) {
    auto decoded = decode_store_request(c.bytes);
    ASSERT_FALSE(decoded) << c.what;
    EXPECT_EQ(decoded.error().kind(), c.kind) << c.what;
    // The codec failure is compared for payload decoding errors alone; the other kinds are fully
    // described by the kind itself.
    if (c.kind == Kind::PayloadDecode) {
      EXPECT_EQ(decoded.error().codec_failure(), c.failure) << c.what;
    }
  }
}

// These inputs must stay accepted, so a stricter decoder would fail here. A varint padded with a
// zero byte is fine while its value fits: 0x82, 0x00 is still 2.
TEST(StoreProtocol, LenientWhereTheFormatAllows) {
  // Version 2 in two bytes.
  auto two_byte = decode_store_request(bytes_of({0x82, 0x00, 7, 35}));
  ASSERT_TRUE(two_byte) << two_byte.error().debug();
  EXPECT_TRUE(std::holds_alternative<request::CheckOperatorLock>(two_byte->message));
  // Empty sequences, and floats that are not checked here.
  EXPECT_EQ(std::get<request::KtGet>(decode_store_request(payload({36, 0}))->message).keys.size(),
            0u);
  EXPECT_EQ(
      std::get<request::ReplaceBans>(decode_store_request(payload({11, 0}))->message).bans.size(),
      0u);
  // SaveListener for user 1 and channel 2, with the bytes of 0x7FC00000, a quiet NaN, lowest
  // first.
  auto listener = decode_store_request(payload({13, 1, 2, 0x00, 0x00, 0xC0, 0x7F}));
  ASSERT_TRUE(listener);
  // A NaN never equals itself, so an equality check could not confirm the value.
  EXPECT_TRUE(std::isnan(std::get<request::SaveListener>(listener->message).volume));
}

TEST(StoreProtocol, AForgedCountReservesNothing) {
  // KtGet announcing 4,000,000,000 keys (varint 80 D0 AC F3 0E) followed by three bytes.
  const Bytes bytes = payload({36, 0x80, 0xD0, 0xAC, 0xF3, 0x0E, 1, 'a', 0});
  // Counting covers the decode call alone, as the assertions below may allocate memory of their
  // own.
  framing::testing::start_counting_allocations();
  auto decoded = decode_store_request(bytes);
  const std::size_t counted = framing::testing::stop_counting_allocations();
  ASSERT_FALSE(decoded);
  // The bytes hold the key "a" and an empty key; the third key finds no input left.
  EXPECT_EQ(decoded.error().codec_failure(), CodecFailure::UnexpectedEnd);
  // Reserving even one byte for each announced key would take 4 GB, so a small total shows that
  // memory follows the input and not the count.
  EXPECT_LT(counted, std::size_t{64 * 1024});
}

// Compares against literal bytes, because a round trip alone would still pass if encoder and
// decoder changed in the same way.
TEST(StoreProtocol, GoldenRecords) {
  const ChannelRecord channel{
      9,
      3,
      "c",
      "",
      -1,
      5,
      true,
      "x",
      HistoryVisibility::SinceAccess,
      {AclEntry{true, false, std::nullopt, "g", 0x300, 1}},
      {GroupRecord{"g", false, true, {1}, {}}},
  };
  // Position -1 appears as 1, the present parent as 1, 3 and the empty description as 0. In the
  // rule, 0x300 takes the two bytes 0x80, 0x06.
  framing::testing::expect_golden(
      channel,
      bytes_of({9, 1, 3,   1, 'c', 0, 1,   5,    1,    1, 'x', 1,  // fields up to visibility
                1, 1, 0,   0, 1,   1, 'g', 0x80, 0x06, 1,          // one rule
                1, 1, 'g', 0, 1,   1, 1,   0}),                    // one group
      "channel");
  framing::testing::expect_golden(RetentionEntry{"c", retention::Days{30}},
                                  bytes_of({1, 'c', 1, 30}), "retention");
  // The absent address is the first 0, the mask is 24, the three empty strings are 0 each, and the
  // start of -2 appears as 3.
  framing::testing::expect_golden(BanRecord{std::nullopt, true, 24, "", "", "", -2, 60},
                                  bytes_of({0, 1, 24, 0, 0, 0, 3, 60}), "ban");
}

TEST(StoreProtocol, EveryVariantRoundTripsWithItsId) {
  HistoryRow row;
  row.conversation = "c";
  // The largest seq exercises the longest varint, and the row mixes set and absent optionals so
  // that both forms pass through the codec.
  row.seq = std::numeric_limits<std::uint64_t>::max();
  row.kind = HistoryRowKind::Void;
  row.author_user_id = 4;
  row.body_hash = "h";
  // One value for each request, in variant order. A new request needs an entry here, since the
  // loop checks only what is listed.
  const ServerStoreRequest requests[] = {
      request::LoadState{},
      request::ListUsers{3},
      request::SaveChannel{ChannelRecord{
          1, std::nullopt, "n", "d", 2, 3, false, "c", HistoryVisibility::Members, {}, {}}},
      request::RemoveChannel{1},
      request::LinkChannels{1, 2},
      request::UnlinkChannels{2, 1},
      request::SaveUser{RegisteredUser{1, "a", "n", std::nullopt, "h", 3, -5}},
      request::RemoveUser{1},
      request::SetUserComment{1, "c"},
      request::SetUserTexture{1, "t"},
      request::GetUserProfile{1},
      request::ReplaceBans{{BanRecord{"10.0.0.1", false, 32, "n", "h", "r", 1, 2}}},
      request::RaiseNextUserId{8},
      request::SaveListener{1, 2, 0.5f},
      request::RemoveListener{1, 2},
      request::ListListeners{1},
      request::AppendHistory{row},
      request::EditHistory{1, "a", 2, "c", 3, row},
      request::DeleteHistory{1, std::nullopt, 2, row},
      request::RemoveConversation{"c"},
      request::AddDirect{"c", "a", "b"},
      request::SetAccess{"c", "a", {AccessRange{1, std::nullopt}, AccessRange{3, 4}}},
      request::PurgeAccount{"a"},
      request::SetReadMarker{"a", "c", 9},
      request::TombstoneAuthor{"a", 5},
      request::ExpireHistory{"c", 1, 2, 3},
      request::CountExpired{"c", 1},
      request::SetRetention{"c", std::nullopt},
      request::ListRetention{"c"},
      request::RaiseHead{"c", 4},
      request::ListHeads{std::nullopt},
      request::ListDirects{"d"},
      request::ListAccess{AccessCursor{"c", "a", 1}},
      request::ListReadMarkers{"a"},
      request::ReadPage{"c", anchor::Around{5}, 50, {SeqRange{1, 9}}, 4096},
      request::CheckOperatorLock{},
      request::KtGet{{"a", "b"}},
      request::KtScan{"p"},
      request::KtWrite{{KtEntry{"k", "v"}}},
  };
  std::uint64_t id = 0;
  for (const auto& request : requests) {
    auto frame = encode_store_request(++id, request);
    ASSERT_TRUE(frame);
    // Steps over the length prefix, which the payload decoder does not expect.
    auto decoded = decode_store_request(ByteView(*frame).subspan(4));
    ASSERT_TRUE(decoded) << request.index() << ": " << decoded.error().debug();
    EXPECT_EQ(decoded->request_id, id);
    EXPECT_EQ(decoded->message, request) << request.index();
    // Byte 6 comes after four length bytes, one version byte and one id byte. This relies on ids
    // staying below 128, where they still fit in one byte.
    EXPECT_EQ((*frame)[6], request.index()) << "variant index follows version and id";
  }

  const ServerStoreReply replies[] = {
      reply::StateSnapshot{StateSnapshot{{}, {ChannelLink{1, 2}}, {}, 7}},
      reply::Users{{RegisteredUser{}}},
      reply::UserProfile{"c", "t"},
      reply::Done{},
      reply::Failed{"history message exceeds the storage limits"},
      reply::Appended{5, true},
      reply::AppendConflict{},
      reply::NotFound{},
      reply::EditLimit{},
      reply::Count{9},
      reply::Listeners{{ListenerEntry{3, 1.0f}}},
      reply::Heads{{ConversationSeq{"c", 2}}},
      reply::Directs{{DirectRecord{"c", "a", "b"}}},
      reply::AccessGrants{{AccessGrant{"c", "a", 1, 2}}},
      reply::ReadMarkers{{ConversationSeq{"c", 3}}},
      reply::Retentions{{RetentionEntry{"c", retention::Off{}}}},
      reply::Held{},
      reply::Page{{row}, true, false},
      reply::KtValues{{"v", std::nullopt}},
      reply::KtEntries{{KtEntry{"k", "v"}}},
  };
  // The ids carry on from the requests, so the 20 replies use 40 to 59.
  for (const auto& r : replies) {
    auto frame = encode_store_reply(++id, r);
    ASSERT_TRUE(frame);
    auto decoded = decode_store_reply(ByteView(*frame).subspan(4));
    ASSERT_TRUE(decoded) << r.index();
    EXPECT_EQ(decoded->request_id, id);
    EXPECT_EQ(decoded->message, r) << r.index();
  }
}

TEST(StoreProtocol, AReplyOverTheLimitWritesNothing) {
  int fds[2];
  // Non-blocking, so that reading the empty pipe returns at once. With the write end still open, a
  // blocking read would hang the test.
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  UniqueFd read_end(fds[0]), write_end(fds[1]);
  // The two halves alone equal the limit. Version, id, index and two 4-byte lengths add 11 bytes,
  // for a payload of 12,582,923.
  const reply::UserProfile big{std::string(kStoreFrameLimit / 2, 'c'),
                               std::string(kStoreFrameLimit / 2, 't')};
  auto written = write_store_reply(write_end.get(), 1, big);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), Kind::TooLarge);
  std::uint8_t byte = 0;
  EXPECT_EQ(::read(read_end.get(), &byte, 1), -1);  // nothing there: EAGAIN

  // The same pipe is used again, so anything left behind by the refused reply would appear in
  // front of this frame.
  ASSERT_TRUE(write_store_reply(write_end.get(), 42, reply::Held{}));
  // Larger than the seven bytes expected, so surplus output would show up in the comparison.
  Bytes got(16);
  const auto n = ::read(read_end.get(), got.data(), got.size());
  got.resize(static_cast<std::size_t>(n));
  // Length 3, version 2, id 42, and 16 as the index of Held, which has no fields to follow it.
  EXPECT_EQ(got, bytes_of({0, 0, 0, 3, 2, 42, 16}));
}

}  // namespace
}  // namespace marvek::ipc::server
