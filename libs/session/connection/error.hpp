#pragma once

// The error of a server connection. The desktop's worker sessions (storage, media, transfer,
// crypto), the end-to-end session and the call signalling report their connection-like failures
// through it too.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/io_error.hpp"
#include "ipc/framing.hpp"
#include "sandbox/sandbox_error.hpp"

namespace marvek::session {

class ConnectionError {
 public:
  // The values are the variants' fixed indices.
  enum class Kind : std::uint8_t {
    Io = 0,
    Tls = 1,
    CertificateConfirmation = 2,
    Timeout = 3,
    Refused = 4,
    Protocol = 5,
    Rejected = 6,
    Disconnected = 7,
    Worker = 8,
    Message = 9,
    VersionRequired = 10,
  };

  // Shown as the I/O error's own text.
  static ConnectionError io(IoError error) {
    ConnectionError e(Kind::Io);
    e.io_ = std::move(error);
    return e;
  }
  // Shown as "TLS: " followed by the text.
  static ConnectionError tls(std::string text) { return with_text(Kind::Tls, std::move(text)); }
  // The server's certificate needs the user's word: `changed` when a pinned fingerprint no longer
  // matches, false on first contact. Only `message` (the TLS failure) is shown.
  static ConnectionError certificate_confirmation(bool changed, std::string fingerprint,
                                                  std::string message) {
    ConnectionError e = with_text(Kind::CertificateConfirmation, std::move(message));
    e.flag_ = changed;
    e.fingerprint_ = std::move(fingerprint);
    return e;
  }
  // `what` names the step that was awaited; shown as "timed out while " followed by it.
  static ConnectionError timeout(std::string_view what) {
    return with_text(Kind::Timeout, std::string(what));
  }
  // The TCP connection to `host` (as the user gave it) was refused on `port`.
  static ConnectionError refused(std::string host, std::uint16_t port) {
    ConnectionError e(Kind::Refused);
    e.host_ = std::move(host);
    e.port_ = port;
    return e;
  }
  // Shown as "Mumble protocol: " followed by the text.
  static ConnectionError protocol(std::string text) {
    return with_text(Kind::Protocol, std::move(text));
  }
  // The server's Reject: its type (1 to 8, 0 for none or any other) and reason.
  static ConnectionError rejected(std::uint8_t reject_type, std::string reason) {
    ConnectionError e = with_text(Kind::Rejected, std::move(reason));
    e.reject_type_ = reject_type;
    return e;
  }
  // The server removed the own user; an empty reason counts as none.
  static ConnectionError disconnected(bool banned, std::optional<std::string> actor,
                                      std::optional<std::string> reason) {
    ConnectionError e(Kind::Disconnected);
    e.flag_ = banned;
    e.actor_ = std::move(actor);
    e.reason_ = std::move(reason);
    return e;
  }
  // Shown as "worker failed: " followed by the text.
  static ConnectionError worker(std::string text) {
    return with_text(Kind::Worker, std::move(text));
  }
  // Shown as the text alone.
  static ConnectionError message_text(std::string text) {
    return with_text(Kind::Message, std::move(text));
  }
  // Both as version texts ("1.2.3").
  static ConnectionError version_required(std::string required, std::string current) {
    ConnectionError e = with_text(Kind::VersionRequired, std::move(required));
    e.current_ = std::move(current);
    return e;
  }

  // A frame error: Io stays an I/O error, every other kind becomes Worker with its text.
  static ConnectionError from_frame_error(const ipc::WorkerFrameError& error);
  // A worker that could not be started: Worker with the sandbox error's text.
  static ConnectionError from_sandbox_error(const sandbox::SandboxError& error) {
    return worker(error.message());
  }

  Kind kind() const noexcept { return kind_; }
  // Payloads; each is meaningful only for its own kinds.
  const IoError& io_error() const { return *io_; }
  // Tls, Timeout (what was awaited), Protocol, Worker and Message; the TLS failure of
  // CertificateConfirmation; the reason of Rejected; the required version of VersionRequired.
  const std::string& text() const noexcept { return text_; }
  const std::string& worker_text() const noexcept { return text_; }
  bool changed() const noexcept { return flag_; }
  const std::string& fingerprint() const noexcept { return fingerprint_; }
  const std::string& host() const noexcept { return host_; }
  std::uint16_t port() const noexcept { return port_; }
  std::uint8_t reject_type() const noexcept { return reject_type_; }
  const std::string& reason() const noexcept { return text_; }
  bool banned() const noexcept { return flag_; }
  const std::optional<std::string>& actor() const noexcept { return actor_; }
  const std::optional<std::string>& disconnect_reason() const noexcept { return reason_; }
  const std::string& required() const noexcept { return text_; }
  const std::string& current() const noexcept { return current_; }

  // The text the user is shown.
  std::string message() const;
  std::string debug() const;

  friend bool operator==(const ConnectionError&, const ConnectionError&) = default;

 private:
  explicit ConnectionError(Kind kind) : kind_(kind) {}
  static ConnectionError with_text(Kind kind, std::string text) {
    ConnectionError e(kind);
    e.text_ = std::move(text);
    return e;
  }
  Kind kind_;
  std::optional<IoError> io_;
  std::string text_;
  bool flag_ = false;  // changed, banned
  std::string fingerprint_;
  std::string host_;
  std::uint16_t port_ = 0;
  std::uint8_t reject_type_ = 0;
  std::optional<std::string> actor_;
  std::optional<std::string> reason_;
  std::string current_;
};

namespace connection {

// The display text written to a sink: anything with `append(const char*, std::size_t)` that
// returns false when it fails. Returns false only when the sink did.
template <class Sink>
bool fmt_connection_error(const ConnectionError& error, Sink& sink) {
  const std::string text = error.message();
  return sink.append(text.data(), text.size());
}

// The display text as a new string.
inline std::string connection_error_text(const ConnectionError& error) { return error.message(); }

}  // namespace connection

namespace errors {

// The same kind, with the text "context: original text".
IoError io_error_context(std::string_view context, IoError error);

}  // namespace errors

}  // namespace marvek::session
