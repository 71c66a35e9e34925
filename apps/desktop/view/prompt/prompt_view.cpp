/*
 * Draws whichever question is pending as a dialog on each frame and routes its buttons and keys to
 * the prompt handlers. render_prompt first brings the surface record in line with the layer's
 * title; pending_look then flattens the pending record into title, detail and button, and
 * pending_field finds the text field in the same order of precedence. For a layer prompt the title
 * string selects the behaviour, while its field and confirm callback live in handlers::Surfaces.
 * Enter and the confirm button end in handlers::confirm_prompt, Cancel and closing the frame in
 * handlers::cancel_prompt.
 */
#include "view/prompt/prompt_view.hpp"

#include <algorithm>
#include <utility>

#include "actions/view_actions.hpp"
#include "certificates/tasks.hpp"
#include "handlers/dialog_frames.hpp"
#include "settings_handlers/window.hpp"
#include "ui/kit/text/text_field.hpp"
#include "ui/text/text_input.hpp"
#include "view/attachments/strip.hpp"
#include "view/dialog/frame.hpp"
#include "view/elements/first_focus.hpp"
#include "view/layers/layers.hpp"
#include "view/menus/menu_layer.hpp"
#include "view/notices/buttons.hpp"

namespace marvek::desktop::prompts {
namespace {

using namespace ui;

const ThemedColor kMuted{rgb(71, 80, 102), rgb(154, 164, 183)};
const ThemedColor kFieldBg{rgb(230, 232, 236), rgb(15, 18, 24)};
const ThemedColor kFieldBorder{rgb(225, 228, 234), rgb(38, 45, 58)};
const ThemedColor kDestructive{rgb(198, 43, 52), rgb(242, 84, 91)};
const ThemedColor kDestructiveHover{rgb(168, 34, 42), rgb(255, 107, 114)};
// The position of "Password" in channel_kind_labels(), counted from zero. The options are numbered
// by those positions, so reordering the labels means changing this constant and the cases of
// channel_kind_help too.
constexpr std::uint8_t kPasswordKind = 2;

Entity<kit::TextField> masked_field(App& app, std::string placeholder) {
  return app.new_entity<kit::TextField>([&](Context<kit::TextField>& f) {
    kit::TextFieldOptions options;
    options.id = "prompt-input";
    // Copied here because the next line moves the string away; in the other order the label could
    // come out empty.
    options.label = placeholder;
    options.placeholder = std::move(placeholder);
    options.masked = true;
    return kit::TextField(f, std::move(options));
  });
}

// The field the pending record types into, if it has one.
std::optional<Entity<kit::TextField>> pending_field(const state::Desktop& d,
                                                    const handlers::Surfaces& surfaces) {
  // A layer prompt hides the other records even while it has no field: falling through would draw
  // the menus' input under the layer's title.
  if (d.root_view.layers.prompt) {
    if (surfaces.prompt && surfaces.prompt->field) return surfaces.prompt->field;
    return std::nullopt;
  }
  if (d.pending_prompt && d.pending_prompt->input) return d.pending_prompt->input;
  return std::nullopt;
}

// Looks up the server the prompt was opened for, not the selected one. Without an origin, or once
// that server has left the list, the answer is false, and the help line then says that others see
// the channel.
bool server_hides_channels(const state::Desktop& d) {
  if (!d.pending_prompt || !d.pending_prompt->origin) return false;
  const auto& servers = d.client.servers;
  const auto entry = std::ranges::find(servers, d.pending_prompt->origin->server_id,
                                       &client::client::ServerEntry::id);
  return entry != servers.end() &&
         std::ranges::find(entry->capabilities, kHiddenChannels) != entry->capabilities.end();
}

// A channel creation of type "Password" draws two of these boxes in one dialog, hence the id
// parameter. The second goes without the top margin, since its section already spaces its children
// by a gap.
AnyElement input_box(Entity<kit::TextField> field, std::string_view id = "prompt-field",
                     bool top_margin = true) {
  return div(ElementId::named(id))
      .margin_top(rem(top_margin ? 0.5f : 0.0f))
      .padding_y(px(9))
      .padding_x(rem(0.75f))
      .rounded(px(6))
      .border(px(1))
      .border_color(kFieldBorder)
      .bg(kFieldBg)
      .child(ui::view(field));
}

}  // namespace

// The index is the kind's number, so "Open" is 0 and "Private" is 4. The list is static, which
// keeps the returned reference valid after the call.
const std::vector<std::string_view>& channel_kind_labels() {
  static const std::vector<std::string_view> labels{"Open", "Members only", "Password",
                                                    "Announcements", "Private"};
  return labels;
}

std::string_view channel_kind_help(std::uint8_t kind, bool hidden_channels) {
  switch (kind) {
    case 0:
      return "Anyone may join, speak and write.";
    case 1:
      return "Registered users may join, speak and write.";
    case 2:
      return "People with the password may join, speak and write. Others see the channel.";
    case 3:
      return "Only @admin may speak. Everyone may listen and write.";
    default:
      // Kind 4 lands here, and so does any number without a case of its own.
      return hidden_channels
                 ? "Only @admin and people you add may join. Others don't see the channel."
                 : "Only @admin and people you add may join. Others see the channel.";
  }
}

// Returns at the first record found, so with two pending the second shows only after the first is
// dropped. An empty result makes render_prompt draw no layer.
std::optional<PromptLook> pending_look(const state::Desktop& d,
                                       const handlers::Surfaces& surfaces) {
  (void)surfaces;
  PromptLook look;
  if (d.root_view.layers.prompt) {
    look.title = *d.root_view.layers.prompt;
    // The title alone tells the layer prompts apart and must equal the constant exactly. A title
    // reworded only where it is set would end in the last branch, as a plain question without an
    // input.
    if (look.title == ::marvek::settings::kExportPromptTitle) {
      look.detail = std::string(kExportDetail);
      look.confirm_label = "Choose file\u2026";
    } else if (look.title == ::marvek::menus::kImportPasswordTitle) {
      look.detail = std::string(::marvek::menus::kImportPasswordDetail);
      look.confirm_label = "Import";
      look.destructive = true;
    } else {
      // A question other parts open by its title alone: a plain yes.
      look.confirm_label = "Confirm";
      // Keeps the input out of the dialog, although ensure_layer_record makes a field for such a
      // title as well.
      look.confirm_only = true;
    }
    return look;
  }
  if (d.pending_prompt) {
    const actions::Prompt& p = *d.pending_prompt;
    look.title = p.title;
    look.detail = p.detail;
    look.confirm_label = p.confirm_label;
    look.destructive = p.destructive;
    // Setting channel_kind is what makes render_prompt add the type choice; other kinds leave it
    // empty and keep the default width.
    if (std::holds_alternative<actions::prompt_kind::CreateChannel>(p.kind)) {
      look.channel_kind = p.channel_kind;
      look.width = 640;
    }
    return look;
  }
  if (d.delete_prompt) {
    look.title = d.delete_prompt->title;
    look.detail = d.delete_prompt->detail;
    look.confirm_label = "Delete";
    look.destructive = true;
    look.confirm_only = true;
    return look;
  }
  return std::nullopt;
}

void ensure_layer_record(state::Desktop& d, handlers::Surfaces& surfaces, App& app) {
  // Called on every frame, so an existing record must be left alone: a new one would drop the text
  // typed so far, and for an import also the callback that holds the file.
  if (!d.root_view.layers.prompt || surfaces.prompt) return;
  handlers::PromptRecord record;
  record.field = masked_field(app, *d.root_view.layers.prompt);
  // Only the export gets its callback here. The import's needs the chosen file, which is not known
  // in this function.
  if (*d.root_view.layers.prompt == ::marvek::settings::kExportPromptTitle) {
    record.confirm = [](state::Desktop& s, std::string_view text, Context<state::Desktop>& cx) {
      // The callback passes on the bytes of the text it gets, without a terminator: "abc" makes a
      // span of 3.
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
      ::marvek::menus::start_certificate_export(s, SecretBytes(std::span(bytes, text.size())), cx);
    };
  }
  surfaces.prompt = std::move(record);
}

void ask_certificate_password(state::Desktop& d, std::filesystem::path file,
                              Context<state::Desktop>& cx) {
  handlers::Surfaces& surfaces = menus::open_surfaces(cx.app());
  // Title and record are set in the same call, before the next frame. With the title alone,
  // ensure_layer_record would fill in a record without a callback, and confirming could not reach
  // the file.
  d.root_view.layers.prompt = std::string(::marvek::menus::kImportPasswordTitle);
  handlers::PromptRecord record;
  record.field = masked_field(cx.app(), std::string(::marvek::menus::kImportPasswordTitle));
  // The callback owns the path, because the confirmation comes after this function has returned.
  record.confirm = [file = std::move(file)](state::Desktop& s, std::string_view text,
                                            Context<state::Desktop>& inner) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    ::marvek::menus::import_certificate_file(s, file, SecretBytes(std::span(bytes, text.size())),
                                             inner);
  };
  surfaces.prompt = std::move(record);
  cx.notify();
}

