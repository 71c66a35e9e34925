#pragma once

// The messages between the desktop and the RTC worker, and the structural checks that each one
// passes before it is written or acted on. A message is a worker frame on the RTC channel
// (limits::kRtc) whose payload holds the frame version, the request id, the length of the raw
// payload that follows the frame on the socket, and the request or reply. Both programs link
// this one definition, so the checks are the same on both sides.
//
// The records of the call signalling that travel here (MediaSource, Description) are defined at
// this level because the worker links this library and nothing above it.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/bytes.hpp"
#include "ipc/framing.hpp"

namespace marvek::ipc::rtc {

// Raw payload limits: a datagram (ReceivedDatagram, Transmit), an audio or a video frame.
inline constexpr std::uint64_t kMaxDatagram = 2'048;
inline constexpr std::uint64_t kMaxAudioFrame = 1'275;
inline constexpr std::uint64_t kMaxVideoFrame = 8'388'608;
inline constexpr std::size_t kMaxSdp = 32'768;
inline constexpr std::size_t kMaxTracks = 48;
inline constexpr std::size_t kMaxMid = 16;
inline constexpr std::size_t kMaxSources = 4;
inline constexpr std::size_t kMaxMediaDescriptor = 255;
inline constexpr std::uint64_t kMaxPollWaitMs = 60'000;

enum class MediaSource : std::uint8_t { Microphone, SystemAudio, Camera, ScreenVideo };
BOOST_DESCRIBE_ENUM(MediaSource, Microphone, SystemAudio, Camera, ScreenVideo)

constexpr bool is_audio(MediaSource source) noexcept {
  return source == MediaSource::Microphone || source == MediaSource::SystemAudio;
}
// The largest media frame of a source, in bytes.
constexpr std::uint64_t media_limit(MediaSource source) noexcept {
  return is_audio(source) ? kMaxAudioFrame : kMaxVideoFrame;
}

// The call's video codec.
enum class Codec : std::uint8_t { Av1, Vp9 };
BOOST_DESCRIBE_ENUM(Codec, Av1, Vp9)

enum class LinkKind : std::uint8_t { Direct, Publish, Subscribe };
BOOST_DESCRIBE_ENUM(LinkKind, Direct, Publish, Subscribe)

// One WebRTC peer connection of the call inside the worker; never 0.
using LinkId = std::uint32_t;
// A call participant; never 0 where it names a publisher.
using PeerId = std::uint64_t;
// Identifies one offer/answer exchange; never all zero.
using DescriptionId = std::array<std::uint8_t, 16>;

// An IPv4 or IPv6 address with a port. On the wire: variant index 0 with 4 address bytes or
// index 1 with 16, in network order, then the port; no flow label or scope id travels.
class SocketAddress {
 public:
  SocketAddress() = default;
  static SocketAddress v4(std::array<std::uint8_t, 4> address, std::uint16_t port) {
    SocketAddress a;
    std::copy(address.begin(), address.end(), a.bytes_.begin());
    a.port_ = port;
    return a;
  }
  static SocketAddress v6(const std::array<std::uint8_t, 16>& address, std::uint16_t port) {
    SocketAddress a;
    a.v6_ = true;
    a.bytes_ = address;
    a.port_ = port;
    return a;
  }

  bool is_v6() const noexcept { return v6_; }
  // The 4 or 16 address bytes in network order.
  ByteView address() const noexcept { return ByteView(bytes_.data(), v6_ ? 16 : 4); }
  std::uint16_t port() const noexcept { return port_; }

  friend bool operator==(const SocketAddress&, const SocketAddress&) = default;

