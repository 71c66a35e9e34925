/*
 * Pins the exact texts and kinds of connection errors, mostly through tables of cases that are
 * compared whole. The first group checks the conversion from worker frame errors, the second the
 * wording of each kind, the sink writer and the context helper. Since the strings are compared
 * literally, a change of wording in the error code must be made here too.
 */
#include "session/connection/error.hpp"

#include <gtest/gtest.h>

namespace marvek::session {
namespace {

using ipc::WorkerFrameError;
using ipc::framing::CodecFailure;

// Each case gives the frame error, the expected connection error and its shown text. Equality
// compares all fields, so a conversion with the right text but the wrong kind still fails.
TEST(ConnectionError, FromFrameErrorKeepsIoAndNamesTheWorkerOtherwise) {
  // Shared by the input and the expected value of the Io case, so both hold the same kind and
  // text.
  const IoError early_eof(IoErrorKind::UnexpectedEnd, "early eof");
  struct Case {
    WorkerFrameError from;
    ConnectionError to;
    std::string message;
  };
  const Case cases[] = {
      {WorkerFrameError::io(early_eof), ConnectionError::io(early_eof), "early eof"},
      {WorkerFrameError::too_large(),
       ConnectionError::worker("worker frame exceeds its size limit"),
       "worker failed: worker frame exceeds its size limit"},
      {WorkerFrameError::version(3), ConnectionError::worker("unsupported worker frame version 3"),
       "worker failed: unsupported worker frame version 3"},
      {WorkerFrameError::trailing_bytes(),
       ConnectionError::worker("trailing bytes in a worker frame"),
       "worker failed: trailing bytes in a worker frame"},
      {WorkerFrameError::payload_decode(CodecFailure::BadUtf8),
       ConnectionError::worker("Tried to parse invalid utf-8"),
       "worker failed: Tried to parse invalid utf-8"},
  };
  for (const auto& c : cases) {
    const auto got = ConnectionError::from_frame_error(c.from);
    // On failure both debug texts are printed, as the loop alone would not tell which case broke.
    EXPECT_EQ(got, c.to) << c.from.debug() << " became " << got.debug();
    EXPECT_EQ(got.message(), c.message);
  }
  // The outer Io(...) comes from ConnectionError and the inner IoError(...) from the wrapped
  // error, which shows that the error was nested and not flattened to text.
  EXPECT_EQ(ConnectionError::from_frame_error(WorkerFrameError::io(early_eof)).debug(),
            "Io(IoError(UnexpectedEnd, \"early eof\"))");
}

}  // namespace
}  // namespace marvek::session

