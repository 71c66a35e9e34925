/*
 * Draws the composer's attachment strip from the desktop state: a row of chips for the selected
 * conversation, then the image options. The elements are rebuilt from the state on a draw, and
 * their listeners carry plain values and a weak handle back to it, so a click or key changes the
 * state and the next draw shows the result. The options row reads a conversation's stored options,
 * or the defaults until a choice stores a record. Decoded thumbnails are the one thing kept
 * between draws, in an application-wide cache.
 */
#include "view/attachments/strip.hpp"

#include <fmt/format.h>

#include <map>
#include <memory>
#include <set>
#include <utility>

#include "attachments/attach.hpp"
#include "core/message_text.hpp"
#include "document/image.hpp"
#include "layout/reveal.hpp"
#include "ui/kit/focus/focusable.hpp"
#include "view/steps/composer_steps.hpp"
#include "view/steps/tooltips.hpp"

namespace marvek::desktop::view {
namespace {

using namespace ui;
using attachments::Attachment;
using attachments::FileAttachment;
using attachments::ImageAttachment;
using attachments::Target;
namespace prep = attachments::preparation;

const ThemedColor kChipBg{rgba_u32(0xE9ECF0FF), rgba_u32(0x262C38FF)};
const ThemedColor kChipBorder{rgba_u32(0xC9CFD9FF), rgba_u32(0x353E4EFF)};
const ThemedColor kPreviewBg{rgba_u32(0xF0F2F5FF), rgba_u32(0x232935FF)};
const ThemedColor kSecondaryText{rgba_u32(0x5D6678FF), rgba_u32(0x949FB2FF)};
const ThemedColor kMuted{rgba_u32(0x475066FF), rgba_u32(0x9AA4B7FF)};
const ThemedColor kAccent{rgb(59, 91, 219), rgb(91, 124, 250)};
const ThemedColor kBoxBorder{rgba_u32(0x8A93A6FF), rgba_u32(0x5B6477FF)};
const ThemedColor kOptionSelected{rgba_u32(0xFFFFFFFF), rgba_u32(0x2C3443FF)};
const ThemedColor kOptionsTrack{rgba_u32(0xE6E9EEFF), rgba_u32(0x1C212BFF)};

// Thumbnails decoded once per attachment id (a re-prepared image gets a new id).
struct ThumbnailCache {
  // Shared pointers let an element that is already drawing a picture keep it alive after the cache
  // has dropped its entry.
  std::map<std::uint64_t, std::shared_ptr<const Image>> pictures;
};
// A full cache is emptied as a whole rather than entry by entry: with 256 pictures held, the next
// new id clears them and starts again with one. Chips still on screen decode theirs again at their
// next draw.
constexpr std::size_t kThumbnailCacheCap = 256;

// Gives null for a file, for an image that is not inline and for an inline one whose preview is no
// image block; the caller then draws the file icon. Only the last steps touch the cache, so those
// cases leave no entry.
std::shared_ptr<const Image> thumbnail_of(App& app, const Attachment& a) {
  const ImageAttachment* image = a.image();
  if (image == nullptr) return nullptr;
  const auto* inline_part = std::get_if<prep::Inline>(&image->state);
  if (inline_part == nullptr) return nullptr;
  const auto* block = std::get_if<ipc::records::block::Image>(&inline_part->preview);
  if (block == nullptr) return nullptr;
  auto& cache = app.global_or_default<ThumbnailCache>().pictures;
  if (auto found = cache.find(a.id); found != cache.end()) return found->second;
  if (cache.size() >= kThumbnailCacheCap) cache.clear();
  auto picture = document::decode_rgba_image(block->width, block->height, block->rgba);
  // Keyed by id alone, so new pixels under an old id would go unseen. Preparing an image again
  // therefore has to come with a new id.
  cache.emplace(a.id, picture);
  return picture;
}

// Only the key itself is compared, not its modifiers, so Shift+Enter counts as well.
bool is_activation(const KeyDownEvent& e) {
  return e.keystroke.key == keys::kEnter || e.keystroke.key == keys::kSpace;
}

// The reference points into the attachment and lives no longer than it. An item that is not a file
// is taken to be an image, which is why the pointer is dereferenced unchecked.
const std::string& name_of(const Attachment& a) {
  if (const auto* file = std::get_if<FileAttachment>(&a.item)) return file->name;
  return a.image()->name;
}

AnyElement remove_button(const Attachment& a, Window& window,
                         const WeakEntity<state::Desktop>& weak) {
  // The listener keeps the id, not a reference or an index: the list may have changed or moved by
  // the time of the click.
  const std::uint64_t attachment = a.id;
  // The next chip's button moves under the pointer once this chip is gone.
  return icon_button(
      ElementId("remove-attachment", a.id), "window-close", fmt::format("Remove {}", name_of(a)),
      window, weak,
      [attachment](state::Desktop& d, Window& w, Context<state::Desktop>& cx) {
        remove_attachment(d, attachment, cx);
        // The button goes with its chip; the keys go back to the message field.
        if (d.composer) w.focus(d.composer.read(cx.app()).focus_handle());
      },
      32, 18, /*single_clicks=*/true);
}

}  // namespace

// The words follow what will be sent, not what was picked: an image that goes as a file reads
// "File" with that file's size. The size is missing only while there is no result to measure.
ChipText chip_text(const Attachment& a) {
  const std::string& name = name_of(a);
  // The label repeats kind and size around the name, so 1 byte of a.txt gives "File a.txt, 1
  // byte". It is formatted before the size is moved into the result.
  auto sized = [&](std::string_view kind, std::uint64_t bytes) {
    std::string size = core::message_text::format_size(bytes);
    std::string label = fmt::format("{} {}, {}", kind, name, size);
    return ChipText{std::string(kind), std::move(size), std::move(label)};
  };
  if (const auto* file = std::get_if<FileAttachment>(&a.item)) return sized("File", file->size);
  const ImageAttachment& image = *a.image();
  if (const auto* as_file = std::get_if<prep::AsFile>(&image.state)) {
    return sized("File", as_file->file.size);
  }
  // For example, a message part of 999 characters gives "999 bytes", however large the picked
  // image was.
  if (const auto* inline_part = std::get_if<prep::Inline>(&image.state)) {
    // What goes with the message: the re-encoded image inside its message part.
    return sized("Image", inline_part->html.size());
  }
  return ChipText{"Image", std::nullopt, fmt::format("Image {}, being prepared", name)};
}

std::string attachments_label(std::size_t count) {
  return count == 1 ? std::string("1 attachment") : fmt::format("{} attachments", count);
}

// Returns a copy and stores nothing. Until the conversation has a record, a changed setting
// therefore shows at the next draw; once it has one, the record wins.
attachments::ImageOptions conversation_image_options(const state::Desktop& d,
                                                     const Target& target) {
  if (auto found = d.composer_send_options.find(target); found != d.composer_send_options.end()) {
    return found->second;
  }
  return attachments::default_options(d);
}

bool image_options_shown(const state::Desktop& d, const Target& target) {
  // The notice has to be an attach note and belong to this very server and conversation; one for
  // another conversation must not bring the row up here.
  if (d.composer_notice && d.composer_notice->attach_note &&
      d.composer_notice->server_key == target.first &&
      d.composer_notice->conversation == target.second) {
    return true;
  }
  const auto listed = d.composer_attachments.find(target);
  if (listed == d.composer_attachments.end()) return false;
  // The state of the image does not matter: one still being prepared, or one that will go as a
  // file, keeps the row visible too.
  return std::any_of(listed->second.begin(), listed->second.end(),
                     [](const Attachment& a) { return a.image() != nullptr; });
}

// The remove button needs the window and the weak handle, the thumbnail lookup needs the app for
// its cache; the rest of the chip follows from the record alone.
AnyElement composer_attachment(const Attachment& a, Window& window, App& app,
                               const WeakEntity<state::Desktop>& weak) {
  const ChipText text = chip_text(a);
  Div preview = div()
                    .w(px(40))
                    .h(px(40))
                    .flex_shrink_0()
                    .rounded(px(6))
                    .overflow_hidden()
                    .bg(kPreviewBg)
                    .flex()
                    .items_center()
                    .justify_center()
                    .text_color(kSecondaryText);
  const ImageAttachment* image = a.image();
  // The order matters: an image in preparation shows the ellipsis and is not looked up. After that
  // a picture wins over the file icon, which also stands for images without a usable preview.
  if (image != nullptr && image->preparing()) {
    preview = std::move(preview).child(div("attachment-preparing").child("\u2026"));
  } else if (auto picture = thumbnail_of(app, a)) {
    preview =
        std::move(preview).child(img(std::move(picture)).size_full().object_fit(ObjectFit::Cover));
  } else {
    preview = std::move(preview).child(icon("file").size(px(20)).tint(kMuted));
  }
  // A long name must not push the remove button out of the chip. The column stops at 180 px, may
  // shrink to nothing in the row, and cuts the unwrapped name at its edge.
  Div column = div().flex().flex_col().max_w(px(180)).min_w(px(0)).child(div("attachment-name")
                                                                             .text_size(rem(0.875))
                                                                             .text_color(kMuted)
                                                                             .overflow_hidden()
                                                                             .whitespace_nowrap()
                                                                             .text_clip()
                                                                             .child(name_of(a)));
  if (text.size) {
    column = std::move(column).child(
        div("attachment-size").text_size(rem(0.75)).text_color(kSecondaryText).child(*text.size));
  }
  // The id makes the element distinct, so two attachments with the same name stay separate chips.
  return div(ElementId("attachment", a.id))
      .role(Role::ListItem)
      .aria_label(text.label)
      .flex()
      .flex_row()
      .items_center()
      .gap(rem(0.5))
      .padding(rem(0.25))
      .rounded(px(8))
      .bg(kChipBg)
      .border(px(1))
      .border_color(kChipBorder)
      .child(std::move(preview))
      .child(std::move(column))
      .child(remove_button(a, window, weak));
}

void set_conversation_image_quality(state::Desktop& d, std::uint8_t quality,
                                    ui::Context<state::Desktop>& cx) {
  // Without a server there is no target to store under, so the call ends with no change and no
  // redraw.
  if (!d.client.selected_server) return;
  const Target target{*d.client.selected_server, d.client.selected_conversation};
  // Starts from the options in force, so only the quality changes and the strip value carries
  // over. With no record this copies the defaults into one, and later changes to the settings no
  // longer reach this conversation.
  attachments::ImageOptions options = conversation_image_options(d, target);
  options.quality = quality;
  // Stored ahead of the staging below, which is handed the target and the ids but not the options.
  d.composer_send_options[target] = options;
  std::vector<std::uint64_t> images;
  if (auto listed = d.composer_attachments.find(target); listed != d.composer_attachments.end()) {
    // Ids are collected into a vector of their own first, because staging changes the attachment
    // list. With no list the vector stays empty.
    images = attachments::collect_thumbnails(listed->second);
  }
  std::vector<std::string> notes = attachments::stage_attachments(d, target, images);
  // Without notes an earlier notice is left as it is. Otherwise one notice replaces it, its notes
  // joined by spaces: "A." and "B." become "A. B.".
  if (!notes.empty()) {
    d.composer_notice = compose::ComposerNotice{target.first, target.second,
                                                fmt::format("{}", fmt::join(notes, " "))};
  }
  cx.notify();
}

AnyElement segmented_choice(std::string_view id, std::string_view caption,
                            const std::vector<SegmentedOption>& options, std::uint8_t selected,
                            Window& window, const WeakEntity<state::Desktop>& weak,
                            ChooseAction choose) {
  // The row's listeners outlive this call and share one action through the pointer, instead of
  // holding a copy for every option and event.
  auto shared = std::make_shared<ChooseAction>(std::move(choose));
  Div row = div().flex().flex_row().gap(px(2)).padding(px(2)).rounded(px(6)).bg(kOptionsTrack);
  for (const SegmentedOption& option : options) {
    const std::uint8_t value = option.value;
    // Click and key go through the same closure, so both have the same effect. The weak handle
    // keeps the listener from owning the desktop state, and the value is captured by copy because
    // the loop variable is gone when it runs.
    auto run = [weak, shared, value](App& app) {
      (void)weak.update(app, [&](state::Desktop& d, Context<state::Desktop>& cx) {
        // An empty action is allowed; the option then simply does nothing.
        if (*shared) (*shared)(d, value, cx);
      });
    };
    // The value becomes part of the id: "image-quality" with value 1 gives
    // "image-quality-option:1". Values within a row must therefore differ, or two options would
    // share one id and one focus.
    const ElementId item_id = ElementId::key("{}-option:{}", id, unsigned{value});
    // Its own tab stop: key listeners run only on the focus path.
    const FocusHandle focus = layout::register_focusable(window, item_id).focus;
    Div item = div(item_id)
                   .track_focus(focus)
                   .role(Role::Button)
                   .aria_label(option.label)
                   .aria_checked(value == selected)
                   .padding_x(rem(0.5))
                   .padding_y(px(2))
                   .rounded(px(4))
                   .cursor_pointer()
                   .text_size(rem(0.75))
                   .on_click([run](const ClickEvent&, Window&, App& app) { run(app); })
                   .on_key_down([run](const KeyDownEvent& e, Window& w, App& app) {
                     // Other keys return before propagation is stopped, so they still travel on.
                     // Enter and Space end here; otherwise they would also reach the listeners
                     // further out.
                     if (!is_activation(e)) return;
                     run(app);
                     w.stop_propagation();
                   })
                   .child(option.label);
    // Every option paints its own ground: the focus ring, a shadow, then shows only around it.
    item = value == selected ? std::move(item).bg(kOptionSelected).font_weight(600)
                             : std::move(item).bg(kOptionsTrack);
    row = std::move(row).child(kit::show_focus(std::move(item), focus, window));
  }
  return div(ElementId::named(id))
      .role(Role::Group)
      .aria_label(caption)
      .flex()
      .flex_row()
      .items_center()
      .gap(rem(0.5))
      .child(div().text_size(rem(0.75)).text_color(kSecondaryText).child(std::string(caption)))
      .child(std::move(row));
}

// An empty result tells the caller to leave the strip out altogether, rather than draw an empty
// box. The server check has to come first because the target is built from the selected server.
std::optional<AnyElement> attachment_strip(const state::Desktop& d, Window& window, App& app,
                                           const WeakEntity<state::Desktop>& weak,
                                           ButtonAction toggle_strip) {
  if (!d.client.selected_server) return std::nullopt;
  const Target target{*d.client.selected_server, d.client.selected_conversation};
  const auto listed = d.composer_attachments.find(target);
  // A list that exists but holds nothing counts as none. The iterator is dereferenced below only
  // where this flag is true.
  const bool has_list = listed != d.composer_attachments.end() && !listed->second.empty();
  const bool options_shown = image_options_shown(d, target);
  if (!has_list && !options_shown) return std::nullopt;

  Div column = div("composer-attachments").flex().flex_col().gap(rem(0.5));
  // The two parts are independent: plain files give chips without options, and an attach note
  // alone gives options without chips.
  if (has_list) {
    Div list = div("attachments")
                   .role(Role::List)
                   .aria_label(attachments_label(listed->second.size()))
                   .flex()
                   .flex_row()
                   .flex_wrap()
                   .gap(rem(0.5));
    for (const Attachment& a : listed->second) {
      list = std::move(list).child(composer_attachment(a, window, app, weak));
    }
    column = std::move(column).child(std::move(list));
  }
  if (options_shown) {
    const attachments::ImageOptions options = conversation_image_options(d, target);
    // Without a toggle from the caller the box is still drawn and takes focus, but activating it
    // changes nothing. The pointer shares the action between the click and key listeners.
    auto toggle = std::make_shared<ButtonAction>(std::move(toggle_strip));
    auto run = [weak, toggle](Window& w, App& a) {
      (void)weak.update(a, [&](state::Desktop& desktop, Context<state::Desktop>& cx) {
        if (*toggle) (*toggle)(desktop, w, cx);
      });
    };
    // A tab stop of its own, so Enter and Space reach the box's key handler.
    Div box = div("strip-metadata")
                  .track_focus(
                      layout::register_focusable(window, ElementId::named("strip-metadata")).focus)
                  .role(Role::CheckBox)
                  .aria_label(kStripMetadataText)
                  .aria_checked(options.remove_metadata)
                  .w(px(16))
                  .h(px(16))
                  .flex_shrink_0()
                  .flex()
                  .items_center()
                  .justify_center()
                  .rounded(px(4))
                  .cursor_pointer()
                  .on_click([run](const ClickEvent&, Window& w, App& a) { run(w, a); })
                  .on_key_down([run](const KeyDownEvent& e, Window& w, App& a) {
                    if (!is_activation(e)) return;
                    run(w, a);
                    w.stop_propagation();
                  });
    // The box shows the options in force, not a state of its own, so its tick changes only once
    // the toggle has changed the stored options and the strip is drawn again.
    if (options.remove_metadata) {
      box = std::move(box).bg(kAccent).child(icon("check").size(px(12)).tint(white()));
    } else {
      box = std::move(box).border(px(1)).border_color(kBoxBorder);
    }
    const std::string help(kStripMetadataHelp);
    Div row = div("image-options")
                  .flex()
                  .flex_row()
                  .flex_wrap()
                  .items_center()
                  .gap(rem(0.5))
                  .child(std::move(box))
                  .child(div("strip-metadata-label")
                             .text_size(rem(0.8125))
                             .child(std::string(kStripMetadataText)))
                  .child(div("strip-metadata-help")
                             .flex()
                             .items_center()
                             .tooltip(tooltips::text_tip(help))
                             .child(icon("info").size(px(14)).tint(kMuted)))
                  .child(segmented_choice(
                      "image-quality", kImageQualityCaption,
                      {{"Low", attachments::kQualityLow},
                       {"High", attachments::kQualityHigh},
                       {"Original", attachments::kQualityOriginal}},
                      options.quality, window, weak,
                      [](state::Desktop& desktop, std::uint8_t value, Context<state::Desktop>& cx) {
                        set_conversation_image_quality(desktop, value, cx);
                      }));
    column = std::move(column).child(std::move(row));
  }
  return AnyElement(std::move(column));
}

}  // namespace marvek::desktop::view
