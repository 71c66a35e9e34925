#pragma once

// The classic file exchange over a connected wormhole: the sender's transit and offer messages,
// the receiver's transit and answer, the bytes as transit records, and the receiver's
// acknowledgement with the SHA-256 of what it got.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "base/io_error.hpp"
#include "base/result.hpp"
#include "wormhole/error/wormhole_error.hpp"
#include "wormhole/session/wormhole.hpp"
#include "wormhole/transit/connect.hpp"
#include "wormhole/transit/hints.hpp"

namespace marvek::wormhole::transfer {

// How long a sender waits for the receiver's answer to its offer: a person may be asked first,
// but a receiver that never answers would hold the send for ever.
inline constexpr std::chrono::milliseconds kAnswerPatience{600'000};

struct TransitConfig {
  std::vector<transit::RelayHint> relays;
  // Without direct connections only `relays` are dialled, never a relay the peer names.
  bool direct = true;
  std::chrono::milliseconds timeout{30'000};
  // The longest wait for the peer on the transit connection once it is made.
  std::chrono::milliseconds idle = transit::kTransitIdle;
  // The sender's wait for the answer to its offer.
  std::chrono::milliseconds answer = kAnswerPatience;
};

// Bytes moved so far and the total.
using ProgressFn = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Reads the offered file at a position of the caller's own; 0 at its end.
using ReadAtFn =
    std::function<Result<std::size_t, IoError>(std::uint64_t offset, std::span<std::uint8_t> out)>;

// Sends one file: transit and offer, waits for the answer, connects, streams `size` bytes from
// `read` in records of 256 KiB and checks the receiver's acknowledgement. Peer when the
// receiver answered with an error, Transit when no connection could be made, PeerSilent when
// the answer took longer than `config.answer` or the connection waited past `config.idle`.
Result<void, WormholeError> send_file(Wormhole& wormhole, const TransitConfig& config,
                                      const ReadAtFn& read, const std::string& name,
                                      std::uint64_t size, const ProgressFn& progress);

struct Offer {
  std::string name;
  std::uint64_t size = 0;
};

// Where received bytes go; an error from `write` fails the transfer with its text.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual Result<void, IoError> write(ByteView bytes) = 0;
  // Called once all offered bytes arrived, before the acknowledgement goes out.
  virtual Result<void, IoError> finish() = 0;
};

class Receiver {
 public:
  Receiver(Wormhole& wormhole, TransitConfig config)
      : wormhole_(wormhole), config_(std::move(config)) {}
  // Waits for the sender's file offer.
  Result<Offer, WormholeError> request_offer();
  // Tells the sender "transfer rejected" and closes the wormhole.
  void reject();
  // Announces our transit, answers the offer, connects, writes the offered number of bytes into
  // `sink` and sends the acknowledgement.
  Result<void, WormholeError> accept(const ProgressFn& progress, Sink& sink);

 private:
  Wormhole& wormhole_;
  TransitConfig config_;
  std::optional<transit::Listener> listener_;
  std::optional<transit::PeerTransit> peer_;
  Offer offer_;
};

}  // namespace marvek::wormhole::transfer
