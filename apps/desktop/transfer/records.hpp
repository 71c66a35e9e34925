#pragma once

// What the Desktop keeps of the file-transfer tasks: the one pending offer-notice timer.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "attachments/records.hpp"
#include "core/message_text.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::state {
class Desktop;
}

namespace marvek::desktop::transfer {

// The save dialog's answer: a path, no path (closed), an error, or no answer at all.
namespace save_answer {
struct Chosen {
  std::filesystem::path path;
  friend bool operator==(const Chosen&, const Chosen&) = default;
};
struct Closed {
  friend bool operator==(const Closed&, const Closed&) = default;
};
struct Failed {
  std::string text;
  friend bool operator==(const Failed&, const Failed&) = default;
};
struct NoAnswer {
  friend bool operator==(const NoAnswer&, const NoAnswer&) = default;
};
}  // namespace save_answer
using SaveAnswer = std::variant<save_answer::Chosen, save_answer::Closed, save_answer::Failed,
                                save_answer::NoAnswer>;

// One update of a transfer's runtime task, as the transfer subsystem defines it.
struct TransferUpdate {
  std::uint8_t kind = 0;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::optional<std::string> text;
  friend bool operator==(const TransferUpdate&, const TransferUpdate&) = default;
};

// The steps of the transfer subsystem these tasks hand their outcomes to; an empty one does
// nothing.
struct TransferCalls {
  std::function<void(state::Desktop&, std::filesystem::path, std::uint64_t)> continue_save;
  std::function<void(state::Desktop&, std::filesystem::path, core::message_text::FileOffer)>
      start_download;
  std::function<void(state::Desktop&, std::uint64_t, TransferUpdate)> apply_transfer_update;
  std::function<void(state::Desktop&)> post_offer_notices;
};

// A file to offer: its shown name, its path, and whether it is a staged copy of ours that the
// offer deletes when it ends; from a composer, the attachment it was, which a staged copy that
// cannot be offered goes back as.
struct OfferedFile {
  OfferedFile() = default;
  OfferedFile(std::string n, std::filesystem::path p, bool s = false,
              std::optional<attachments::Attachment> a = std::nullopt)
      : name(std::move(n)), path(std::move(p)), staged(s), attachment(std::move(a)) {}
  std::string name;
  std::filesystem::path path;
  bool staged = false;
  std::optional<attachments::Attachment> attachment;
  friend bool operator==(const OfferedFile&, const OfferedFile&) = default;
};

struct TransferTasks {
  // Holds the offer-notice timer task; emptying it cancels the task.
  ui::Task<void> offer_notice_timer;
  TransferCalls calls;
};

}  // namespace marvek::desktop::transfer
