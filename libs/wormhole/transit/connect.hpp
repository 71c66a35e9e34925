#pragma once

// Setting up one transit connection: direct attempts to the peer's hints, connections the peer
// makes to our listener, and relay connections, all raced; the sender picks the first that
// passes the handshake ("go"), the receiver takes the one it hears "go" on.

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "base/fd.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "wormhole/error/wormhole_error.hpp"
#include "wormhole/transit/hints.hpp"
#include "wormhole/transit/records.hpp"

namespace marvek::wormhole::transit {

enum class Role : std::uint8_t { Sender, Receiver };

// How long a transit connection may wait for the peer to take or give a byte: a receiver that
// stopped reading, or a sender that stopped sending, would otherwise hold its transfer for ever.
inline constexpr std::chrono::milliseconds kTransitIdle{120'000};

// A listening TCP socket on every IPv4 address, and the hints that name it.
class Listener {
 public:
  static Result<Listener, WormholeError> open();
  const std::vector<TcpHint>& hints() const noexcept { return hints_; }
  int fd() const noexcept { return fd_.get(); }

 private:
  UniqueFd fd_;
  std::vector<TcpHint> hints_;
};

class Crew;

// The records of one connection. Records begun with `begin_record` queue in one buffer and go
// out in a single write once a batch has gathered (or on `flush`, or before any `receive`), so
// small records share a segment and bulk ones share a syscall. A batch is sealed at its write,
// its records side by side on a small crew of helper threads; the whole records one read
// brought are opened side by side the same way, and handed out one at a time.
//
// A read or a write that waits longer than `idle` for the peer fails with PeerSilent.
class RecordPipe {
 public:
  RecordPipe(UniqueFd fd, SecretBytes out_key, SecretBytes in_key,
             std::chrono::milliseconds idle = kTransitIdle);
  RecordPipe(RecordPipe&&) noexcept;
  RecordPipe& operator=(RecordPipe&&) noexcept;
  ~RecordPipe();
  // Seals one record and writes it out at once.
  Result<void, WormholeError> send(ByteView plaintext);
  // Room for the plaintext of the next record, `size` bytes; the caller fills the first `used`
  // of them and calls `end_record(used)`.
  std::span<std::uint8_t> begin_record(std::size_t size);
  Result<void, WormholeError> end_record(std::size_t used);
  Result<void, WormholeError> flush();
  // The next record's plaintext, within the pipe's buffer until the next receive.
  Result<ByteView, WormholeError> receive_in_place();
  Result<Bytes, WormholeError> receive();
  // Ends our direction and waits up to `patience` for the peer to end its own, reading and
  // dropping what still comes. What we wrote then has left: a WebSocket relay's bridge forwards
  // it on a thread of this process, which must not exit under it.
  void finish(std::chrono::milliseconds patience);

 private:
  struct Queued {
    std::size_t at = 0;  // where the record starts in out_
    std::size_t used = 0;
    std::uint64_t number = 0;
  };
  struct Opened {
    Result<std::span<std::uint8_t>, WormholeError> plain;
  };
  Crew& crew();

  UniqueFd fd_;
  RecordSealer sealer_;
  RecordOpener opener_;
  RecordSplitter splitter_;
  Bytes out_;  // queued records, then room
  std::size_t out_used_ = 0;
  std::vector<Queued> queued_;  // ended records, not sealed yet
  std::vector<Opened> opened_;  // opened records of the last read, handed out from `handed_`
  std::size_t handed_ = 0;
  std::optional<WormholeError> failed_;  // a record that did not open ends the connection
  std::unique_ptr<Crew> crew_;           // started with the first batch of several records
};

struct ConnectOptions {
  Role role = Role::Sender;
  ByteView transit_key;
  std::string side;               // our wormhole side, for the relay
  Abilities ours;                 // what we may use
  std::vector<RelayHint> relays;  // ours, and the peer's where direct transit is allowed
  const PeerTransit* peer = nullptr;
  const Listener* listener = nullptr;  // when direct connections are allowed
  std::chrono::milliseconds timeout{30'000};
  std::chrono::milliseconds relay_delay{2'000};   // when direct hints exist
  std::chrono::milliseconds idle = kTransitIdle;  // of the connection made
};

// Transit when no candidate passes within the timeout.
Result<RecordPipe, WormholeError> connect(const ConnectOptions& options);

}  // namespace marvek::wormhole::transit
