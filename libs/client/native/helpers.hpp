#pragma once

// Small self-contained runtime helpers: this client's name for its sessions, a message author's
// shown name, the one-line end-to-end status of a conversation, the frame that ends a
// transmission, and one process-wide value computed once.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "session/connection/commands.hpp"

namespace marvek::client::native {

// The first `n` characters (scalar values) of a UTF-8 text; never cuts inside one.
std::string take_chars(std::string_view text, std::size_t n);

// Where the host name comes from: the HOSTNAME variable, else the host-name file.
struct HostNameSource {
  // The variable's value; none when it is not set.
  std::function<std::optional<std::string>()> variable;
  // The file's contents; none when it cannot be read.
  std::function<std::optional<std::string>()> file;

  static HostNameSource process();
};

inline constexpr std::size_t kClientNameChars = 48;

// "Marvek on <host>" with at most 48 characters of the host name, or "Marvek (linux)" when
// there is no usable name.
std::string client_name(const HostNameSource& source = HostNameSource::process());

struct MessageAuthor {
  std::string name;
  bool deleted = false;
};
std::string author_display_name(const std::optional<MessageAuthor>& author);

struct EncryptionState {
  enum class Form : std::uint8_t { Custom, NotEncrypted, Encrypted, EncryptedConfirmed, Attention };
  Form form = Form::NotEncrypted;
  // The custom text, or the text form of what needs attention.
  std::string detail;
  bool waiting_for_history_keys = false;
  std::optional<std::string> text;
  std::uint64_t value = 0;
};

struct EncryptionStatus {
  std::string text;
  std::uint8_t level = 1;  // 1 not encrypted, 2 custom or needs attention, 3 encrypted
  std::optional<std::string> copied_text;
  std::uint64_t value = 0;
  friend bool operator==(const EncryptionStatus&, const EncryptionStatus&) = default;
};
EncryptionStatus encryption_status(const EncryptionState& state);

// One 20 ms Opus silence frame with the terminator flag, numbered by the counter, which then
// advances by 2.
session::connection::SessionCommand end_of_transmission_frame(std::uint64_t& frame_counter);

// A process-wide value computed on first use; none when the initializer gave none. Every later
// call returns the first outcome.
template <class T>
class LazyGlobal {
 public:
  explicit LazyGlobal(std::function<std::optional<T>()> init) : init_(std::move(init)) {}
  const std::optional<T>& get() {
    std::call_once(once_, [this] {
      value_ = init_();
      init_ = nullptr;
    });
    return value_;
  }

 private:
  std::once_flag once_;
  std::function<std::optional<T>()> init_;
  std::optional<T> value_;
};

}  // namespace marvek::client::native
