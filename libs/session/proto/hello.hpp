#pragma once

// What marvek servers add inside ordinary Mumble messages: the Hello in Version (field 7200), the
// ChannelInfo in ChannelState (field 7200), plug-in data with its limits, and the extension error
// codes with their fixed texts.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "session/proto/decode_error.hpp"
#include "session/proto/extension_messages.hpp"
#include "session/proto/messages.hpp"

namespace marvek::session::proto {

// The capabilities this client understands, in the order it lists them; each has one token.
enum class Capability : std::uint8_t {
  History,
  Subscribe,
  Typing,
  Kt,
  Mls,
  E2ee,
  KtWitness,
  Share,
  Privacy,
  HiddenChannels,
};

inline constexpr std::array<std::string_view, 10> known_capabilities = {
    "history/1", "subscribe/1",  "typing/1", "kt/1",      "mls/1",
    "e2ee/1",    "kt-witness/1", "share/1",  "privacy/1", "hidden-channels/1"};

constexpr std::string_view token(Capability capability) noexcept {
  return known_capabilities[static_cast<std::size_t>(capability)];
}

inline constexpr std::size_t kMaxCapabilities = 32;
inline constexpr std::size_t kMaxCapabilityLength = 64;
inline constexpr std::size_t kMaxKtLogLength = 512;
inline constexpr std::size_t kMaxClientVersionLength = 64;

// name/version: a name of 'a'-'z', '0'-'9' and '-', a version of digits, at most 64 bytes.
bool valid_capability(std::string_view token) noexcept;

class HelloError {
 public:
  enum class Kind : std::uint8_t { Malformed = 0, BadCapabilities = 1, UnsupportedProtocol = 2 };

  static HelloError malformed() { return HelloError(Kind::Malformed); }
  static HelloError bad_capabilities() { return HelloError(Kind::BadCapabilities); }
  static HelloError unsupported_protocol() { return HelloError(Kind::UnsupportedProtocol); }

  Kind kind() const noexcept { return kind_; }
  std::string message() const;
  std::string debug() const;

  friend bool operator==(const HelloError&, const HelloError&) = default;

 private:
  explicit HelloError(Kind kind) : kind_(kind) {}
  Kind kind_;
};

// The Hello of a server's Version body: none without field 7200, else the checked Hello.
Result<std::optional<Hello>, HelloError> decode_version_hello(ByteView version_body);

// The server's tokens that this client knows, in the order of known_capabilities, each once.
std::vector<std::string> filter_capabilities(const Hello& hello);

// The client's Version frame (header included): the Version fields, then the Hello in field
// 7200 when given. None when the body would reach 8,388,608 bytes.
std::optional<Bytes> encode_version_frame(const Version& version,
                                          const std::optional<Hello>& hello);

Result<ChannelStateExtension, DecodeError> decode_channel_state_extension(ByteView body);
// The channel's marvek data; none when it is absent, undecodable or its conversation id is not
// exactly 16 bytes.
std::optional<ChannelInfo> decode_channel_info(ByteView channel_state_body);

class PluginDataError {
 public:
  enum class Kind : std::uint8_t {
    Malformed = 0,
    MissingField = 1,
    DataTooLarge = 2,
    IdTooLong = 3,
    TooManyReceivers = 4,
  };

  explicit PluginDataError(Kind kind) : kind_(kind) {}
  Kind kind() const noexcept { return kind_; }
  std::string message() const;
  std::string debug() const;

  friend bool operator==(const PluginDataError&, const PluginDataError&) = default;

 private:
  Kind kind_;
};

// The server connection allows this many receivers.
inline constexpr std::size_t kPluginReceiversAllowed = 512;
inline constexpr std::size_t kMaxPluginData = 1'000;
inline constexpr std::size_t kMaxPluginDataId = 100;

// 1,367 + 7 per allowed receiver, at most 8,388,607; 4,951 for 512 receivers.
std::size_t plugin_data_cap(std::size_t max_receivers) noexcept;

Result<PluginDataTransmission, PluginDataError> decode_plugin_data(ByteView body,
                                                                   std::size_t max_receivers);

enum class ExtensionErrorCode : std::int32_t {
  Failed = 0,
  Unsupported = 1,
  Malformed = 2,
  NotFound = 3,
  TooLarge = 4,
  RateLimited = 5,
  KeyReused = 6,
  Busy = 7,
  InProgress = 8,
  TooManyInProgress = 9,
  EditClosed = 10,
  Stale = 11,
  ConfirmationRequired = 12,
};

// The fixed English text of a code.
std::string_view extension_error_text(ExtensionErrorCode code) noexcept;

// An Error made locally, for a request the client fails by itself.
Error request_error(std::uint64_t request_id, ExtensionErrorCode code,
                    std::uint64_t retry_after_ms);

}  // namespace marvek::session::proto
