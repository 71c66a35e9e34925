/*
 * Decides whether a message may be passed on, from its fields and the number of raw bytes that go
 * with it. check_request and check_event visit the variant and apply the one predicate written for
 * the alternative it holds; those predicates share the helpers for addresses, descriptions and
 * payload sizes. Nothing here keeps state, so a link is only compared with 0 and not with the
 * links that are open.
 */
#include "ipc/rtc.hpp"

#include <algorithm>

namespace marvek::ipc::rtc {

namespace {

// Merges the lambdas into one overload set for std::visit. The visitors below have no catch-all
// lambda, so a new variant alternative without a check of its own fails to compile.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

bool all_zero(ByteView bytes) noexcept {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

bool is_mid_char(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

bool is_valid_mid(const std::string& mid) noexcept {
  return !mid.empty() && mid.size() <= kMaxMid && std::all_of(mid.begin(), mid.end(), is_mid_char);
}

bool contains(const std::vector<MediaSource>& sources, MediaSource source) noexcept {
  return std::find(sources.begin(), sources.end(), source) != sources.end();
}

bool is_media_payload(MediaSource source, std::uint64_t n) noexcept {
  return n >= 1 && n <= media_limit(source);
}

bool is_datagram_payload(std::uint64_t n) noexcept { return n >= 1 && n <= kMaxDatagram; }

}  // namespace

// The first byte settles multicast: 0xFF for IPv6, 224 to 239 for IPv4. First bytes 223 and 240
// therefore pass, and so does the IPv4 broadcast address.
bool is_usable(const SocketAddress& address) noexcept {
  if (address.port() == 0) return false;
  const ByteView bytes = address.address();
  if (all_zero(bytes)) return false;
  if (address.is_v6()) return bytes[0] != 0xFF;
  return bytes[0] < 224 || bytes[0] > 239;
}

bool is_valid(const Description& description) noexcept {
  return !all_zero(description.id) && !description.sdp.empty() &&
         description.sdp.size() <= kMaxSdp && description.tracks.size() <= kMaxTracks &&
         std::all_of(description.tracks.begin(), description.tracks.end(),
                     [](const DescriptionTrack& track) {
                       // A track without a publisher passes, because an empty optional compares
                       // unequal to PeerId{0}; only a publisher that is present and 0 is refused.
                       return is_valid_mid(track.mid) && track.publisher != PeerId{0};
                     });
}

bool check_request(const RtcRequest& request, std::uint64_t n) noexcept {
  using namespace rtc::request;
  return std::visit(
      Overloaded{
          [&](const Start& r) { return n == 0 && r.call_epoch != 0; },
          [&](const OpenLink& r) { return n == 0 && r.link != 0 && is_usable(r.local_address); },
          [&](const CloseLink& r) { return n == 0 && r.link != 0; },
          [&](const AddReflexiveAddress& r) {
            return n == 0 && r.link != 0 && is_usable(r.public_address);
          },
          [&](const Offer& r) {
            return n == 0 && r.link != 0 && !all_zero(r.description_id) && !r.sources.empty() &&
                   r.sources.size() <= kMaxSources;
          },
          [&](const Republish& r) {
            // Unlike an Offer, this may name no sources at all, but then restart must be empty
            // too, since every restarted source has to appear in sources. Repeated entries pass
            // within the size limits.
            return n == 0 && r.link != 0 && !all_zero(r.description_id) &&
                   r.sources.size() <= kMaxSources && r.restart.size() <= kMaxSources &&
                   std::all_of(r.restart.begin(), r.restart.end(),
                               [&](MediaSource s) { return contains(r.sources, s); });
          },
          [&](const RemoteOffer& r) { return n == 0 && r.link != 0 && is_valid(r.description); },
          [&](const RemoteAnswer& r) { return n == 0 && r.link != 0 && is_valid(r.description); },
          [&](const ReceivedDatagram& r) {
            return is_datagram_payload(n) && r.link != 0 && is_usable(r.source);
          },
          [&](const Poll& r) { return n == 0 && r.link != 0; },
          [&](const SelectLinks& r) {
            // Only the count and the value 0 matter here, so naming the same link twice passes.
            return n == 0 && (r.links.size() == 1 || r.links.size() == 2) &&
                   std::find(r.links.begin(), r.links.end(), LinkId{0}) == r.links.end();
          },
          [&](const SendMedia& r) {
            // Audio may carry 1 to 1275 bytes and no descriptor; video may carry up to 8388608
            // bytes and a descriptor of up to 255, which may also be empty.
            return is_media_payload(r.source, n) && r.descriptor.size() <= kMaxMediaDescriptor &&
                   (!is_audio(r.source) || r.descriptor.empty());
          },
          [&](const RequestKeyFrame& r) { return n == 0 && r.link != 0 && r.publisher != 0; },
      },
      request);
}

bool check_event(const RtcReply& reply, std::uint64_t n) noexcept {
  using namespace rtc::reply;
  return std::visit(
      Overloaded{
          [&](const Done&) { return n == 0; },
          [&](const Refused&) { return n == 0; },
          [&](const LocalDescription& r) {
            return n == 0 && r.link != 0 && is_valid(r.description);
          },
          [&](const Timeout& r) { return n == 0 && r.link != 0 && r.wait_ms <= kMaxPollWaitMs; },
          [&](const Transmit& r) {
            return is_datagram_payload(n) && r.link != 0 && is_usable(r.destination);
          },
          [&](const Event& r) {
            if (r.link == 0) return false;
            // A media frame is the one event with raw bytes, and it needs at least one; the other
            // events must come with none.
            if (const auto* frame = std::get_if<event::MediaFrame>(&r.event)) {
              return frame->publisher != 0 && is_media_payload(frame->source, n);
            }
            return n == 0;
          },
      },
      reply);
}

}  // namespace marvek::ipc::rtc
