/*
 * Turns a received extension frame into a checked message, an error, or an empty optional for a
 * type without a case here. decode_extension_message compares the body with the limit of its type
 * and picks the record type. decode_as then runs the wire decoder and hands the record to settle,
 * whose overloads trim it, refuse it or let it pass.
 */
#include "session/proto/extension_decode.hpp"

#include <algorithm>

#include "base/utf8.hpp"
#include "session/mls/message_limits.hpp"
#include "session/proto/control.hpp"
#include "session/proto/extension.hpp"
#include "session/proto/extension_requests.hpp"
#include "session/proto/message_limits.hpp"

namespace marvek::session::proto {

namespace {

using Decoded = Result<std::optional<ExtensionMessage>, ConnectionError>;

// An absent bytes field decodes as empty, so empty means that no id was sent; any other length
// than 16 is malformed.
bool empty_or_16(const Bytes& id) noexcept { return id.empty() || id.size() == 16; }

void cut_text(std::string& text, std::size_t limit) {
  // Only the size of the returned view is used, which relies on the view starting where the text
  // starts.
  text.resize(cut_at_char_boundary(text, limit).size());
}

// No code point below U+0020 and none from U+007F to U+009F; the text is valid UTF-8 already.
bool free_of_controls(std::string_view text) noexcept {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Plain char may be signed; without the cast, bytes from 0x80 up would be negative and count
    // as below 0x20.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return false;
    // U+0080 to U+009F are encoded as C2 80 to C2 9F. The lead byte has to be checked too, since
    // the same second byte is harmless elsewhere: C3 80 is a letter, and C2 A0 lies just past the
    // range.
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return true;
}

// ASCII letters, digits, dots and hyphens only, so a host with a port is refused for its colon. An
// empty host passes.
bool host_characters(std::string_view host) noexcept {
  return std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-';
  });
}

// Checks and clean-ups per message; false refuses it.
bool settle(Error& m) {
  // Line breaks become spaces one for one, so CR LF leaves two spaces and the length stays the
  // same until the cut.
  std::replace(m.detail.begin(), m.detail.end(), '\r', ' ');
  std::replace(m.detail.begin(), m.detail.end(), '\n', ' ');
  cut_text(m.detail, kMaxErrorDetail);
  return true;
}
bool settle(ChatEvent& m) {
  // The message is required, and its presence is tested before it is dereferenced.
  return empty_or_16(m.conversation) && m.message && message_within_limits(*m.message);
}
bool settle(HistoryPage& m) {
  // The cheap count check comes before the scan of the items; a null result means that none is
  // oversized.
  return empty_or_16(m.conversation) && m.messages.size() <= kMaxPageMessages &&
         mls::first_oversized_item(m.messages) == nullptr;
}
bool settle(Subscribed& m) {
  return m.conversations.size() <= kMaxSubscribedStates &&
         std::all_of(m.conversations.begin(), m.conversations.end(),
                     [](const ConversationState& s) { return empty_or_16(s.conversation); });
}
bool settle(DirectOpened& m) {
  if (m.direct) cut_text(m.direct->name, kMaxDirectName);
  return true;
}
bool settle(DirectList& m) {
  // A list that is too long is shortened to its first entries, not refused, and only the kept
  // names are then cut.
  if (m.directs.size() > kMaxListedDirects) m.directs.resize(kMaxListedDirects);
  for (Direct& d : m.directs) cut_text(d.name, kMaxDirectName);
  return true;
}
bool settle(ShareLink& m) {
  // The token must be exactly 16 bytes, so a missing one is refused, while the access token and
  // host may be empty.
  return m.token.size() == 16 && m.access_token.size() <= kMaxShareAccessToken &&
         free_of_controls(m.access_token) && m.web_host.size() <= kMaxShareWebHost &&
         host_characters(m.web_host);
}
// Accepts the messages that have no overload of their own, as a non-template overload wins for its
// exact type. New overloads must be declared above decode_as; one placed below it would not be
// found and its checks would silently not run.
template <class M>
bool settle(M&) {
  return true;
}

template <class M>
Decoded decode_as(ByteView body) {
  auto decoded = wire::decode<M>(body);
  if (!decoded) return fail(protocol_error(decoded.error()));
  M message = std::move(*decoded);
  // Settling comes after decoding and may change the record, so it works on the local copy that is
  // then returned. Each refusal gives the same text, whereas a wire error keeps the decoder's
  // wording.
  if (!settle(message)) return fail(ConnectionError::protocol(std::string(kInvalidMessage)));
  return std::optional<ExtensionMessage>(std::in_place, std::move(message));
}

}  // namespace

// The high byte alone decides: 0x4E00 to 0x4EFF match, 0x4DFF and 0x4F00 do not.
bool is_extension_type(std::uint16_t type) noexcept { return (type & 0xFF00) == 0x4E00; }

Decoded decode_extension_message(const connection::ControlFrame& frame) {
  const ByteView body = frame.body.view();
  // Checked before any decoding and for types without a case below as well: with the default
  // limit, 1,024 bytes of such a type give an empty optional and 1,025 give an error.
  if (body.size() > extension_body_limit(frame.kind)) {
    return fail(ConnectionError::protocol(std::string(kOversizedMessage)));
  }
  using namespace extension_type;
  switch (frame.kind) {
    case kError:
      return decode_as<Error>(body);
    case kChatAck:
      return decode_as<ChatAck>(body);
    case kChatEvent:
      return decode_as<ChatEvent>(body);
    case kHistoryPage:
      return decode_as<HistoryPage>(body);
    case kSubscribed:
      return decode_as<Subscribed>(body);
    case kUnsubscribed:
      return decode_as<Unsubscribed>(body);
    case kReadMarker:
      return decode_as<ReadMarker>(body);
    case kTyping:
      return decode_as<Typing>(body);
    case kDirectOpened:
      return decode_as<DirectOpened>(body);
    case kDirectList:
      return decode_as<DirectList>(body);
    case kDone:
      return decode_as<RetentionSet>(body);
    case kShareLink:
      return decode_as<ShareLink>(body);
    default:
      // Types such as kKtPublished and kMlsWelcomes end here although they have limits of their
      // own, so the caller must expect an empty result for a valid frame.
      return std::optional<ExtensionMessage>();
  }
}

}  // namespace marvek::session::proto
