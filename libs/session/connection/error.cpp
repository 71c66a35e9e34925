/*
 * Gives each error kind its wording for the user in message() and a dump of its fields in debug().
 * Both switch on kind_ and read the fields which that kind's factory filled in, so a new kind
 * needs a case in each. The remaining functions adapt errors from elsewhere: frame errors become
 * connection errors, and I/O errors gain a context.
 */
#include "session/connection/error.hpp"

#include <fmt/format.h>

#include "base/unicode.hpp"

namespace marvek::session {

namespace {

// Keeps an absent text apart from an empty one: none gives None, an empty string gives Some("").
std::string quoted_or_none(const std::optional<std::string>& text) {
  return text ? fmt::format("Some(\"{}\")", *text) : "None";
}

}  // namespace

ConnectionError ConnectionError::from_frame_error(const ipc::WorkerFrameError& error) {
  // Io is passed on whole, so its kind survives and message() shows it without the "worker failed:
  // " prefix.
  if (error.kind() == ipc::WorkerFrameError::Kind::Io) return io(error.io_error());
  return worker(error.message());
}

std::string ConnectionError::message() const {
  switch (kind_) {
    case Kind::Io:
      // io_ is set here, because io() is the one factory that makes this kind.
      return io_->message();
    case Kind::Tls:
      return "TLS: " + text_;
    case Kind::CertificateConfirmation:
      return "server certificate requires confirmation: " + text_;
    case Kind::Timeout:
      return "timed out while " + text_;
    case Kind::Refused:
      return fmt::format(
          "{} refused the connection on port {}: no Mumble server is listening there (check the "
          "port)",
          host_, port_);
    case Kind::Protocol:
      return "Mumble protocol: " + text_;
    case Kind::Rejected:
      return "server rejected connection: " + text_;
    case Kind::Disconnected: {
      // An empty reason is treated like none, or the sentence would end in a bare ": ".
      const bool has_reason = reason_ && !reason_->empty();
      // Without an actor the banned flag is not shown: a ban and a kick both read "Disconnected by
      // the server".
      if (!actor_) {
        return has_reason ? "Disconnected by the server: " + *reason_
                          : "Disconnected by the server";
      }
      const char* verb = flag_ ? "banned" : "kicked";
      // The server's name for the actor must not turn the sentence's own words.
      const std::string actor = unicode::isolated_bidi(*actor_);
      return has_reason ? fmt::format("You were {} by {}: {}", verb, actor, *reason_)
                        : fmt::format("You were {} by {}", verb, actor);
    }
    case Kind::Worker:
      return "worker failed: " + text_;
    case Kind::Message:
      return text_;
    case Kind::VersionRequired:
      return fmt::format(
          "This server requires Marvek {} or newer; this is Marvek {}. Update Marvek to connect.",
          text_, current_);
  }
  // Reached only when kind_ holds none of the listed values. With no default label, compilers can
  // warn about an enumerator that lacks a case.
  return {};
}

std::string ConnectionError::debug() const {
  switch (kind_) {
    case Kind::Io:
      return fmt::format("Io({})", io_->debug());
    case Kind::Tls:
      return fmt::format("Tls(\"{}\")", text_);
    case Kind::CertificateConfirmation:
      // Doubled braces are fmt's escape for a single literal brace.
      return fmt::format(
          "CertificateConfirmation {{ changed: {}, fingerprint: \"{}\", message: \"{}\" }}", flag_,
          fingerprint_, text_);
    case Kind::Timeout:
      return fmt::format("Timeout(\"{}\")", text_);
    case Kind::Refused:
      return fmt::format("Refused {{ host: \"{}\", port: {} }}", host_, port_);
    case Kind::Protocol:
      return fmt::format("Protocol(\"{}\")", text_);
    case Kind::Rejected:
      return fmt::format("Rejected {{ reject_type: {}, reason: \"{}\" }}", reject_type_, text_);
    case Kind::Disconnected:
      // Shows what message() folds together: the banned flag without an actor, and an empty reason
      // as against none.
      return fmt::format("Disconnected {{ banned: {}, actor: {}, reason: {} }}", flag_,
                         quoted_or_none(actor_), quoted_or_none(reason_));
    case Kind::Worker:
      return fmt::format("Worker(\"{}\")", text_);
    case Kind::Message:
      return fmt::format("Message(\"{}\")", text_);
    case Kind::VersionRequired:
      return fmt::format("VersionRequired {{ required: \"{}\", current: \"{}\" }}", text_,
                         current_);
  }
  return {};
}

namespace errors {

// Contexts stack from the outside in: adding "a" and then "b" to "not found" gives "b: a: not
// found".
IoError io_error_context(std::string_view context, IoError error) {
  return IoError(error.kind(), fmt::format("{}: {}", context, error.message()));
}

}  // namespace errors

}  // namespace marvek::session
