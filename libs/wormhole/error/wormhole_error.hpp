#pragma once

// The error of the wormhole client, of every layer: the mailbox, the key exchange, transit and
// the file exchange. Callers map the kinds to their own texts; `message()` is the client's own
// description.

#include <cstdint>
#include <string>
#include <utility>

#include "base/io_error.hpp"

namespace marvek::wormhole {

class WormholeError {
 public:
  enum class Kind : std::uint8_t {
    // The rendezvous server could not be reached, or its connection broke.
    Rendezvous,
    // The rendezvous server answered with an error of its own (its text).
    Server,
    // The peer's first encrypted message did not open: the two sides used different codes.
    WrongCode,
    // The code's nameplate is not claimed on the server, or is taken by two others.
    NameplateUnclaimed,
    // A text that is not a wormhole code.
    InvalidCode,
    // The peer sent an error message (its text, as sent).
    Peer,
    // The peer stopped answering where it should: its version after its key exchange message,
    // the receiver's answer to an offer, or any byte of a transit connection within its limit.
    PeerSilent,
    // Neither a direct nor a relayed transit connection could be made.
    Transit,
    // A relay address that is no usable relay hint.
    InvalidRelay,
    // A peer broke the protocol: a malformed message or record (a description).
    Protocol,
    // Reading or writing bytes failed.
    Io,
  };

  static WormholeError rendezvous(std::string detail) {
    return WormholeError(Kind::Rendezvous, std::move(detail));
  }
  static WormholeError server(std::string text) {
    return WormholeError(Kind::Server, std::move(text));
  }
  static WormholeError wrong_code() { return WormholeError(Kind::WrongCode, {}); }
  static WormholeError nameplate_unclaimed() { return WormholeError(Kind::NameplateUnclaimed, {}); }
  static WormholeError invalid_code() { return WormholeError(Kind::InvalidCode, {}); }
  static WormholeError peer(std::string text) { return WormholeError(Kind::Peer, std::move(text)); }
  static WormholeError peer_silent() { return WormholeError(Kind::PeerSilent, {}); }
  static WormholeError transit() { return WormholeError(Kind::Transit, {}); }
  static WormholeError invalid_relay(std::string detail) {
    return WormholeError(Kind::InvalidRelay, std::move(detail));
  }
  static WormholeError protocol(std::string detail) {
    return WormholeError(Kind::Protocol, std::move(detail));
  }
  static WormholeError io(IoError error) {
    WormholeError e(Kind::Io, error.message());
    return e;
  }

  Kind kind() const noexcept { return kind_; }
  // The server's or the peer's text, or the detail of the description.
  const std::string& text() const noexcept { return text_; }

  std::string message() const;
  std::string debug() const;

 private:
  WormholeError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

}  // namespace marvek::wormhole
