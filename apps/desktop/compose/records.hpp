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
