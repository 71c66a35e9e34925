/*
 * Checks and builds the marvek additions that travel inside Mumble control messages. An inbound
 * body goes through wire::decode and then a fixed series of limit checks, so the first broken rule
 * decides which error the caller sees. A Hello that passes can be narrowed to the known tokens by
 * filter_capabilities. Outbound, Version and its extension are encoded back to back behind one
 * control header. The functions keep no state between calls.
 */
#include "session/proto/hello.hpp"

#include <algorithm>
#include <cstring>

#include "session/proto/control.hpp"

namespace marvek::session::proto {

bool valid_capability(std::string_view token) noexcept {
  if (token.size() > kMaxCapabilityLength) return false;
  const auto slash = token.find('/');
  // An empty name ("/1") and an empty version ("kt/") both fail here, so each loop below sees at
  // least one character.
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == token.size()) return false;
  for (char c : token.substr(0, slash)) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  // The split is at the first slash, so a second one lands here and fails: "kt/1/2" leaves "1/2".
  // Leading zeros pass.
  for (char c : token.substr(slash + 1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string HelloError::message() const {
  switch (kind_) {
    case Kind::Malformed:
      return "the Marvek hello is malformed";
    case Kind::BadCapabilities:
      return "the Marvek hello has too many or invalid capabilities";
    case Kind::UnsupportedProtocol:
      return "the peer speaks an unsupported Marvek protocol version";
  }
  // Reached only by a value outside the enumerators; a new Kind needs a case here and in debug().
  return {};
}

std::string HelloError::debug() const {
  switch (kind_) {
    case Kind::Malformed:
      return "Malformed";
    case Kind::BadCapabilities:
      return "BadCapabilities";
    case Kind::UnsupportedProtocol:
      return "UnsupportedProtocol";
  }
  return {};
}

Result<std::optional<Hello>, HelloError> decode_version_hello(ByteView version_body) {
  auto wrapper = wire::decode<VersionExtension>(version_body);
  if (!wrapper) return fail(HelloError::malformed());
  // No Hello is a success holding an empty optional, so callers test the Result first and then the
  // optional.
  if (!wrapper->hello) return std::optional<Hello>();
  Hello& hello = *wrapper->hello;
  // Counting first bounds the loop to 32 tokens. Duplicates count too.
  if (hello.capabilities.size() > kMaxCapabilities) return fail(HelloError::bad_capabilities());
  for (const auto& token : hello.capabilities) {
    if (!valid_capability(token)) return fail(HelloError::bad_capabilities());
  }
  // Tested after the capabilities and before the lengths: 33 tokens with protocol 2 give
  // BadCapabilities, while protocol 2 with an overlong kt_log gives UnsupportedProtocol.
  if (hello.protocol != 1) return fail(HelloError::unsupported_protocol());
  if (hello.kt_log.size() > kMaxKtLogLength ||
      hello.client_version.size() > kMaxClientVersionLength) {
    return fail(HelloError::malformed());
  }
  return std::optional<Hello>(std::move(hello));
}

std::vector<std::string> filter_capabilities(const Hello& hello) {
  std::vector<std::string> kept;
  // Walking the known list rather than the server's gives the fixed order and drops duplicates:
  // kt/1, future/3, history/1, kt/1 becomes history/1, kt/1.
  for (std::string_view known : known_capabilities) {
    if (std::find(hello.capabilities.begin(), hello.capabilities.end(), known) !=
        hello.capabilities.end()) {
      kept.emplace_back(known);
    }
  }
  return kept;
}

std::optional<Bytes> encode_version_frame(const Version& version,
                                          const std::optional<Hello>& hello) {
  VersionExtension extension;
  extension.hello = hello;
  // Two protobuf messages written one after the other read as one body, so the lengths simply add
  // up. They are checked before the frame is allocated.
  const std::size_t length = wire::encoded_len(version) + wire::encoded_len(extension);
  if (!check_outgoing_length(length)) return std::nullopt;
  Bytes frame(kControlHeaderSize + length);
  const auto header =
      control_header(type_number(ControlMessageType::Version), static_cast<std::uint32_t>(length));
  std::memcpy(frame.data(), header.data(), header.size());
  // encode_to returns the position after its last byte, which is where the extension starts.
  std::uint8_t* p = wire::encode_to(frame.data() + kControlHeaderSize, version);
  wire::encode_to(p, extension);
  return frame;
}

Result<ChannelStateExtension, DecodeError> decode_channel_state_extension(ByteView body) {
  return wire::decode<ChannelStateExtension>(body);
}

std::optional<ChannelInfo> decode_channel_info(ByteView channel_state_body) {
  auto wrapper = decode_channel_state_extension(channel_state_body);
  // The order matters: the Result and then the optional must hold a value before the conversation
  // is read.
  if (!wrapper || !wrapper->marvek || wrapper->marvek->conversation.size() != 16) {
    return std::nullopt;
  }
  return std::move(wrapper->marvek);
}

std::string PluginDataError::message() const {
  switch (kind_) {
    case Kind::Malformed:
      return "the plug-in data message is malformed";
    case Kind::MissingField:
      return "the plug-in data message lacks its data or data id";
    case Kind::DataTooLarge:
      return "the plug-in data is too large";
    case Kind::IdTooLong:
      return "the plug-in data id is too long";
    case Kind::TooManyReceivers:
      return "the plug-in data names too many receivers";
  }
  return {};
}

std::string PluginDataError::debug() const {
  switch (kind_) {
    case Kind::Malformed:
      return "Malformed";
    case Kind::MissingField:
      return "MissingField";
    case Kind::DataTooLarge:
      return "DataTooLarge";
    case Kind::IdTooLong:
      return "IdTooLong";
    case Kind::TooManyReceivers:
      return "TooManyReceivers";
  }
  return {};
}

std::size_t plugin_data_cap(std::size_t max_receivers) noexcept {
  constexpr std::size_t kBase = 1'367;
  constexpr std::size_t kCeiling = kMaxControlBody;
  // Dividing instead of multiplying keeps a huge count from wrapping to a small cap. The limit is
  // (8,388,607 - 1,367) / 7 = 1,198,177 receivers.
  if (max_receivers > (kCeiling - kBase) / 7) return kCeiling;
  return kBase + 7 * max_receivers;
}

Result<PluginDataTransmission, PluginDataError> decode_plugin_data(ByteView body,
                                                                   std::size_t max_receivers) {
  using Kind = PluginDataError::Kind;
  // An oversized body is refused before any decoding, and reported as Malformed.
  if (body.size() > plugin_data_cap(max_receivers)) return fail(PluginDataError(Kind::Malformed));
  auto decoded = wire::decode<PluginDataTransmission>(body);
  if (!decoded) return fail(PluginDataError(Kind::Malformed));
  // Presence is what counts: empty data with an empty id passes. The checks below dereference
  // both.
  if (!decoded->data || !decoded->data_id) return fail(PluginDataError(Kind::MissingField));
  if (decoded->receiver_sessions.size() > max_receivers) {
    return fail(PluginDataError(Kind::TooManyReceivers));
  }
  if (decoded->data->size() > kMaxPluginData) return fail(PluginDataError(Kind::DataTooLarge));
  if (decoded->data_id->size() > kMaxPluginDataId) return fail(PluginDataError(Kind::IdTooLong));
  return std::move(*decoded);
}

std::string_view extension_error_text(ExtensionErrorCode code) noexcept {
  switch (code) {
    case ExtensionErrorCode::Failed:
      return "The request failed.";
    case ExtensionErrorCode::Unsupported:
      return "This server does not support that request.";
    case ExtensionErrorCode::Malformed:
      return "The request was malformed.";
    case ExtensionErrorCode::NotFound:
      return "No such conversation or message, or you may not use it.";
    case ExtensionErrorCode::TooLarge:
      return "The message is too large.";
    case ExtensionErrorCode::RateLimited:
      return "Too many requests; try again later.";
    case ExtensionErrorCode::KeyReused:
      return "This message key was already used for a different message.";
    case ExtensionErrorCode::Busy:
      return "The server is busy; try again later.";
    case ExtensionErrorCode::InProgress:
      return "This request is already in progress.";
    case ExtensionErrorCode::TooManyInProgress:
      return "Too many requests are in progress.";
    case ExtensionErrorCode::EditClosed:
      return "This message cannot be edited any more.";
    case ExtensionErrorCode::Stale:
      return "The conversation moved on; catch up and try again.";
    case ExtensionErrorCode::ConfirmationRequired:
      return "This change removes stored messages; confirm it to go ahead.";
  }
  // An unlisted value gets the same text as Failed. The views point at literals, so they stay
  // valid for the whole run.
  return "The request failed.";
}

Error request_error(std::uint64_t request_id, ExtensionErrorCode code,
                    std::uint64_t retry_after_ms) {
  // Members not set here, such as epoch, keep their defaults.
  Error error;
  error.request_id = request_id;
  error.code = static_cast<std::int32_t>(code);
  error.detail = std::string(extension_error_text(code));
  error.retry_after_ms = retry_after_ms;
  return error;
}

}  // namespace marvek::session::proto
