#pragma once

// Adding attachments to a composer: the "Attach" picker, the inspection of the chosen files on
// the background executor, the image limit, how each image is prepared, and applying what the
// preparation came back with. The conversation that gets the files is the one selected when the
// picker opened, whatever is selected when it answers.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "attachments/inspect.hpp"
#include "attachments/records.hpp"
#include "state/desktop.hpp"
#include "state/desktop_event.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::attachments {

inline constexpr std::size_t kMaxImages = 100;
inline constexpr std::string_view kPickerPrompt = "Attach";
inline constexpr std::string_view kTransferWorker = "marvek-transfer-worker";

inline constexpr std::string_view kFolderRefused = "Folders cannot be attached ({}).";
inline constexpr std::string_view kReadFailed = "Could not read {}: {}.";
inline constexpr std::string_view kAttachRefused = "Could not attach {}: {}.";
inline constexpr std::string_view kGoesAsFile = "{} goes as a file: {}.";
inline constexpr std::string_view kImageLimitReason =
    "a message can carry up to {} images; send these first";
inline constexpr std::string_view kNoImagesReason = "this server does not accept images";
inline constexpr std::string_view kCannotReencode = "{} cannot be re-encoded";
inline constexpr std::string_view kCannotStrip = "{} metadata cannot be removed from the original";
inline constexpr std::string_view kPickerFailed = "Could not open the file chooser: ";

// The options of a conversation without an entry: metadata removed, the image_quality setting.
ImageOptions default_options(const state::Desktop& desktop);

// How an image is to be prepared.
namespace decision {
struct Refuse {
  std::string reason;
  friend bool operator==(const Refuse&, const Refuse&) = default;
};
struct Prepare {
  std::uint8_t mode = 0;  // the preparation job's mode: 0 low, 1 high, 3 strip, 4 unchanged
  friend bool operator==(const Prepare&, const Prepare&) = default;
};
}  // namespace decision
using Decision = std::variant<decision::Refuse, decision::Prepare>;
inline constexpr std::uint8_t kModeLow = 0;
inline constexpr std::uint8_t kModeHigh = 1;
inline constexpr std::uint8_t kModeStrip = 3;
inline constexpr std::uint8_t kModeUnchanged = 4;

Decision decide(const ImageOptions& options, bool transfer_worker_known, bool allow_html,
                std::string_view type_name);
// The preparation's byte budget for an image limit L (already clamped to 1..262,144).
std::uint64_t byte_budget(std::uint64_t image_limit);
// Whether the transfer worker sits beside this program (decided once per process).
bool transfer_worker_known();

// The staging file of a prepared original: unique across runs, in the profile's private
// "offers" folder.
std::filesystem::path staging_path(const state::Desktop& desktop);
// Deletes a staged copy of ours; other files are never touched.
void discard_staged(const FileAttachment& file);
void discard_staged(const Attachment& attachment);

// The picker, recording the selected conversation as the target now.
void spawn_attachment_task(state::Desktop& desktop, ui::Window& window,
                           ui::Context<state::Desktop>& cx);
ui::Task<void> attach_prompt_task(ui::WeakEntity<state::Desktop> desktop, ui::AsyncApp app,
                                  ui::PathsReceiver answer, Target target);
// Inspects the paths on the background executor, then applies them to the target.
void spawn_image_task(state::Desktop& desktop, std::vector<std::filesystem::path> paths,
                      Target target, ui::Context<state::Desktop>& cx);
// The selected conversation as the target; dropped when no server is selected.
void spawn_image_task(state::Desktop& desktop, std::vector<std::filesystem::path> paths,
                      ui::Context<state::Desktop>& cx);
void apply_checked_files(state::Desktop& desktop, const Target& target,
                         std::vector<Inspection> checked, ui::Context<state::Desktop>& cx);

// Adds one image and starts its preparation; the text for the user, when there is one.
std::optional<std::string> attach_files(state::Desktop& desktop, const Target& target,
                                        std::string name, ImageSource source,
                                        std::string unsupported_type = {});
std::optional<std::string> prepare_attachment(state::Desktop& desktop, const Target& target,
                                              std::uint64_t id);
std::vector<std::string> stage_attachments(state::Desktop& desktop, const Target& target,
                                           const std::vector<std::uint64_t>& ids);

// Applies a preparation's outcome to the image with that id in `list`: inline, a file, or
// dropped. The notice for the user, when there is one.
std::optional<std::string> apply_processed_image(std::vector<Attachment>& list, std::uint64_t id,
                                                 state::AttachmentOutcome outcome,
                                                 bool remove_metadata);
std::vector<std::uint64_t> collect_thumbnails(const std::vector<Attachment>& list);
// The AttachmentProcessed event: to the queued message or composer that holds the id, then the
// queue is tried again.
void apply_attachment_processed(state::Desktop& desktop,
                                state::desktop_event::AttachmentProcessed event,
                                ui::Context<state::Desktop>& cx);

}  // namespace marvek::desktop::attachments
