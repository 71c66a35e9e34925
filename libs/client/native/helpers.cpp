/*
 * Turns host names, authors and encryption states into the short texts a user sees, and builds the
 * voice frame that closes a transmission. The name lookup takes its two sources as callables, so
 * the environment and the file are touched only when client_name calls them. Nothing here keeps
 * state between calls; the frame counter belongs to the caller.
 */
#include "client/native/helpers.hpp"

#include <cstdlib>

#include "base/files.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"

namespace marvek::client::native {

namespace {
constexpr std::size_t kHostNameFileLimit = 64 * 1024;
}  // namespace

std::string take_chars(std::string_view text, std::size_t n) {
  return unicode::to_valid_utf8(first_chars(text, n));
}

HostNameSource HostNameSource::process() {
  return HostNameSource{[] {
                          const char* value =
                              std::getenv("HOSTNAME");  // NOLINT(concurrency-mt-unsafe)
                          // A variable that is set but empty yields an empty string, not none, so
                          // client_name does not go on to the file.
                          return value ? std::optional<std::string>(value) : std::nullopt;
                        },
                        []() -> std::optional<std::string> {
                          auto bytes = files::read_limited("/etc/hostname", kHostNameFileLimit);
                          if (!bytes) return std::nullopt;
                          return std::string(bytes->begin(), bytes->end());
                        }};
}

std::string client_name(const HostNameSource& source) {
  std::optional<std::string> host = source.variable ? source.variable() : std::nullopt;
  // Bytes that are not UTF-8 count as no value, which gives the file its turn. An empty value or
  // one with control characters is kept and ends in the fallback name.
  if (host && !is_valid_utf8(*host)) host.reset();
  if (!host && source.file) {
    host = source.file();
    if (host && !is_valid_utf8(*host)) host.reset();
  }
  if (host) {
    // Trimming comes before the cut, so leading spaces use up none of the 48 characters and a
    // file's final newline is not mistaken for a control character below.
    const std::string name = take_chars(unicode::trim_white_space(*host), kClientNameChars);
    bool usable = !name.empty();
    // Steps by whole scalars, not bytes: U+0085 is stored as C2 85 and is caught only once
    // decoded.
    for (std::size_t pos = 0; usable && pos < name.size();) {
      const unicode::Decoded d = unicode::decode(name, pos);
      usable = !unicode::is_control(d.scalar);
      pos += d.size;
    }
    if (usable) return "Marvek on " + name;
  }
  return "Marvek (linux)";
}

std::string author_display_name(const std::optional<MessageAuthor>& author) {
  // A name that is still present wins over the deleted flag.
  if (author && !author->name.empty()) return author->name;
  if (author && author->deleted) return "Deleted user";
  return "Unknown";
}

EncryptionStatus encryption_status(const EncryptionState& state) {
  EncryptionStatus status;
  status.copied_text = state.text;
  status.value = state.value;
  switch (state.form) {
    case EncryptionState::Form::Custom:
      status.text = state.detail;
      status.level = 2;
      break;
    case EncryptionState::Form::NotEncrypted:
      status.text = "Not end-to-end encrypted";
      status.level = 1;
      break;
    case EncryptionState::Form::Encrypted:
    case EncryptionState::Form::EncryptedConfirmed:
      status.text = state.waiting_for_history_keys
                        ? "End-to-end encrypted; waiting for history keys"
                        : "End-to-end encrypted; every device confirmed by key transparency";
      status.level = 3;
      break;
    case EncryptionState::Form::Attention:
      status.text = "End-to-end encrypted; needs attention: " + state.detail;
      status.level = 2;
      break;
  }
  return status;
}

session::connection::SessionCommand end_of_transmission_frame(std::uint64_t& frame_counter) {
  session::connection::command::SendVoiceFrame frame;
  frame.opus = Bytes{0xF8, 0xFF, 0xFE};
  frame.frame_number = frame_counter;
  frame.first = 0.0F;
  frame.second = 1.0F;
  frame.terminator = true;
  frame.target_id = 0;
  // Moves on only after the frame has taken its number: a counter of 10 gives frame 10 and leaves
  // 12.
  frame_counter += 2;
  return frame;
}

}  // namespace marvek::client::native
