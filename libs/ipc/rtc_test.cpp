/*
 * Pins down the structural checks and the byte layout of the RTC messages with tables of cases.
 * The check tests start from values that pass and change one thing per failing row, so a failure
 * points at a single rule. The wire tests compare encoded messages with bytes written out by hand,
 * decode them again, and then feed the decoders values just past what each field admits. A change
 * to variant order, enum order or field order shows up in the wire tests.
 */
#include "ipc/rtc.hpp"

#include <gtest/gtest.h>

namespace marvek::ipc::rtc {
namespace {

using enum MediaSource;

// Port 40000 is large enough to need a three-byte varint, which the wire test below relies on to
// show how ports are encoded.
const SocketAddress kHost = SocketAddress::v4({192, 0, 2, 10}, 40000);
// The sixteen bytes all differ, so an identifier written in another order would not match the
// expected bytes.
const DescriptionId kId = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// The valid starting point for the description cases. Its two mids together use a digit, both
// letter cases, a hyphen and an underscore, and its tracks cover both an absent and a present
// publisher.
Description description() {
  return Description{kId, "v=0\r\n", {{"0", Microphone, std::nullopt}, {"v-1_A", Camera, 7}}};
}

// Applies one change to a fresh copy of the valid description, so no row of a table can affect
// another.
template <class F>
Description described(F change) {
  Description d = description();
  change(d);
  return d;
}

// Builds n tracks that are each valid, so that only their number can make a description fail. They
// share one mid, which the checks allow.
std::vector<DescriptionTrack> tracks(std::size_t n) {
  return std::vector<DescriptionTrack>(n, DescriptionTrack{"m", Camera, std::nullopt});
}

// Covers both address families on either side of each rule: port 0, the all-zero address and the
// multicast ranges.
TEST(RtcAddress, UsableAddresses) {
  // Bytes left out of the initializer are zero, so only the first four are set here.
  std::array<std::uint8_t, 16> v6{0x20, 0x01, 0x0d, 0xb8};
  std::array<std::uint8_t, 16> multicast6{0xff, 0x02};
  multicast6[15] = 1;
  // Only the last byte is set, so this address passes only if the all-zero test looks at all
  // sixteen bytes.
  std::array<std::uint8_t, 16> loopback6{};
  loopback6[15] = 1;
  struct Case {
    SocketAddress address;
    bool usable;
  };
  // First bytes 223 and 240 sit just outside the IPv4 multicast range, 224 and 239 on its two
  // ends. The rows refused for their address have a port other than 0, so the port cannot be the
  // cause.
  const Case cases[] = {
      {kHost, true},
      {SocketAddress::v4({255, 255, 255, 255}, 1), true},
      {SocketAddress::v4({240, 0, 0, 1}, 1), true},
      {SocketAddress::v4({223, 255, 255, 255}, 1), true},
      {SocketAddress::v4({127, 0, 0, 1}, 9), true},
      {SocketAddress::v4({192, 0, 2, 10}, 0), false},
      {SocketAddress::v4({0, 0, 0, 0}, 5000), false},
      {SocketAddress::v4({224, 0, 0, 1}, 5000), false},
      {SocketAddress::v4({239, 1, 2, 3}, 5000), false},
      {SocketAddress::v6(v6, 443), true},
      {SocketAddress::v6(loopback6, 443), true},
      {SocketAddress::v6(v6, 0), false},
      {SocketAddress::v6({}, 443), false},
      {SocketAddress::v6(multicast6, 443), false},
  };
  for (const auto& c : cases) {
    // The cast to int makes the first address byte print as a number; a std::uint8_t would be
    // streamed as a character.
    EXPECT_EQ(is_usable(c.address), c.usable)
        << (c.address.is_v6() ? "v6 " : "v4 ") << int(c.address.address()[0]) << " port "
        << c.address.port();
  }
}

// Tries each limit of a description at its largest accepted value and one past it: 48 and 49
// tracks, 32768 and 32769 bytes of SDP, 16 and 17 bytes of mid.
TEST(RtcDescription, ValidDescriptions) {
  struct Case {
    const char* what;
    Description d;
    bool valid;
  };
  // The rows edit tracks by position: tracks[0] for the mid and tracks[1], the track that has a
  // publisher, for the publisher. The non-ASCII mid is two bytes long, well within the length
  // limit, so it is the character test that refuses it.
  const Case cases[] = {
      {"plain", description(), true},
      {"no tracks", described([](auto& d) { d.tracks.clear(); }), true},
      {"48 tracks", described([](auto& d) { d.tracks = tracks(48); }), true},
      {"49 tracks", described([](auto& d) { d.tracks = tracks(49); }), false},
      {"zero id", described([](auto& d) { d.id = {}; }), false},
      {"empty sdp", described([](auto& d) { d.sdp.clear(); }), false},
      {"32768-byte sdp", described([](auto& d) { d.sdp.assign(32768, 'a'); }), true},
      {"32769-byte sdp", described([](auto& d) { d.sdp.assign(32769, 'a'); }), false},
      {"16-byte mid", described([](auto& d) { d.tracks[0].mid.assign(16, 'Z'); }), true},
      {"17-byte mid", described([](auto& d) { d.tracks[0].mid.assign(17, 'Z'); }), false},
      {"empty mid", described([](auto& d) { d.tracks[0].mid.clear(); }), false},
      {"mid with a full stop", described([](auto& d) { d.tracks[0].mid = "a.b"; }), false},
      {"mid with a space", described([](auto& d) { d.tracks[0].mid = "a b"; }), false},
      {"mid not ascii", described([](auto& d) { d.tracks[0].mid = "\xC3\xA9"; }), false},
      {"publisher 0", described([](auto& d) { d.tracks[1].publisher = 0; }), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid(c.d), c.valid) << c.what;
}

// Runs each kind of request with a payload length. The length is only a number passed to the
// check, so the 8 MiB rows allocate no frame.
TEST(RtcCheck, Requests) {
  using namespace request;
  // Broken only by its empty SDP. The offer and answer rows use it to show that both requests look
  // inside the description they carry.
  const Description bad_description = described([](auto& d) { d.sdp.clear(); });
  struct Case {
    const char* what;
    RtcRequest request;
    std::uint64_t payload;
    bool valid;
  };
  // In the row with five restarts every entry is Camera, which is among the sources, so only the
  // limit of four can refuse it. The rows with four sources and with the same link twice record
  // that duplicates are accepted. Where a row leaves out trailing fields, as in the one with port
  // 0, they take their default values.
  const Case cases[] = {
      {"start", Start{1}, 0, true},
      {"start epoch 0", Start{0}, 0, false},
      {"start with payload", Start{1}, 1, false},
      {"open link", OpenLink{1, kHost, Codec::Vp9, LinkKind::Subscribe, true}, 0, true},
      {"open link 0", OpenLink{0, kHost, Codec::Av1, LinkKind::Direct, false}, 0, false},
      {"open link port 0", OpenLink{1, SocketAddress::v4({192, 0, 2, 1}, 0)}, 0, false},
      {"close link", CloseLink{3}, 0, true},
      {"close link 0", CloseLink{0}, 0, false},
      {"close link with payload", CloseLink{3}, 5, false},
      {"reflexive", AddReflexiveAddress{2, kHost}, 0, true},
      {"reflexive multicast", AddReflexiveAddress{2, SocketAddress::v4({239, 1, 2, 3}, 9)}, 0,
       false},
      {"offer", Offer{1, kId, {Camera, Microphone}}, 0, true},
      {"offer four sources", Offer{1, kId, {Camera, Camera, Microphone, ScreenVideo}}, 0, true},
      {"offer five sources", Offer{1, kId, {Camera, Camera, Camera, Camera, Camera}}, 0, false},
      {"offer no source", Offer{1, kId, {}}, 0, false},
      {"offer zero id", Offer{1, {}, {Camera}}, 0, false},
      {"offer link 0", Offer{0, kId, {Camera}}, 0, false},
      {"republish", Republish{1, kId, {Camera}, {Camera}}, 0, true},
      {"republish nothing", Republish{1, kId, {}, {}}, 0, true},
      {"republish restart absent source", Republish{1, kId, {Camera}, {ScreenVideo}}, 0, false},
      {"republish restart more than sources", Republish{1, kId, {Camera}, {Camera, ScreenVideo}}, 0,
       false},
      {"republish restart without sources", Republish{1, kId, {}, {Camera}}, 0, false},
      {"republish five sources", Republish{1, kId, {Camera, Camera, Camera, Camera, Camera}, {}}, 0,
       false},
      {"republish five restarts", Republish{1, kId, {Camera}, std::vector(5, Camera)}, 0, false},
      {"republish zero id", Republish{1, {}, {Camera}, {}}, 0, false},
      {"remote offer", RemoteOffer{4, description()}, 0, true},
      {"remote offer bad description", RemoteOffer{4, bad_description}, 0, false},
      {"remote offer link 0", RemoteOffer{0, description()}, 0, false},
      {"remote answer", RemoteAnswer{4, description()}, 0, true},
      {"remote answer bad description", RemoteAnswer{4, bad_description}, 0, false},
      {"remote answer with payload", RemoteAnswer{4, description()}, 1, false},
      {"datagram 1", ReceivedDatagram{1, kHost}, 1, true},
      {"datagram 2048", ReceivedDatagram{1, kHost}, 2048, true},
      {"datagram 2049", ReceivedDatagram{1, kHost}, 2049, false},
      {"datagram empty", ReceivedDatagram{1, kHost}, 0, false},
      {"datagram from 0.0.0.0", ReceivedDatagram{1, SocketAddress::v4({}, 9)}, 10, false},
      {"datagram link 0", ReceivedDatagram{0, kHost}, 10, false},
      {"poll", Poll{9}, 0, true},
      {"poll link 0", Poll{0}, 0, false},
      {"poll with payload", Poll{9}, 1, false},
      {"select one", SelectLinks{{2}}, 0, true},
      {"select two", SelectLinks{{2, 5}}, 0, true},
      {"select same twice", SelectLinks{{2, 2}}, 0, true},
      {"select none", SelectLinks{{}}, 0, false},
      {"select link 0", SelectLinks{{0}}, 0, false},
      {"select three", SelectLinks{{1, 2, 3}}, 0, false},
      {"select with payload", SelectLinks{{2}}, 1, false},
      {"microphone 1275", SendMedia{Microphone, 0, false, {}}, 1275, true},
      {"microphone 1276", SendMedia{Microphone, 0, false, {}}, 1276, false},
      {"microphone empty", SendMedia{Microphone, 0, false, {}}, 0, false},
      {"system audio with descriptor", SendMedia{SystemAudio, 0, false, {1}}, 10, false},
      {"camera 8 MiB", SendMedia{Camera, 9, true, Bytes(255, 1)}, 8'388'608, true},
      {"camera 8 MiB + 1", SendMedia{Camera, 9, true, {}}, 8'388'609, false},
      {"camera empty", SendMedia{Camera, 9, true, {}}, 0, false},
      {"screen 255-byte descriptor", SendMedia{ScreenVideo, 0, false, Bytes(255, 1)}, 1, true},
      {"screen 256-byte descriptor", SendMedia{ScreenVideo, 0, false, Bytes(256, 1)}, 1, false},
      {"key frame", RequestKeyFrame{1, 42, Microphone}, 0, true},
      {"key frame publisher 0", RequestKeyFrame{1, 0, Camera}, 0, false},
      {"key frame link 0", RequestKeyFrame{0, 42, Camera}, 0, false},
      {"key frame with payload", RequestKeyFrame{1, 42, Camera}, 1, false},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the row's name
  // tells which one failed.
  for (const auto& c : cases) EXPECT_EQ(check_request(c.request, c.payload), c.valid) << c.what;
}

// The same approach for replies, where raw bytes belong only to Transmit and to an Event that
// holds a MediaFrame.
TEST(RtcCheck, Replies) {
  using namespace reply;
  using event::MediaFrame;
  struct Case {
    const char* what;
    RtcReply reply;
    std::uint64_t payload;
    bool valid;
  };
  // A wait of 0 is valid and 60000 ms is the longest accepted. The refused frames with publisher 0
  // or link 0 carry 10 bytes, a valid length, so the identifier alone decides. The 1275-byte and 8
  // MiB rows show that the limit follows the source of the frame.
  const Case cases[] = {
      {"done", Done{}, 0, true},
      {"done with payload", Done{}, 1, false},
      {"refused", Refused{}, 0, true},
      {"refused with payload", Refused{}, 1, false},
      {"local description", LocalDescription{1, description()}, 0, true},
      {"local description link 0", LocalDescription{0, description()}, 0, false},
      {"local description zero id", LocalDescription{1, described([](auto& d) { d.id = {}; })}, 0,
       false},
      {"local description with payload", LocalDescription{1, description()}, 3, false},
      {"timeout 0", Timeout{1, 0}, 0, true},
      {"timeout 60000", Timeout{1, 60'000}, 0, true},
      {"timeout 60001", Timeout{1, 60'001}, 0, false},
      {"timeout link 0", Timeout{0, 10}, 0, false},
      {"timeout with payload", Timeout{1, 10}, 1, false},
      {"transmit 2048", Transmit{1, kHost}, 2048, true},
      {"transmit 2049", Transmit{1, kHost}, 2049, false},
      {"transmit empty", Transmit{1, kHost}, 0, false},
      {"transmit to port 0", Transmit{1, SocketAddress::v4({192, 0, 2, 1}, 0)}, 10, false},
      {"transmit link 0", Transmit{0, kHost}, 10, false},
      {"connected", Event{1, event::Connected{}}, 0, true},
      {"disconnected", Event{1, event::Disconnected{}}, 0, true},
      {"bitrate", Event{1, event::BitrateEstimate{300'000}}, 0, true},
      {"key frame wanted", Event{1, event::KeyFrameWanted{Camera}}, 0, true},
      {"event link 0", Event{0, event::Connected{}}, 0, false},
      {"event with payload", Event{1, event::BitrateEstimate{1}}, 1, false},
      {"audio frame 1275", Event{1, MediaFrame{5, SystemAudio, 0, true, false}}, 1275, true},
      {"audio frame 1276", Event{1, MediaFrame{5, Microphone, 0, true, false}}, 1276, false},
      {"video frame 8 MiB", Event{1, MediaFrame{5, ScreenVideo, 0, false, true}}, 8'388'608, true},
      {"video frame 8 MiB + 1", Event{1, MediaFrame{5, Camera, 0, true, true}}, 8'388'609, false},
      {"frame empty", Event{1, MediaFrame{5, Camera, 0, true, true}}, 0, false},
      {"frame publisher 0", Event{1, MediaFrame{0, Camera, 0, true, true}}, 10, false},
      {"frame link 0", Event{0, MediaFrame{5, Camera, 0, true, true}}, 10, false},
  };
  for (const auto& c : cases) EXPECT_EQ(check_event(c.reply, c.payload), c.valid) << c.what;
}

// Takes ints so that decimal, hexadecimal, character and computed values can be mixed in one list;
// each is cut down to a byte, so entries should lie between 0 and 255.
Bytes B(std::initializer_list<int> bytes) {
  Bytes out;
  for (int b : bytes) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

// Fixes the exact bytes of requests and replies. Comparing only a round trip would miss a layout
// change made alike in encoder and decoder.
TEST(RtcWire, FramesCarryThePayloadLengthBeforeTheMessage) {
  // Setting only the first and last bytes shows that the address travels whole and in order, with
  // its zeros written out.
  std::array<std::uint8_t, 16> v6{};
  v6[0] = 0x20;
  v6[15] = 0x01;
  struct Case {
    const char* what;
    RequestFrame frame;
    Bytes payload;  // after version and request id
  };
  // Each body is the payload length, the index of the request in RtcRequest, then the fields in
  // their described order. Varints put the low seven bits first: 300 becomes AC 02, 1500 becomes
  // DC 0B and port 40000 becomes C0 B8 02. The byte before an address is 0 for IPv4 and 1 for
  // IPv6, and a descriptor is preceded by its length.
  const Case cases[] = {
      {"start", {0, request::Start{300}}, B({0x00, 0x00, 0xAC, 0x02})},
      {"open link v4",
       {0, request::OpenLink{2, kHost, Codec::Vp9, LinkKind::Subscribe, true}},
       B({0x00, 0x01, 0x02, 0x00, 192, 0, 2, 10, 0xC0, 0xB8, 0x02, 0x01, 0x02, 0x01})},
      {"datagram from v6",
       {1500, request::ReceivedDatagram{7, SocketAddress::v6(v6, 5)}},
       B({0xDC, 0x0B, 0x08, 0x07, 0x01, 0x20, 0, 0, 0, 0,    0,
          0,    0,    0,    0,    0,    0,    0, 0, 0, 0x01, 0x05})},
      {"media",
       {1, request::SendMedia{ScreenVideo, 1, true, B({0xAA})}},
       B({0x01, 0x0B, 0x03, 0x01, 0x01, 0x01, 0xAA})},
  };
  for (const auto& c : cases) {
    auto frame = framing::encode_frame(1, c.frame, framing::limits::kRtc);
    ASSERT_TRUE(frame) << c.what;
    // Four length bytes, most significant first, then the version 2 and the request id 1. The
    // length counts those last two bytes as well, so the four-byte start body gives 6. Writing it
    // as a single byte works only while a body stays below 254 bytes.
    Bytes expected = B({0, 0, 0, int(c.payload.size() + 2), 0x02, 0x01});
    expected.insert(expected.end(), c.payload.begin(), c.payload.end());
    EXPECT_EQ(*frame, expected) << c.what;
    // The decoder takes the frame from the version onwards, so the four length bytes are skipped.
    auto back = framing::decode_frame<RequestFrame>(ByteView(*frame).subspan(4));
    ASSERT_TRUE(back) << c.what;
    EXPECT_EQ(back->message, c.frame) << c.what;
  }

  // Two variants are nested here, so two indexes appear in the bytes: 5 for Event within RtcReply,
  // and after the link 4 for MediaFrame within RtcEvent. Publisher 77 is 4D, and the two flags
  // close the message as 00 and 01.
  const ReplyFrame event{9, reply::Event{3, event::MediaFrame{77, Camera, 5, false, true}}};
  auto bytes = framing::to_bytes(event);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, B({0x09, 0x05, 0x03, 0x04, 0x4D, 0x02, 0x05, 0x00, 0x01}));
  EXPECT_EQ(*framing::from_bytes<ReplyFrame>(*bytes), event);

  // Encoded without a reply frame around it, so the bytes begin with the link and have neither
  // payload length nor variant index.
  const reply::LocalDescription local{1, Description{kId, "s", {{"a", Microphone, 2}}}};
  bytes = framing::to_bytes(local);
  ASSERT_TRUE(bytes);
  Bytes expected = B({0x01});
  // The identifier has a fixed size, so its sixteen bytes follow with no length before them.
  expected.insert(expected.end(), kId.begin(), kId.end());
  // Strings and the track list are preceded by their length. The last three bytes are the source
  // Microphone as 0, then 1 to mark the optional publisher as present, then the publisher 2.
  const Bytes rest = B({0x01, 's', 0x01, 0x01, 'a', 0x00, 0x01, 0x02});
  expected.insert(expected.end(), rest.begin(), rest.end());
  EXPECT_EQ(*bytes, expected);
}

// Checks that bad input is refused while decoding, and with which failure, before check_request or
// check_event would see a message.
TEST(RtcWire, DecodersRefuseValuesOutsideTheirSets) {
  using framing::CodecFailure;
  struct Case {
    const char* what;
    Bytes bytes;
    CodecFailure failure;
  };
  // The numbers are the first ones out of range: requests have indexes 0 to 12, replies 0 to 5,
  // sources 0 to 3, codecs 0 and 1, link kinds 0 to 2. The port bytes 80 80 04 decode to 65536,
  // one more than 16 bits hold, and FF FF FF FF 10 passes 32 bits in its fifth byte. The address
  // cut short claims IPv6 but has four bytes left.
  const Case cases[] = {
      {"request kind 13", B({0x00, 0x0D}), CodecFailure::Custom},
      {"reply kind 6", B({0x00, 0x06}), CodecFailure::Custom},
      {"address tag 2", B({0x00, 0x03, 0x01, 0x02, 1, 2, 3, 4, 0x05}), CodecFailure::Custom},
      {"address cut short", B({0x00, 0x03, 0x01, 0x01, 1, 2, 3, 4}), CodecFailure::UnexpectedEnd},
      {"port over 16 bits", B({0x00, 0x03, 0x01, 0x00, 1, 2, 3, 4, 0x80, 0x80, 0x04}),
       CodecFailure::BadVarint},
      {"media source 4", B({0x01, 0x0B, 0x04, 0x00, 0x00, 0x00}), CodecFailure::Custom},
      {"codec 2", B({0x00, 0x01, 0x01, 0x00, 1, 2, 3, 4, 0x05, 0x02, 0x00, 0x00}),
       CodecFailure::Custom},
      {"link kind 3", B({0x00, 0x01, 0x01, 0x00, 1, 2, 3, 4, 0x05, 0x00, 0x03, 0x00}),
       CodecFailure::Custom},
      {"relayed 2", B({0x00, 0x01, 0x01, 0x00, 1, 2, 3, 4, 0x05, 0x00, 0x00, 0x02}),
       CodecFailure::BadBool},
      {"payload length over 32 bits", B({0xFF, 0xFF, 0xFF, 0xFF, 0x10, 0x09, 0x01}),
       CodecFailure::BadVarint},
  };
  // The start of the row's name selects the decoder, so a new reply row must have a name that
  // begins with "reply". Mapping the value to an int gives both branches of the conditional the
  // same type.
  for (const auto& c : cases) {
    // Kind 6 only exists as a request, so the reply case goes through the reply decoder.
    auto got = std::string_view(c.what).starts_with("reply")
                   ? framing::from_bytes<ReplyFrame>(c.bytes).map([](auto&&) { return 0; })
                   : framing::from_bytes<RequestFrame>(c.bytes).map([](auto&&) { return 0; });
    // Must stop the test when decoding succeeds, because the next line reads the error, which
    // exists only in a failed result.
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error(), c.failure) << c.what;
  }
}

}  // namespace
}  // namespace marvek::ipc::rtc
