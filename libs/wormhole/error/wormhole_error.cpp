/*
 * Renders an error as text in two forms: message() gives a sentence chosen by kind, with the
 * stored detail where the kind carries one, while debug() shows the kind's name and the raw
 * detail.
 */
#include "wormhole/error/wormhole_error.hpp"

#include <fmt/format.h>

namespace marvek::wormhole {

namespace {

std::string_view kind_name(WormholeError::Kind kind) {
  using K = WormholeError::Kind;
  switch (kind) {
    case K::Rendezvous:
      return "Rendezvous";
    case K::Server:
      return "Server";
    case K::WrongCode:
      return "WrongCode";
    case K::NameplateUnclaimed:
      return "NameplateUnclaimed";
    case K::InvalidCode:
      return "InvalidCode";
    case K::Peer:
      return "Peer";
    case K::PeerSilent:
      return "PeerSilent";
    case K::Transit:
      return "Transit";
    case K::InvalidRelay:
      return "InvalidRelay";
    case K::Protocol:
      return "Protocol";
    case K::Io:
      return "Io";
  }
  // Reached only by a value outside the enumerators; with no default case, compilers can warn when
  // a new kind is not handled here.
  return "Unknown";
}

}  // namespace

std::string WormholeError::message() const {
  switch (kind_) {
    case Kind::Rendezvous:
      return "cannot reach the rendezvous server: " + text_;
    case Kind::Server:
      return "the rendezvous server refused: " + text_;
    // The factory for this kind stores an empty text_, so the sentence is fixed.
    case Kind::WrongCode:
      return "key confirmation failed";
    case Kind::NameplateUnclaimed:
      return "the nameplate is not claimed";
    case Kind::InvalidCode:
      return "not a wormhole code";
    case Kind::Peer:
      return "remote error: " + text_;
    case Kind::PeerSilent:
      return "the peer went silent";
    case Kind::Transit:
      return "no transit connection";
    case Kind::InvalidRelay:
      return text_;
    case Kind::Protocol:
      return "protocol error: " + text_;
    case Kind::Io:
      // io() already stored the IoError's own message, so no prefix is added.
      return text_;
  }
  return text_;
}

std::string WormholeError::debug() const {
  // Kinds without detail still print the quotes, as in WormholeError(WrongCode, "").
  return fmt::format("WormholeError({}, \"{}\")", kind_name(kind_), text_);
}

}  // namespace marvek::wormhole