namespace marvek::session {
namespace {

// Covers each Kind at least once. Disconnected has several rows because its sentence depends on
// actor, reason and the banned flag together.
TEST(ConnectionError, EveryVariantShowsItsFixedText) {
  using K = ConnectionError::Kind;
  struct Case {
    ConnectionError error;
    K kind;
    std::string text;
  };
  // An empty reason and an absent one must read alike, and a ban without an actor must not say
  // "banned". In the right-to-left row the name is put between U+2068 and U+2069, and U+202C first
  // ends the override that the name opened, so ": spam" keeps its direction.
  const Case cases[] = {
      {ConnectionError::io(IoError(IoErrorKind::InvalidInput, "could not resolve to any address")),
       K::Io, "could not resolve to any address"},
      {ConnectionError::tls("invalid TLS server name"), K::Tls, "TLS: invalid TLS server name"},
      {ConnectionError::certificate_confirmation(true, std::string(64, 'a'), "invalid peer"),
       K::CertificateConfirmation, "server certificate requires confirmation: invalid peer"},
      {ConnectionError::timeout("TLS handshake"), K::Timeout, "timed out while TLS handshake"},
      {ConnectionError::refused("::1", 64738), K::Refused,
       "::1 refused the connection on port 64738: no Mumble server is listening there (check the "
       "port)"},
      {ConnectionError::protocol("oversized control frame"), K::Protocol,
       "Mumble protocol: oversized control frame"},
      {ConnectionError::rejected(3, "Wrong password for this registered username."), K::Rejected,
       "server rejected connection: Wrong password for this registered username."},
      {ConnectionError::disconnected(false, std::nullopt, std::nullopt), K::Disconnected,
       "Disconnected by the server"},
      {ConnectionError::disconnected(true, std::nullopt, ""), K::Disconnected,
       "Disconnected by the server"},
      {ConnectionError::disconnected(false, std::nullopt, "spam"), K::Disconnected,
       "Disconnected by the server: spam"},
      {ConnectionError::disconnected(false, "Alice", ""), K::Disconnected,
       "You were kicked by Alice"},
      {ConnectionError::disconnected(true, "Alice", std::nullopt), K::Disconnected,
       "You were banned by Alice"},
      {ConnectionError::disconnected(true, "Alice", "spam"), K::Disconnected,
       "You were banned by Alice: spam"},
      // An actor's name that turns text right to left is closed before ": ".
      {ConnectionError::disconnected(false, "\u202Eecila", "spam"), K::Disconnected,
       "You were kicked by \u2068\u202Eecila\u202C\u2069: spam"},
      {ConnectionError::worker("no reply"), K::Worker, "worker failed: no reply"},
      {ConnectionError::message_text("Plain words."), K::Message, "Plain words."},
      {ConnectionError::version_required("0.4.0-rc.1", "0.3.0"), K::VersionRequired,
       "This server requires Marvek 0.4.0-rc.1 or newer; this is Marvek 0.3.0. Update Marvek to "
       "connect."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind) << c.error.debug();
    EXPECT_EQ(c.error.message(), c.text) << c.error.debug();
    // The free function must give the same text as message().
    EXPECT_EQ(connection::connection_error_text(c.error), c.text);
  }
  // The variant index is the kind's value.
  EXPECT_EQ(static_cast<int>(K::CertificateConfirmation), 2);
  // The last enumerator: a kind inserted before it without an explicit value of its own kind would
  // not move it, but renumbering it would fail here.
  EXPECT_EQ(static_cast<int>(K::VersionRequired), 10);

  // The table has a changed certificate; this is the other case, false, and it also checks that
  // the fingerprint is kept although message() leaves it out.
  const auto confirm = ConnectionError::certificate_confirmation(false, "ab", "unknown issuer");
  EXPECT_FALSE(confirm.changed());
  EXPECT_EQ(confirm.fingerprint(), "ab");
  EXPECT_EQ(confirm.debug(),
            "CertificateConfirmation { changed: false, fingerprint: \"ab\", message: \"unknown "
            "issuer\" }");
}

// Uses a hand-written sink, since the template asks only for an append() that takes a pointer and
// a length and returns something convertible to bool.
TEST(ConnectionError, FormatsIntoASinkAndReportsItsFailure) {
  struct Sink {
    std::string out;
    bool ok = true;
    bool append(const char* data, std::size_t n) {
      // A broken sink stores nothing and reports false, which is the value the writer has to pass
      // on.
      if (ok) out.append(data, n);
      return ok;
    }
  };
  Sink good;
  EXPECT_TRUE(connection::fmt_connection_error(ConnectionError::timeout("connecting"), good));
  EXPECT_EQ(good.out, "timed out while connecting");
  // Aggregate initialisation: out starts empty and ok is false, so the very first append fails.
  Sink broken{{}, false};
  EXPECT_FALSE(connection::fmt_connection_error(ConnectionError::timeout("connecting"), broken));
}

// Callers can still branch on NotFound after the file name has been put in front of the text.
TEST(ConnectionError, IoErrorContextKeepsTheKind) {
  const auto e =
      errors::io_error_context("settings.json", IoError(IoErrorKind::NotFound, "not found"));
  EXPECT_EQ(e.kind(), IoErrorKind::NotFound);
  EXPECT_EQ(e.message(), "settings.json: not found");
}

}  // namespace
}  // namespace marvek::session