 private:
  bool v6_ = false;
  std::array<std::uint8_t, 16> bytes_{};
  std::uint16_t port_ = 0;
};

struct DescriptionTrack {
  std::string mid;
  MediaSource purpose = MediaSource::Microphone;
  std::optional<PeerId> publisher;
  friend bool operator==(const DescriptionTrack&, const DescriptionTrack&) = default;
};
BOOST_DESCRIBE_STRUCT(DescriptionTrack, (), (mid, purpose, publisher))

// One offer or answer.
struct Description {
  DescriptionId id{};
  std::string sdp;
  std::vector<DescriptionTrack> tracks;
  friend bool operator==(const Description&, const Description&) = default;
};
BOOST_DESCRIBE_STRUCT(Description, (), (id, sdp, tracks))

// Requests, desktop to worker. The variant order of RtcRequest is the wire format.
namespace request {

// Opens the worker's call under the epoch of its media-epoch records.
struct Start {
  std::uint64_t call_epoch = 0;
  friend bool operator==(const Start&, const Start&) = default;
};
BOOST_DESCRIBE_STRUCT(Start, (), (call_epoch))

struct OpenLink {
  LinkId link = 0;
  SocketAddress local_address;
  rtc::Codec codec = rtc::Codec::Av1;
  LinkKind kind = LinkKind::Direct;
  bool relayed = false;
  friend bool operator==(const OpenLink&, const OpenLink&) = default;
};
BOOST_DESCRIBE_STRUCT(OpenLink, (), (link, local_address, codec, kind, relayed))

struct CloseLink {
  LinkId link = 0;
  friend bool operator==(const CloseLink&, const CloseLink&) = default;
};
BOOST_DESCRIBE_STRUCT(CloseLink, (), (link))

// The public address under which the desktop's media socket of a direct link is seen.
struct AddReflexiveAddress {
  LinkId link = 0;
  SocketAddress public_address;
  friend bool operator==(const AddReflexiveAddress&, const AddReflexiveAddress&) = default;
};
BOOST_DESCRIBE_STRUCT(AddReflexiveAddress, (), (link, public_address))

struct Offer {
  LinkId link = 0;
  DescriptionId description_id{};
  std::vector<MediaSource> sources;
  friend bool operator==(const Offer&, const Offer&) = default;
};
BOOST_DESCRIBE_STRUCT(Offer, (), (link, description_id, sources))

struct Republish {
  LinkId link = 0;
  DescriptionId description_id{};
  std::vector<MediaSource> sources;
  std::vector<MediaSource> restart;
  friend bool operator==(const Republish&, const Republish&) = default;
};
BOOST_DESCRIBE_STRUCT(Republish, (), (link, description_id, sources, restart))

struct RemoteOffer {
  LinkId link = 0;
  Description description;
  friend bool operator==(const RemoteOffer&, const RemoteOffer&) = default;
};
BOOST_DESCRIBE_STRUCT(RemoteOffer, (), (link, description))

struct RemoteAnswer {
  LinkId link = 0;
  Description description;
  friend bool operator==(const RemoteAnswer&, const RemoteAnswer&) = default;
};
BOOST_DESCRIBE_STRUCT(RemoteAnswer, (), (link, description))

// The datagram itself is the raw payload.
struct ReceivedDatagram {
  LinkId link = 0;
  SocketAddress source;
  friend bool operator==(const ReceivedDatagram&, const ReceivedDatagram&) = default;
};
BOOST_DESCRIBE_STRUCT(ReceivedDatagram, (), (link, source))

struct Poll {
  LinkId link = 0;
  friend bool operator==(const Poll&, const Poll&) = default;
};
BOOST_DESCRIBE_STRUCT(Poll, (), (link))

// The one or two links over which outgoing media goes.
struct SelectLinks {
  std::vector<LinkId> links;
  friend bool operator==(const SelectLinks&, const SelectLinks&) = default;
};
BOOST_DESCRIBE_STRUCT(SelectLinks, (), (links))

// The encoded frame is the raw payload; `descriptor` is its video dependency descriptor.
struct SendMedia {
  MediaSource source = MediaSource::Microphone;
  std::uint64_t timestamp = 0;
  bool key_frame = false;
  Bytes descriptor;
  friend bool operator==(const SendMedia&, const SendMedia&) = default;
};
BOOST_DESCRIBE_STRUCT(SendMedia, (), (source, timestamp, key_frame, descriptor))

struct RequestKeyFrame {
  LinkId link = 0;
  PeerId publisher = 0;
  MediaSource source = MediaSource::Microphone;
  friend bool operator==(const RequestKeyFrame&, const RequestKeyFrame&) = default;
};
BOOST_DESCRIBE_STRUCT(RequestKeyFrame, (), (link, publisher, source))

}  // namespace request

using RtcRequest =
    std::variant<request::Start, request::OpenLink, request::CloseLink,
                 request::AddReflexiveAddress, request::Offer, request::Republish,
                 request::RemoteOffer, request::RemoteAnswer, request::ReceivedDatagram,
                 request::Poll, request::SelectLinks, request::SendMedia, request::RequestKeyFrame>;

// Events of a link, carried by reply::Event.
namespace event {

struct Connected {
  friend bool operator==(const Connected&, const Connected&) = default;
};
BOOST_DESCRIBE_STRUCT(Connected, (), ())

struct Disconnected {
  friend bool operator==(const Disconnected&, const Disconnected&) = default;
};
BOOST_DESCRIBE_STRUCT(Disconnected, (), ())

struct BitrateEstimate {
  std::uint64_t bits_per_second = 0;
  friend bool operator==(const BitrateEstimate&, const BitrateEstimate&) = default;
};
BOOST_DESCRIBE_STRUCT(BitrateEstimate, (), (bits_per_second))

// A peer wants a key frame of one of the desktop's own video sources.
struct KeyFrameWanted {
  MediaSource source = MediaSource::Camera;
  friend bool operator==(const KeyFrameWanted&, const KeyFrameWanted&) = default;
};
BOOST_DESCRIBE_STRUCT(KeyFrameWanted, (), (source))

// A received, decrypted media frame; the frame is the raw payload.
struct MediaFrame {
  PeerId publisher = 0;
  MediaSource source = MediaSource::Microphone;
  std::uint64_t timestamp = 0;
  bool contiguous = false;  // false when frames of the track were lost or refused before
  bool key_frame = false;
  friend bool operator==(const MediaFrame&, const MediaFrame&) = default;
};
BOOST_DESCRIBE_STRUCT(MediaFrame, (), (publisher, source, timestamp, contiguous, key_frame))

}  // namespace event

using RtcEvent = std::variant<event::Connected, event::Disconnected, event::BitrateEstimate,
                              event::KeyFrameWanted, event::MediaFrame>;

// Replies, worker to desktop. The variant order of RtcReply is the wire format.
namespace reply {

struct Done {
  friend bool operator==(const Done&, const Done&) = default;
};
BOOST_DESCRIBE_STRUCT(Done, (), ())

// The worker refused or failed the request; the reason does not travel.
struct Refused {
  friend bool operator==(const Refused&, const Refused&) = default;
};
BOOST_DESCRIBE_STRUCT(Refused, (), ())

struct LocalDescription {
  LinkId link = 0;
  Description description;
  friend bool operator==(const LocalDescription&, const LocalDescription&) = default;
};
BOOST_DESCRIBE_STRUCT(LocalDescription, (), (link, description))

// Poll the link again after this many milliseconds (0: at once).
struct Timeout {
  LinkId link = 0;
  std::uint64_t wait_ms = 0;
  friend bool operator==(const Timeout&, const Timeout&) = default;
};
BOOST_DESCRIBE_STRUCT(Timeout, (), (link, wait_ms))

// A datagram for the desktop to send; the datagram is the raw payload.
struct Transmit {
  LinkId link = 0;
  SocketAddress destination;
  friend bool operator==(const Transmit&, const Transmit&) = default;
};
BOOST_DESCRIBE_STRUCT(Transmit, (), (link, destination))

struct Event {
  LinkId link = 0;
  RtcEvent event;
  friend bool operator==(const Event&, const Event&) = default;
};
BOOST_DESCRIBE_STRUCT(Event, (), (link, event))

}  // namespace reply

using RtcReply = std::variant<reply::Done, reply::Refused, reply::LocalDescription, reply::Timeout,
                              reply::Transmit, reply::Event>;

// What follows the frame version and the request id in an RTC frame payload: the length of the
// raw payload that follows the frame on the socket, then the message.
struct RequestFrame {
  std::uint32_t payload_length = 0;
  RtcRequest request;
  friend bool operator==(const RequestFrame&, const RequestFrame&) = default;
};
BOOST_DESCRIBE_STRUCT(RequestFrame, (), (payload_length, request))

struct ReplyFrame {
  std::uint32_t payload_length = 0;
  RtcReply reply;
  friend bool operator==(const ReplyFrame&, const ReplyFrame&) = default;
};
BOOST_DESCRIBE_STRUCT(ReplyFrame, (), (payload_length, reply))

// A port other than 0 and neither the unspecified nor a multicast address.
bool is_usable(const SocketAddress& address) noexcept;
bool is_valid(const Description& description) noexcept;

// Whether a request with this many raw payload bytes may be written (desktop) or acted on
// (worker).
bool check_request(const RtcRequest& request, std::uint64_t payload_length) noexcept;
// Whether a reply with this many raw payload bytes may be acted on (desktop) or written (worker).
bool check_event(const RtcReply& reply, std::uint64_t payload_length) noexcept;

}  // namespace marvek::ipc::rtc

