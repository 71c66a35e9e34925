#pragma once

// The composer's attachments: one chip per pending attachment (a thumbnail, a file icon or "…"
// while an image is prepared, its name, its size and a remove button), the list that holds the
// chips, and the image options row (strip metadata, image quality) shown while images are among
// them or an attach note is shown. Nothing here keeps state between frames except the decoded
// thumbnails, cached per attachment id.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "attachments/records.hpp"
#include "state/desktop.hpp"
#include "ui/ui.hpp"
#include "view/notices/buttons.hpp"

namespace marvek::desktop::view {

inline constexpr std::string_view kStripMetadataText = "Strip metadata";
inline constexpr std::string_view kStripMetadataHelp =
    "Remove image metadata such as GPS coordinates, capture time, device model, etc.";
inline constexpr std::string_view kImageQualityCaption = "Image quality";

// What a chip says about its record: the kind word, the size text (none while an image is being
// prepared) and its accessible label.
struct ChipText {
  std::string kind;
  std::optional<std::string> size;
  std::string label;
  friend bool operator==(const ChipText&, const ChipText&) = default;
};
ChipText chip_text(const attachments::Attachment& attachment);

// "1 attachment", "{} attachments".
std::string attachments_label(std::size_t count);

// The conversation's options, or metadata stripped at the settings' quality without a record.
attachments::ImageOptions conversation_image_options(const state::Desktop& desktop,
                                                     const attachments::Target& target);
// While the conversation's attach note shows or one of its attachments is an image.
bool image_options_shown(const state::Desktop& desktop, const attachments::Target& target);

ui::AnyElement composer_attachment(const attachments::Attachment& attachment, ui::Window& window,
                                   ui::App& app, const ui::WeakEntity<state::Desktop>& weak);

// The "image-quality" choice: with a server selected, stores the quality for the selected
// conversation (keeping its strip value, true without a record), prepares its images again and
// makes the notes that gives its attach note; redraws.
void set_conversation_image_quality(state::Desktop& desktop, std::uint8_t quality,
                                    ui::Context<state::Desktop>& cx);

// A caption over a row of options, one of which is selected; choosing one runs `choose` with its
// value (click, or Enter or Space while focused).
struct SegmentedOption {
  std::string label;
  std::uint8_t value = 0;
};
using ChooseAction =
    std::function<void(state::Desktop&, std::uint8_t, ui::Context<state::Desktop>&)>;
ui::AnyElement segmented_choice(std::string_view id, std::string_view caption,
                                const std::vector<SegmentedOption>& options, std::uint8_t selected,
                                ui::Window& window, const ui::WeakEntity<state::Desktop>& weak,
                                ChooseAction choose);

// The list of the selected conversation's attachments and the options row below it; none when
// the composer shows neither. `toggle_strip` is the strip-metadata box's action.
std::optional<ui::AnyElement> attachment_strip(const state::Desktop& desktop, ui::Window& window,
                                               ui::App& app,
                                               const ui::WeakEntity<state::Desktop>& weak,
                                               ButtonAction toggle_strip = {});

}  // namespace marvek::desktop::view
