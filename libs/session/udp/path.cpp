/*
 * Runs the UDP side of voice: opens the socket, seals and sends packets, opens what arrives, and
 * judges from timestamps whether UDP works. UdpVoicePath holds the shared state. install_keys
 * makes sending and decryption possible, receive_voice records when valid traffic came in, usable
 * reads that record, and maybe_ping with voice_path_check turns a lasting silence into a report
 * for the tunnel. Nothing here takes a lock, so calls that touch the same path must not run at the
 * same time.
 */
#include "session/udp/path.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <limits>

namespace marvek::session::udp {

namespace asio = boost::asio;
using asio::ip::udp;

std::optional<UdpVoicePath> open_voice_path(const asio::any_io_executor& executor,
                                            const asio::ip::tcp::endpoint& server, bool force_tcp,
                                            Instant now) {
  const udp protocol = server.address().is_v6() ? udp::v6() : udp::v4();
  // Opened by hand so that the descriptor is close-on-exec from the start.
  const int fd = ::socket(protocol.family(), SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::nullopt;
  udp::socket socket(executor);
  boost::system::error_code ec;
  socket.assign(protocol, fd, ec);
  // The socket does not own the descriptor when assign fails, so it is closed by hand. After a
  // successful assign the socket's destructor closes it on the later error returns.
  if (ec) {
    ::close(fd);
    return std::nullopt;
  }
  const udp::endpoint local(protocol == udp::v6() ? asio::ip::address(asio::ip::address_v6::any())
                                                  : asio::ip::address(asio::ip::address_v4::any()),
                            0);
  socket.bind(local, ec);
  // Connecting a UDP socket sends nothing; it fixes the destination and makes the kernel drop
  // datagrams from other senders.
  if (!ec) socket.connect(udp::endpoint(server.address(), server.port()), ec);
  // Asio keeps its own non-blocking flag apart from the descriptor's. Without this call the
  // synchronous receive in try_recv_datagram would wait for data.
  if (!ec) socket.non_blocking(true, ec);
  if (ec) return std::nullopt;
  return UdpVoicePath(std::move(socket), now, force_tcp);
}

bool usable(const UdpVoicePath& path, Instant now) noexcept {
  if (path.force_tcp || !path.crypt || !path.last_received) return false;
  // The window is open at its end: with the last packet at 10.0 s, the path is usable at 14.9 s
  // and no longer at 15.0 s.
  return *path.last_received > now || now - *path.last_received < kLivenessWindow;
}

void install_keys(UdpVoicePath& path, VoiceCryptState crypt, Instant now) {
  path.crypt.emplace(std::move(crypt));
  // Restarts the resync timer, so failures under the old keys do not count against the new ones.
  // last_received stays, so a path that was recently heard from remains usable across a key
  // change.
  path.last_good = now;
  path.last_ping.reset();
}

asio::awaitable<bool> send_datagram(UdpVoicePath& path, ByteView packet) {
  if (!path.crypt) co_return false;
  Bytes sealed(packet.size() + kCryptOverhead);
  if (!encrypt_voice(*path.crypt, packet, sealed).ok) co_return false;
  auto [ec, sent] =
      co_await path.socket.async_send(asio::buffer(sealed), asio::as_tuple(asio::use_awaitable));
  // A short send counts as a failure, which lets send_voice fall back to the tunnel.
  co_return !ec && sent == sealed.size();
}

asio::awaitable<VoiceRoute> send_voice(UdpVoicePath* path, ByteView packet, Instant now) {
  if (path == nullptr || !usable(*path, now)) co_return VoiceRoute::Tunnel;
  co_return co_await send_datagram(*path, packet) ? VoiceRoute::Udp : VoiceRoute::Tunnel;
}

asio::awaitable<std::optional<Bytes>> maybe_ping(UdpVoicePath& path, std::uint64_t wall_ms,
                                                 std::uint64_t server_version, Instant now) {
  if (path.force_tcp || !path.crypt) co_return std::nullopt;
  // Silence is measured from the last valid packet or, before the first one, from the opening of
  // the path.
  const Instant since = path.last_received ? *path.last_received : path.opened_at;
  const auto age = now > since ? now - since : Instant::duration::zero();
  const bool is_usable = usable(path, now);
  // A working path is pinged every 2 s. A silent one is probed every second for its first 15 s and
  // every 10 s after that.
  const std::chrono::seconds interval = is_usable             ? std::chrono::seconds(2)
                                        : age > kBackoffAfter ? std::chrono::seconds(10)
                                                              : std::chrono::seconds(1);
  // With a 1 s interval, ticks handled at 3.04 s and 4.01 s are 0.97 s apart; the slack makes that
  // 1.47 s, so the second one still pings.
  if (path.last_ping) {
    if (*path.last_ping > now) co_return std::nullopt;
    // Ticks are handled a little after their second, by a varying delay: half a tick of slack
    // keeps a ping every `interval` ticks instead of one tick later whenever a delay shrank.
    if (now - *path.last_ping + std::chrono::milliseconds(500) < interval) co_return std::nullopt;
  }
  // Set before sending, so that failing sends keep to the interval as well.
  path.last_ping = now;
  // The outage clock starts with the first ping sent while the path is unusable and is not moved
  // by later ones.
  if (!is_usable && !path.down_since) path.down_since = now;
  const Bytes ping = encode_ping(server_version, wall_ms);
  (void)co_await send_datagram(path, ping);
  if (voice_path_check(path, now)) co_return encode_ping(server_version, wall_ms);
  co_return std::nullopt;
}

bool voice_path_check(UdpVoicePath& path, Instant now) noexcept {
  const bool was_alive = path.alive;
  path.alive = usable(path, now);
  // Losing a path that was alive is reported at once, without the delay below.
  if (was_alive && !path.alive) {
    path.down_since.reset();
    return true;
  }
  if (!path.down_since || path.alive) return false;
  // With pings at 0, 1 and 2 s and no reply, the check is false at 1 s and true at 2 s, the first
  // one beyond 1.5 s. Clearing the mark then lets the next ping start another round, so the report
  // repeats while the outage lasts.
  if (*path.down_since > now || now - *path.down_since <= kReportDelay) return false;
  path.down_since.reset();
  return true;
}

void add_ping_sample(UdpVoicePath& path, float rtt_ms) noexcept {
  // Stopping at the maximum keeps the count from wrapping to zero, by which the mean would then be
  // divided.
  if (path.ping_count < std::numeric_limits<std::uint32_t>::max()) ++path.ping_count;
  // The difference is taken from the old mean. Samples of 40 and 50 ms give a mean of 40 and a
  // variance of 0, then d = 10, a mean of 45 and a variance of 10.
  const float d = rtt_ms - path.ping_mean;
  path.ping_mean += d / static_cast<float>(path.ping_count);
  path.ping_variance = path.ping_count == 1 ? 0.0F : 0.9F * path.ping_variance + 0.1F * d * d;
}

VoiceReceive receive_voice(UdpVoicePath& path, ByteView datagram, std::uint64_t wall_ms,
                           Instant now) {
  if (!path.crypt) return receive::Nothing{};
  // Keeps the unsigned subtraction below from wrapping on a short datagram.
  if (datagram.size() >= kCryptOverhead) {
    Bytes plain(datagram.size() - kCryptOverhead);
    if (decrypt_voice(*path.crypt, datagram, plain).ok) {
      // Any datagram that decrypts proves the keys work, even if its content is unknown;
      // last_received moves only for pings and audio.
      path.last_good = now;
      VoicePacket packet = classify_voice_packet(plain);
      if (const auto* ping = std::get_if<Ping>(&packet)) {
        path.last_received = now;
        path.down_since.reset();
        // A timestamp ahead of the wall clock would wrap the subtraction, so it yields no sample,
        // though the ping still counts as received.
        if (wall_ms >= ping->timestamp) {
          add_ping_sample(path, static_cast<float>(wall_ms - ping->timestamp));
        }
        return receive::Ping{ping->timestamp};
      }
      if (auto* audio = std::get_if<Audio>(&packet)) {
        path.last_received = now;
        return receive::Voice{std::move(*audio)};
      }
      if (const auto* invalid = std::get_if<Invalid>(&packet);
          invalid != nullptr && invalid->kind == InvalidKind::UnsupportedCodec) {
        if (const auto sender = legacy_codec_sender(plain)) return receive::LegacyCodec{*sender};
      }
      return receive::Nothing{};
    }
  }
  // A decryption failure (or a datagram too short to hold the crypt's header).
  const bool stale = now > path.last_good && now - path.last_good > kResyncSpacing;
  const bool spaced =
      !path.last_resync || (now > *path.last_resync && now - *path.last_resync > kResyncSpacing);
  // Reached only when a datagram failed to decrypt, so silence alone asks for nothing. With the
  // last good one at 10 s, a failure at 15.1 s requests a resync and the next request must come
  // after 20.1 s.
  if (stale && spaced) {
    path.last_resync = now;
    return receive::Resync{};
  }
  return receive::Nothing{};
}

std::optional<std::size_t> try_recv_datagram(UdpVoicePath& path, ReceiveBuffer& buffer) {
  boost::system::error_code ec;
  const std::size_t n = path.socket.receive(asio::buffer(buffer), 0, ec);
  // An empty queue also shows up as an error here, since the socket does not block.
  if (ec) return std::nullopt;
  return n;
}

asio::awaitable<void> wait_datagram(UdpVoicePath& path) {
  // Waits for readability without reading, so the datagram stays queued for try_recv_datagram. The
  // error is dropped because the following receive meets it again.
  auto [ec] =
      co_await path.socket.async_wait(udp::socket::wait_read, asio::as_tuple(asio::use_awaitable));
  (void)ec;
}

}  // namespace marvek::session::udp
