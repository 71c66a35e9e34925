#pragma once

// The UDP side of a connection's voice: one socket connected to the server, the rules that say
// whether UDP currently works, encrypted voice and ping datagrams, the UDP round-trip statistics,
// the crypt resync request after lasting decryption failures, and the decision to tell the server
// through the TLS tunnel that UDP stopped working. Tunnel writes belong to the connection loop's
// frame writer, so the operations here say when one is due instead of writing it.

#include <array>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>

#include "base/bytes.hpp"
#include "session/udp/voice_crypt.hpp"
#include "session/udp/voice_packet.hpp"

namespace marvek::session::udp {

using Instant = std::chrono::steady_clock::time_point;

inline constexpr std::size_t kReceiveBufferSize = 1028;
using ReceiveBuffer = std::array<std::uint8_t, kReceiveBufferSize>;

inline constexpr std::chrono::seconds kLivenessWindow{5};
inline constexpr std::chrono::seconds kResyncSpacing{5};
inline constexpr std::chrono::milliseconds kReportDelay{1500};
inline constexpr std::chrono::seconds kBackoffAfter{15};

struct UdpVoicePath {
  UdpVoicePath(boost::asio::ip::udp::socket s, Instant now, bool force)
      : socket(std::move(s)), opened_at(now), last_good(now), force_tcp(force) {}

  std::optional<VoiceCryptState> crypt;  // absent until the server's CryptSetup
  boost::asio::ip::udp::socket socket;   // connected to the server's address
  Instant opened_at;
  Instant last_good;                     // last datagram that decrypted; also key installation
  std::optional<Instant> last_received;  // last decrypted ping or voice
  std::optional<Instant> last_resync;
  std::optional<Instant> last_ping;
  std::optional<Instant> down_since;
  std::uint32_t ping_count = 0;  // saturating
  float ping_mean = 0;           // milliseconds
  float ping_variance = 0;       // square milliseconds
  bool alive = false;            // last liveness decision of voice_path_check
  bool force_tcp = false;
};

// Binds an ephemeral port of the server's family and connects to the server's address (the TCP
// peer's address and port). Nothing when either fails: voice then uses the tunnel only.
std::optional<UdpVoicePath> open_voice_path(const boost::asio::any_io_executor& executor,
                                            const boost::asio::ip::tcp::endpoint& server,
                                            bool force_tcp, Instant now);

// Not forced to TCP, keys installed, and a ping or voice decrypted less than 5 s ago (a time
// later than now counts as fresh).
bool usable(const UdpVoicePath& path, Instant now) noexcept;

// The server's CryptSetup keys: the next tick pings at once.
void install_keys(UdpVoicePath& path, VoiceCryptState crypt, Instant now);

// Encrypts one plaintext packet and hands it to the socket. False without keys or on any error.
boost::asio::awaitable<bool> send_datagram(UdpVoicePath& path, ByteView packet);

enum class VoiceRoute : std::uint8_t { Udp, Tunnel };

// Sends by UDP when the path exists and is usable and the send goes out; otherwise the caller
// writes the packet through the tunnel. Each packet goes one way only.
boost::asio::awaitable<VoiceRoute> send_voice(UdpVoicePath* path, ByteView packet, Instant now);

// On each tick: sends a UDP ping when one is due and gives the ping to write through the tunnel
// when the server must now be told that UDP is not working.
boost::asio::awaitable<std::optional<Bytes>> maybe_ping(UdpVoicePath& path, std::uint64_t wall_ms,
                                                        std::uint64_t server_version, Instant now);

// Stores the new liveness in `alive`; true when the tunnel report is due.
bool voice_path_check(UdpVoicePath& path, Instant now) noexcept;

namespace receive {
struct Nothing {
  friend bool operator==(const Nothing&, const Nothing&) = default;
};
struct Resync {
  friend bool operator==(const Resync&, const Resync&) = default;
};
struct Ping {
  std::uint64_t timestamp = 0;
  friend bool operator==(const Ping&, const Ping&) = default;
};
struct Voice {
  Audio packet;
  friend bool operator==(const Voice&, const Voice&) = default;
};
// Voice in a codec this client cannot play, from `sender`.
struct LegacyCodec {
  std::uint32_t sender = 0;
  friend bool operator==(const LegacyCodec&, const LegacyCodec&) = default;
};
}  // namespace receive
using VoiceReceive = std::variant<receive::Nothing, receive::Resync, receive::Ping, receive::Voice,
                                  receive::LegacyCodec>;

// Handles one received datagram: decrypts it, keeps the ping statistics and asks for a resync
// after more than 5 s without a good datagram (at most once per 5 s).
VoiceReceive receive_voice(UdpVoicePath& path, ByteView datagram, std::uint64_t wall_ms,
                           Instant now);

// One ping reply's round trip of `rtt_ms` into the running mean and smoothed variance.
void add_ping_sample(UdpVoicePath& path, float rtt_ms) noexcept;

// The next datagram without waiting (cut to the buffer's size); nothing when none is queued or
// the receive failed.
std::optional<std::size_t> try_recv_datagram(UdpVoicePath& path, ReceiveBuffer& buffer);
// Completes when a datagram can be read (or the socket failed).
boost::asio::awaitable<void> wait_datagram(UdpVoicePath& path);

}  // namespace marvek::session::udp
