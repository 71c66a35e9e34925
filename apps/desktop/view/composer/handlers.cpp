/*
 * Turns the keys, pastes and button presses of the composer into changes to the shared Desktop
 * state. A key handler offers the action to an open shortcode popup first; only when that declines
 * may Up go on to message editing, and Escape to editing and then the staged attachments.
 * Returning false leaves the action to the text area. Attachments and send options are kept in
 * maps under the selected server and conversation, so the code that touches them first asks for
 * that target and does without it when no server is selected.
 */
#include "view/composer/handlers.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <functional>
#include <string_view>
#include <utility>

#include "attachments/attach.hpp"
#include "client/chat/checks.hpp"
#include "compose/submit.hpp"
#include "composer_input/composer_input.hpp"
#include "selection/selection.hpp"
#include "view/layers/layers.hpp"

namespace marvek::desktop::view {
namespace {

using state::Desktop;
using TextField = ui::kit::TextField;

std::optional<attachments::Target> selected_target(const Desktop& d) {
  if (!d.client.selected_server) return std::nullopt;
  return attachments::Target{*d.client.selected_server, d.client.selected_conversation};
}

std::string composer_text(const Desktop& d, ui::App& app) {
  return d.composer ? d.composer.read(app).text() : std::string();
}

// Completes the popup's selected suggestion; false without a popup.
bool complete_selected(Desktop& d, ui::Window& window, ui::Context<Desktop>& cx) {
  const auto& completion = d.composer_input.shortcode_completion;
  if (!completion) return false;
  // An index past the end, as with an empty list, completes nothing, yet the key still counts as
  // taken while the popup is set.
  if (completion->selected < completion->suggestions.size()) {
    // The range is copied out, so the bounds stay valid even if the call below changes the
    // completion through d.
    const auto [start, end] = completion->range;
    const emoji::Emoji& chosen = *completion->suggestions[completion->selected].emoji;
    emoji::apply_shortcode_completion(d, start, end, chosen, window, cx);
  }
  cx.notify();
  return true;
}

bool step_selection(Desktop& d, bool down, ui::Context<Desktop>& cx) {
  auto& completion = d.composer_input.shortcode_completion;
  // The empty list has to be turned away here, because the step below takes a remainder by its
  // size.
  if (!completion || completion->suggestions.empty()) return false;
  const std::uint64_t n = completion->suggestions.size();
  // Wraps at both ends: with n = 3, down from 2 gives 0, and up from 0 gives (0 + 3 - 1) % 3 = 2.
  // Adding n first keeps the unsigned value from dropping below zero.
  completion->selected = down ? (completion->selected + 1) % n : (completion->selected + n - 1) % n;
  cx.notify();
  return true;
}

// Up in an empty composer: the newest message of the selected conversation that may be edited.
bool edit_last_message(Desktop& d, ui::Window& window, ui::Context<Desktop>& cx) {
  // Text in the composer, or an edit already running, leaves Up to move the caret as usual.
  if (d.editing || !composer_text(d, cx.app()).empty()) return false;
  const auto at = state::locate_selected_conversation(d);
  if (!at) return false;
  const auto& server = d.client.servers[at->first];
  const auto& conversation = server.conversations[at->second];
  for (auto row = conversation.rows.rbegin(); row != conversation.rows.rend(); ++row) {
    if (!row->message_id || !client::chat::can_edit_message(server, conversation, *row)) continue;
    state::begin_editing(d, row->local_id, window, cx);
    cx.notify();
    // Only the first editable row from the end is tried; whether the edit really began is read
    // back from the state.
    return d.editing.has_value();
  }
  return false;
}

bool is_png(const std::vector<std::uint8_t>& bytes) {
  static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The size test comes first so that the comparison never reads past a short buffer; the
  // signature with nothing after it is refused too.
  return bytes.size() > sizeof kSignature &&
         std::equal(std::begin(kSignature), std::end(kSignature), bytes.begin());
}

// A value for comparing pastes within one run. It is not fit for storing, since std::hash may give
// other results in another run.
std::uint64_t image_identity(const std::vector<std::uint8_t>& bytes) {
  const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return std::hash<std::string_view>{}(view) ^ bytes.size();
}

}  // namespace

bool composer_indent(Desktop& d, ui::Window& window, ui::Context<Desktop>& cx) {
  return complete_selected(d, window, cx);
}

bool composer_enter(Desktop& d, const ui::input::Enter& enter, ui::Window& window,
                    ui::Context<Desktop>& cx) {
  // Shift+Enter and Ctrl+Enter go on to the text area and the Enter rule.
  if (enter.shift || enter.secondary) return false;
  return complete_selected(d, window, cx);
}

bool composer_down(Desktop& d, ui::Context<Desktop>& cx) { return step_selection(d, true, cx); }

bool composer_up(Desktop& d, ui::Window& window, ui::Context<Desktop>& cx) {
  // A popup without suggestions declines the step, so Up can then still start an edit.
  if (step_selection(d, false, cx)) return true;
  return edit_last_message(d, window, cx);
}

// Each press undoes one layer: the popup, then the running edit, then, with an empty composer, the
// notice, send options and staged attachments.
bool composer_escape(Desktop& d, ui::Window& window, ui::Context<Desktop>& cx) {
  auto& input = d.composer_input;
  if (input.shortcode_completion) {
    // The start of the range has to be saved before the reset destroys it.
    input.shortcode_dismissed_at = input.shortcode_completion->range.first;
    input.shortcode_completion.reset();
    cx.notify();
    return true;
  }
  if (state::cancel_editing(d, window, cx)) {
    cx.notify();
    return true;
  }
  const auto target = selected_target(d);
  if (!target || !composer_text(d, cx.app()).empty()) return false;
  d.composer_notice.reset();
  d.composer_send_options.erase(*target);
  const auto listed = d.composer_attachments.find(*target);
  // Stands before the early return because the notice and options may have been cleared even where
  // no attachments are listed.
  cx.notify();
  if (listed == d.composer_attachments.end()) return false;
  // The entries are discarded while the list still holds them; erasing it first would leave the
  // loop nothing to read.
  for (const auto& attachment : listed->second) attachments::discard_staged(attachment);
  d.composer_attachments.erase(listed);
  return true;
}

bool composer_paste(Desktop& d, ComposerViewState& kept, ui::Context<Desktop>& cx) {
  std::optional<ui::ClipboardItem> item = cx.app().read_from_clipboard();
  if (!item) return false;
  // Text wins when the clipboard holds both text and an image; an empty string counts as no text.
  if (item->text && !item->text->empty()) {
    d.composer_preview.text_pasted = true;
    return false;
  }
  if (!item->png || !is_png(*item->png)) return false;

  const std::uint64_t identity = image_identity(*item->png);
  const ui::Instant now = cx.app().now();
  // The new paste is recorded before the comparison, so each repeat restarts the wait: the same
  // image at 0, 1.5 and 3 seconds is attached once, as 3 - 1.5 is still under 2. A clock reading
  // earlier than the last one also counts as a repeat.
  const auto last = std::exchange(kept.last_image_paste, ImagePaste{identity, now});
  if (last && last->identity == identity &&
      (now < last->at || now - last->at < kImagePasteDebounce)) {
    return true;
  }
  const auto target = selected_target(d);
  if (!target) return true;
  d.composer_notice.reset();
  static const std::vector<attachments::Attachment> kNone;
  const auto listed = d.composer_attachments.find(*target);
  std::string name =
      pasted_image_name(listed == d.composer_attachments.end() ? kNone : listed->second);
  // The bytes are moved away here, so the identity had to be taken earlier. `listed` is not used
  // again, as the call may change the map through d.
  if (auto note = attachments::attach_files(d, *target, std::move(name), std::move(*item->png))) {
    d.composer_notice = compose::ComposerNotice{target->first, target->second, std::move(*note)};
  }
  if (d.calls.refresh_composer_preview) d.calls.refresh_composer_preview(d, cx);
  cx.notify();
  return true;
}

std::string pasted_image_name(const std::vector<attachments::Attachment>& list) {
  const auto named = [&](const std::string& name) {
    return std::any_of(list.begin(), list.end(), [&](const attachments::Attachment& a) {
      if (const auto* image = a.image()) return image->name == name;
      // Reached only for a non-image; std::get would throw if the item held anything but a file.
      return std::get<attachments::FileAttachment>(a.item).name == name;
    });
  };
  // At most list.size() names are taken, so a free one lies within the first size + 1.
  for (std::size_t n = 1;; ++n) {
    // With 1 and 3 taken the result is 2, so a gap left by a removed image is filled again.
    std::string name = fmt::format(fmt::runtime(kPastedImageName), n);
    if (!named(name)) return name;
  }
}

ComposerInputRead composer_read_input(ui::App& app, const ui::Entity<TextField>& input) {
  // Without a field the caller gets the defaults: no text, caret 0, plain.
  if (!input) return {};
  const ui::TextModel& model = input.read(app).model();
  ComposerInputRead read;
  read.text = model.text();
  const auto marked = model.marked_range();
  read.caret = marked ? marked->end : model.head();
  read.plain = !marked && !model.has_selection();
  return read;
}

bool composer_insert_line_break(Desktop& d, ui::Context<Desktop>& cx) {
  if (!d.composer) return false;
  bool ran = false;
  d.composer.update(cx.app(), [&](TextField& field, ui::Context<TextField>& fcx) {
    // `ran` is captured by reference and returned right after, which relies on update running the
    // callback before it returns.
    ran = field.insert_line_break(fcx);
  });
  return ran;
}

void open_attachment_chooser(Desktop& d, ui::Window& window, ui::Context<Desktop>& cx) {
  attachments::spawn_attachment_task(d, window, cx);
}

void toggle_emoji_picker(Desktop& d, ui::Window& window, ui::Context<Desktop>& cx) {
  if (!d.composer_input.emoji_picker) {
    emoji::open_picker(d, window, cx);
    return;
  }
  d.composer_input.emoji_picker.reset();
  if (d.composer) {
    // Closing the picker hands the keyboard back to the text area and restarts its caret.
    d.composer.read(cx.app()).focus(window);
    d.composer.update(
        cx.app(), [](TextField& field, ui::Context<TextField>& fcx) { field.restart_caret(fcx); });
  }
  cx.notify();
}

void send_message(Desktop& d, ui::Window& window, ui::Context<Desktop>& cx) {
  if (d.calls.submit_composer) {
    d.calls.submit_composer(d, window, cx);
  } else {
    state::submit_composer(d, window, cx);
  }
  // The keyboard goes back to the composer, where Enter would have left it, so that what is
  // typed next is not lost on the button; unless the send opened a question of its own.
  if (d.composer && !other_modal_open(d)) d.composer.read(cx.app()).focus(window);
}

void toggle_strip_metadata(Desktop& d, ui::Context<Desktop>& cx) {
  const auto target = selected_target(d);
  if (!target) {
    cx.notify();
    return;
  }
  // With nothing stored, removal counts as switched on, so the first toggle stores false and the
  // next one true. The quality comes from the settings only in this case; later toggles keep the
  // stored one.
  attachments::ImageOptions options{false, static_cast<std::uint8_t>(d.settings.image_quality)};
  if (const auto stored = d.composer_send_options.find(*target);
      stored != d.composer_send_options.end()) {
    options = {!stored->second.remove_metadata, stored->second.quality};
  }
  // Stored before staging, because the staging call receives d and the target but not the options
  // themselves.
  d.composer_send_options[*target] = options;
  std::vector<std::uint64_t> images;
  if (const auto listed = d.composer_attachments.find(*target);
      listed != d.composer_attachments.end()) {
    images = attachments::collect_thumbnails(listed->second);
  }
  const std::vector<std::string> notes = attachments::stage_attachments(d, *target, images);
  // Several notes become one notice, joined by spaces; without notes an earlier notice stays.
  if (!notes.empty()) {
    d.composer_notice = compose::ComposerNotice{target->first, target->second,
                                                fmt::format("{}", fmt::join(notes, " "))};
  }
  cx.notify();
}

}  // namespace marvek::desktop::view