namespace marvek::ipc::framing {

template <>
struct Codec<rtc::SocketAddress> {
  static std::size_t size(const rtc::SocketAddress& a) {
    return 1 + a.address().size() + varint_size(a.port());
  }
  static std::size_t charge(const rtc::SocketAddress&) { return 0; }
  static Status encode(Encoder& e, const rtc::SocketAddress& a) {
    if (auto s = e.put_byte(a.is_v6() ? 1 : 0); !s) return s;
    if (auto s = e.put(a.address()); !s) return s;
    return e.put_varint(a.port());
  }
  static Status decode(Decoder& d, rtc::SocketAddress& a) {
    std::uint64_t tag = 0;
    if (auto s = d.get_varint<32>(tag); !s) return s;
    if (tag > 1) return fail(CodecFailure::Custom);
    std::uint16_t port = 0;
    if (tag == 0) {
      std::array<std::uint8_t, 4> bytes{};
      if (auto s = framing::decode(d, bytes); !s) return s;
      if (auto s = framing::decode(d, port); !s) return s;
      a = rtc::SocketAddress::v4(bytes, port);
    } else {
      std::array<std::uint8_t, 16> bytes{};
      if (auto s = framing::decode(d, bytes); !s) return s;
      if (auto s = framing::decode(d, port); !s) return s;
      a = rtc::SocketAddress::v6(bytes, port);
    }
    return {};
  }
};

}  // namespace marvek::ipc::framing