std::optional<AnyElement> render_prompt(state::Desktop& d, Window& window, App& app,
                                        const WeakEntity<state::Desktop>& weak) {
  handlers::Surfaces& surfaces = menus::open_surfaces(app);
  // Must come before ensure_layer_record, which keeps any record it finds: a later prompt would
  // otherwise open with the field and callback of the last one.
  if (!d.root_view.layers.prompt) surfaces.prompt.reset();
  ensure_layer_record(d, surfaces, app);
  // Stands ahead of the early return, so it also runs in frames where no prompt is pending any
  // more.
  handlers::sync_prompt_inputs(d, app);
  std::optional<PromptLook> look = pending_look(d, surfaces);
  if (!look) return std::nullopt;

  Div body =
      div("prompt-body")
          .flex()
          .flex_col()
          .padding_x(rem(1.5f))
          .padding_bottom(rem(1))
          .gap(rem(0.5f))
          .child(
              div("prompt-detail").text_size(rem(0.875f)).text_color(kMuted).child(look->detail));
  if (std::optional<Entity<kit::TextField>> field = pending_field(d, surfaces);
      field && !look->confirm_only) {
    view::focus_on_first_draw(*field, window, app);
    body = std::move(body).child(
        // The field turns Enter, with any modifiers, into its Enter action: taken here before
        // the field sees it, so Enter confirms, also in the comment's multi-line field, which
        // would break the line. Shift+Enter there is left to the field: the comment keeps its
        // line breaks. Space and every other key type into the field.
        div("prompt-input-box")
            .capture_action<input::Enter>([weak,
                                           multi_line = field->read(app).options().multi_line](
                                              const input::Enter& e, Window& w, App& a) {
              // In a single-line field multi_line is false, so Shift+Enter confirms there just as
              // Enter does.
              if (e.shift && multi_line) {
                w.propagate();
                return;
              }
              (void)weak.update(a, [&](state::Desktop& s, Context<state::Desktop>& cx) {
                handlers::confirm_prompt(s, menus::open_surfaces(a), cx);
                cx.notify();
              });
              // Without this the field would get the same Enter after the prompt has been
              // confirmed.
              w.stop_propagation();
            })
            .child(input_box(*field)));
  }
  if (look->channel_kind) {
    std::vector<view::SegmentedOption> options;
    for (std::size_t i = 0; i < channel_kind_labels().size(); ++i) {
      options.push_back({std::string(channel_kind_labels()[i]), static_cast<std::uint8_t>(i)});
    }
    Div section =
        div("create-channel-section").flex().flex_col().margin_top(rem(0.5f)).gap(rem(0.5f));
    section =
        std::move(section)
            .child(view::segmented_choice(
                "create-channel-kind", "Channel type", options, *look->channel_kind, window, weak,
                [](state::Desktop& s, std::uint8_t kind, Context<state::Desktop>& cx) {
                  // Only the record's kind changes here. The help line and the password field are
                  // derived from it, so the redraw requested next brings both up to date.
                  choose_channel_kind(s, kind);
                  cx.notify();
                }))
            .child(div("create-channel-kind-help")
                       .text_size(rem(0.875f))
                       .text_color(kMuted)
                       .child(std::string(
                           channel_kind_help(*look->channel_kind, server_hides_channels(d)))));
    // The password field shows while the type is "Password"; its text is kept for every type.
    if (*look->channel_kind == kPasswordKind) {
      // Without a field the section is drawn without the box, and the chosen type stays as it is.
      if (std::optional<Entity<kit::TextField>> password =
              handlers::channel_password_field(d, app)) {
        section =
            std::move(section).child(input_box(*password, "create-channel-password-field", false));
      }
    }
    body = std::move(body).child(std::move(section));
  }

  // Shared by both button styles and calling the same handler as Enter, so that click and key
  // confirm alike.
  view::ButtonAction confirm = [](state::Desktop& s, Window&, Context<state::Desktop>& cx) {
    handlers::confirm_prompt(s, menus::open_surfaces(cx.app()), cx);
    cx.notify();
  };
  AnyElement confirm_button =
      look->destructive
          ? view::filled_button(
                "prompt-confirm", look->confirm_label,
                view::ButtonLook{kDestructive, kDestructiveHover, {white(), white()}}, window, weak,
                confirm)
          : view::text_button("prompt-confirm", look->confirm_label, window, weak, confirm);
  auto footer = view::dialog_footer(div("prompt-footer"))
                    .child(view::text_button(
                        "prompt-cancel", "Cancel", window, weak,
                        [](state::Desktop& s, Window&, Context<state::Desktop>& cx) {
                          // cancel_prompt gets no context and can't ask for a redraw itself, so
                          // the notify below does.
                          handlers::cancel_prompt(s, menus::open_surfaces(cx.app()));
                          cx.notify();
                        },
                        false))
                    .child(std::move(confirm_button));

  // The second value is the frame's accessible name: a delete reads as "Confirm", a nickname as
  // "Input".
  dialogs::FrameSpec spec{view::kPromptKey, look->confirm_only ? "Confirm" : "Input", look->title,
                          look->width, 0};
  // The speak question draws over the prompt in a frame of its own.
  spec.shared_scroll = !view::frame_drawn_above(d, view::overlay_bit::kPrompt);
  return dialogs::dialog_frame(
      d, window, app, weak, std::move(spec),
      div("prompt-column").flex().flex_col().child(std::move(body)).child(std::move(footer)),
      [](state::Desktop& s, Window&, Context<state::Desktop>& cx) {
        handlers::cancel_prompt(s, menus::open_surfaces(cx.app()));
      });
}

}  // namespace marvek::desktop::prompts
