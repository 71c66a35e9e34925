/*
 * Validates message texts and answers small questions about capabilities, channel stamps and
 * link-preview waits. Text checking stops at the first bad text and returns an error value holding
 * the kind and, for the server limit, its number; the wording is built from these only on request.
 * Nothing is remembered here between calls: the preview check keeps its attempt count in the
 * caller's wait record, so repeated calls for one wait must pass the same record.
 */
#include "session/checks.hpp"

#include <fmt/format.h>

#include "core/hex.hpp"

namespace marvek::session::checks {

using Kind = MessageTextError::Kind;

std::string MessageTextError::message() const {
  switch (kind_) {
    case Kind::Empty:
      return "Message is empty.";
    case Kind::ClientLimit:
      // The division is exact: 262144 / 1024 gives 256.
      return fmt::format("Message exceeds the {} KiB client limit.", kClientMessageLimit / 1024);
    case Kind::ServerLimit:
      return fmt::format("Message exceeds this server's {}-character total HTML limit.", limit_);
  }
  return {};
}

std::string MessageTextError::debug() const {
  switch (kind_) {
    case Kind::Empty:
      return "MessageTextError(Empty)";
    case Kind::ClientLimit:
      return "MessageTextError(ClientLimit)";
    case Kind::ServerLimit:
      return fmt::format("MessageTextError(ServerLimit({}))", limit_);
  }
  return {};
}

std::uint64_t utf16_units(std::string_view text) noexcept {
  std::uint64_t units = 0;
  for (const char c : text) {
    const auto byte = static_cast<std::uint8_t>(c);
    // Continuation bytes (0x80 to 0xBF) match neither branch and add nothing, so "é" (C3 A9)
    // counts 1.
    if (byte < 0x80 || (byte >= 0xC0 && byte <= 0xEF)) {
      units += 1;
    } else if (byte >= 0xF0) {
      units += 2;  // a surrogate pair
    }
  }
  return units;
}

Result<void, MessageTextError> check_message_texts(std::span<const std::string> texts,
                                                   std::uint64_t server_limit, bool limit_applies) {
  // An empty list passes, though an empty text in it fails.
  for (const std::string& text : texts) {
    if (text.empty()) return fail(MessageTextError::empty());
    if (text.size() > kClientMessageLimit) return fail(MessageTextError::client_limit());
    // Unlike the byte limit above, this counts units: 200 two-byte letters are 400 bytes yet pass
    // a limit of 200.
    if (limit_applies && server_limit != 0 && utf16_units(text) > server_limit) {
      return fail(MessageTextError::server_limit(server_limit));
    }
  }
  return {};
}

std::string conversation_id_text(const std::array<std::uint8_t, 16>& id) {
  return core::to_hex(id);
}

bool has_history_capability(std::span<const std::string> capabilities) {
  return std::find(capabilities.begin(), capabilities.end(), kHistoryCapability) !=
         capabilities.end();
}

bool channel_stamps_current(std::span<const connection::CoveredChannel> stamps,
                            const connection::ChannelMap& channels) {
  if (channels.empty()) return stamps.empty();
  for (const connection::CoveredChannel& pair : stamps) {
    // Rejected before the lookup, so 0 fails even if the map also holds 0.
    if (pair.stamp == 0) return false;
    auto it = channels.find(pair.channel_id);
    if (it == channels.end() || it->second.stamp != pair.stamp) return false;
  }
  return true;
}

std::uint8_t preview_wait_state(link_preview::PreviewWait& wait,
                                const link_preview::PreviewTaskHandle& handle,
                                link_preview::MonotonicInstant now) {
  const std::uint8_t code = link_preview::deadline_state(wait, handle, now);
  if (code != link_preview::kWaitPending) return code;
  // Stopping at the maximum prevents a wrap to 0, which would make a spent wait pending again.
  if (wait.attempts < UINT64_MAX) ++wait.attempts;
  return wait.attempts <= kMaxPreviewAttempts ? link_preview::kWaitPending
                                              : link_preview::kWaitAttemptsSpent;
}

}  // namespace marvek::session::checks
