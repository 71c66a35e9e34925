/*
 * Removes a composer attachment from the shared desktop state and updates what depends on it, and
 * builds the chip's icon. It also shortens timestamp labels, which needs no state.
 */
#include "view/steps/composer_steps.hpp"

#include <algorithm>
#include <string_view>

#include "attachments/attach.hpp"
#include "view/timeline/timeline_entry_label.hpp"

namespace marvek::desktop::view {

namespace {
const ui::ThemedColor kChipIcon{ui::rgb(71, 80, 102), ui::rgb(154, 164, 183)};
}  // namespace

void remove_attachment(state::Desktop& desktop, std::uint64_t id, ui::Context<state::Desktop>& cx) {
  for (auto& [target, list] : desktop.composer_attachments) {
    std::erase_if(list, [&](const attachments::Attachment& a) {
      if (a.id != id) return false;
      // The staged copy is discarded while the record still exists, since the record is what names
      // it.
      attachments::discard_staged(a);
      return true;
    });
  }
  // Empty lists are dropped in a second pass, because erasing map entries inside the loop above
  // would invalidate its iterator.
  std::erase_if(desktop.composer_attachments,
                [](const auto& entry) { return entry.second.empty(); });
  desktop.composer_notice.reset();
  // Without attachments the draft's link may be previewed again.
  if (desktop.calls.refresh_composer_preview) desktop.calls.refresh_composer_preview(desktop, cx);
  cx.notify();
}

ui::AnyElement attachment_chip() { return ui::icon("file").size(ui::px(20)).tint(kChipIcon); }

}  // namespace marvek::desktop::view

namespace marvek::desktop::dialogs {

std::string relative_time_label(std::int64_t timestamp_ms, std::int64_t now_ms) {
  static constexpr std::string_view kToday = "Today at ";
  std::string label = view::format_timestamp_label(timestamp_ms, now_ms);
  // Counts the characters to drop from the front: "Today at 14:05" gives 9 and leaves "14:05",
  // while a label with another start gives 0 and stays whole.
  std::size_t cut = 0;
  while (std::string_view(label).substr(cut).starts_with(kToday)) cut += kToday.size();
  label.erase(0, cut);
  return label;
}

}  // namespace marvek::desktop::dialogs
