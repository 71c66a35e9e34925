#pragma once

// The Desktop's side of writing: messages with attachments waiting to be sent, the one notice
// under a composer, and the prompt a blank edit opens.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "attachments/records.hpp"

namespace marvek::desktop::compose {

// A message with attachments, checked at submission, waiting for its images and its server.
struct PendingSend {
  std::string server_key;
  std::int32_t conversation = 0;
  std::uint64_t image_limit = 0;
  std::uint64_t text_limit = 0;
  std::string text;  // as typed
  std::vector<attachments::Attachment> attachments;
  std::string conversation_key;
  std::optional<std::uint64_t> peer;
  attachments::ImageOptions options;
  bool direct = false;
};
using OutgoingQueue = std::deque<PendingSend>;

// One part of a message with attachments that the connection took: what goes back to the
// composer should the server refuse it. The connection reports a refused part by its body.
struct HandedPart {
  std::string body;   // as written; for a plain part, the typed text the connection converts
  bool text = false;  // it carries the typed text
  std::vector<attachments::Attachment> images;
  bool plain = false;
};
// A message with attachments that the connection took, which its server may still refuse.
struct HandedMessage {
  std::string server_key;
  std::int32_t conversation = 0;
  std::string text;  // as typed
  attachments::ImageOptions options;
  std::vector<HandedPart> parts;
  std::uint64_t handed_ms = 0;
};
using HandedMessages = std::deque<HandedMessage>;
// The connection shows an own message that its server has not refused within 10 s, so an older
// record answers no refusal; and the connection holds at most 64 at once.
inline constexpr std::uint64_t kHandedMessageMs = 30'000;
inline constexpr std::size_t kMaxHandedMessages = 64;

struct ComposerNotice {
  std::string server_key;
  std::int32_t conversation = 0;
  std::string text;
  // A note of the attachment flow, beside which the image options stay; a note about the draft
  // (its channel was removed) is not one.
  bool attach_note = true;
  friend bool operator==(const ComposerNotice&, const ComposerNotice&) = default;
};

// The delete confirmation for a row of a server's conversation.
struct DeletePrompt {
  std::string server_key;
  std::uint64_t row = 0;
  bool moderator = false;
  std::string title;
  std::string detail;
  friend bool operator==(const DeletePrompt&, const DeletePrompt&) = default;
};

}  // namespace marvek::desktop::compose
