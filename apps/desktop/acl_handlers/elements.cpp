/*
 * Builds the permission editor's elements: rule rows, access-table cells, help marks and column
 * headings. Elements hold no editor state of their own: input handlers capture a weak Desktop and
 * the generation, then pass the event to the handlers in acl_handlers, which act on the Desktop as
 * it is at that moment. What a handler needs from the drawing is copied into it, because it runs
 * after the building function has returned.
 */
#include "acl_handlers/elements.hpp"

#include <bit>
#include <memory>
#include <utility>

#include "acl_handlers/handlers.hpp"
#include "layout/reveal.hpp"
#include "ui/kit/focus/focusable.hpp"
#include "ui/kit/scroll/scroll_area.hpp"
#include "view/notices/buttons.hpp"
#include "view/steps/tooltips.hpp"

namespace marvek::acl_editor {

namespace {

using namespace ui;

struct CellColours {
  ThemedColor border, background, text;
};
// A cell set by its own row is blue (allowed), red (denied) or neutral (mixed); one that
// something else decides is dimmed.
CellColours cell_colours(LocalSetting local) {
  // There is no default case: NotSetHere breaks out to the dimmed colours returned below the
  // switch.
  switch (local) {
    case LocalSetting::AllowedHere:
      return {themed(rgb(0x2F, 0x4B, 0xC2), rgb(0x6F, 0x8C, 0xFF)),
              themed(rgb(0x3B, 0x5B, 0xDB), rgb(0x5B, 0x7C, 0xFA)),
              themed(rgb(0xFF, 0xFF, 0xFF), rgb(0xFF, 0xFF, 0xFF))};
    case LocalSetting::PartlySetHere:
      return {themed(rgb(0xD3, 0xD9, 0xE2), rgb(0x2C, 0x34, 0x43)),
              themed(rgb(0xE9, 0xEC, 0xF0), rgb(0x26, 0x2C, 0x38)),
              themed(rgb(0x1B, 0x21, 0x30), rgb(0xE8, 0xEB, 0xF2))};
    case LocalSetting::DeniedHere:
      return {themed(rgb(0xA8, 0x22, 0x2A), rgb(0xFF, 0x6B, 0x72)),
              themed(rgb(0xC6, 0x2B, 0x34), rgb(0xF2, 0x54, 0x5B)),
              themed(rgb(0xFF, 0xFF, 0xFF), rgb(0xFF, 0xFF, 0xFF))};
    case LocalSetting::NotSetHere:
      break;
  }
  return {themed(rgb(0xE6, 0xE9, 0xEE), rgb(0x23, 0x2A, 0x36)),
          themed(rgb(0xFF, 0xFF, 0xFF), rgb(0x1C, 0x21, 0x2B)),
          themed(rgb(0x47, 0x50, 0x66), rgb(0x9A, 0xA4, 0xB7))};
}

// The selected rule's row, readable under either theme's text colour.
const ThemedColor kSelectedRule{rgb(219, 228, 255), rgb(42, 53, 84)};

// Used by the access cells only; a rule row passes its key on to rule_row_key, which decides for
// itself.
bool activation(const KeyDownEvent& e) {
  return e.keystroke.key == keys::kEnter || e.keystroke.key == keys::kSpace;
}

}  // namespace

// Gives nothing when the dialog is closed or of another kind, when the editor is of another
// generation, has no draft or lost its connection, or when `index` is past the last rule. With
// three rules, index 3 gives nothing, so a list drawn from an older count does not read beyond the
// draft.
std::optional<AnyElement> rule_row(const state::Desktop& desktop, std::uint64_t generation,
                                   std::size_t index, Window&,
                                   const WeakEntity<state::Desktop>& weak,
                                   const AccountNames& names) {
  if (!desktop.dialog) return std::nullopt;
  const auto* permissions = std::get_if<state::dialog::ChannelPermissions>(&desktop.dialog->kind);
  if (permissions == nullptr || !permissions->editor) return std::nullopt;
  const state::AclEditor& editor = *permissions->editor;
  // A matching generation is not enough: the dialog's origin must also still name the current
  // server connection.
  const auto server = state::origin_is_current(desktop, desktop.dialog->origin);
  if (editor.generation != generation || !server || !editor.model.draft ||
      index >= editor.model.draft->rules.size()) {
    return std::nullopt;
  }
  // The row id, not the index, identifies the rule in the element ids and in the selection, so
  // both stay with the rule when its position in the list changes. The handlers get index and id,
  // the position as drawn and the rule that was meant.
  const std::uint64_t row = editor.model.draft->rules[index].row_id;
  const bool selected = editor.selected_rule == row;
  const ElementId id = ElementId::key("acl-rule-{}-{}", generation, row);
  const ElementId label = ElementId::key("acl-rule-{}-{}-label", generation, row);
  Div element =
      div(id)
          .h(px(kRuleRowHeight))
          .flex()
          .items_center()
          .padding_x(px(8))
          .role(Role::ListItem)
          .child(div(label).child(text(rule_row_text(*editor.model.draft, index, names))))
          .on_click([weak, generation, index, row](const ClickEvent&, Window&, App& app) {
            (void)weak.update(app, [&](state::Desktop& d, Cx& cx) {
              rule_row_click(d, generation, index, row, cx);
            });
          })
          .on_key_down([weak, generation, index, row](const KeyDownEvent& e, Window& w, App& app) {
            // Stays false if the update does not run, and the key then travels on to the elements
            // around the row.
            bool stop = false;
            (void)weak.update(app, [&](state::Desktop& d, Cx& cx) {
              stop = rule_row_key(d, generation, index, row, e.keystroke.key, cx);
            });
            if (stop) w.stop_propagation();
          });
  if (selected) element = std::move(element).bg(kSelectedRule);
  return AnyElement(std::move(element));
}

// Builds one cell whose click, Enter or Space and focus action all end in `run`, while a right
// click opens the places its permission comes from. `editor_view` is dereferenced without a check,
// so it must not be null. A cell without a label of its own is announced by its visible text.
AnyElement access_cell(std::uint64_t generation, const CellView& view,
                       std::shared_ptr<EditorView> editor_view, Window& window,
                       const WeakEntity<state::Desktop>& weak) {
  // Generation, row and column together keep the id distinct among cells, and a new editor's cells
  // do not share ids with the previous one's.
  const ElementId id = ElementId::key("acl-cell-{}-{}-{}", generation, view.row, view.cell.column);
  const ElementId help =
      ElementId::key("acl-cell-help-{}-{}-{}", generation, view.row, view.cell.column);
  const FocusHandle focus = desktop::layout::register_focusable(window, id).focus;
  // Copied out of `view`, which is only a reference for this call; the handlers share the one
  // copy.
  auto cell = std::make_shared<const AccessCell>(view.cell);
  auto run = [weak, generation, cell](bool alt, Window&, App& app) {
    (void)weak.update(
        app, [&](state::Desktop& d, Cx& cx) { cell_activate(d, generation, *cell, alt, cx); });
  };
  auto places = std::make_shared<const std::vector<PermissionPlace>>(view.places);
  std::string tip = view.explanation;
  const CellColours colours = cell_colours(view.local);
  // Shown where the keyboard is, by a ring inside its edges (the next cell would cover one
  // outside them), and brought into view when Tab reaches it.
  Div box = kit::reveal_on_focus(div(id), focus).relative();
  if (focus.is_focused(window)) {
    box = std::move(box).child(kit::inset_focus_ring());
  }
  return AnyElement(
      std::move(box)
          .track_focus(focus)
          .flex()
          .flex_row()
          .gap(px(4))
          .padding_x(px(6))
          .border(px(1))
          .rounded(px(4))
          .border_color(colours.border)
          .bg(colours.background)
          .text_color(colours.text)
          .role(Role::Button)
          .aria_label(view.label.empty() ? view.text : view.label)
          .child(text(view.text))
          .child(div(help).child(text("?")).tooltip(
              [tip](Window& w, App& app) { return desktop::tooltips::text_tooltip(tip, w, app); }))
          .on_click([run](const ClickEvent& e, Window& w, App& app) {
            // Takes Alt as it was when the button went down, so letting go of the key before the
            // button does not change what the click means.
            run(e.down.modifiers.alt, w, app);
          })
          .on_key_down([run](const KeyDownEvent& e, Window& w, App& app) {
            // Other keys are neither handled nor stopped, so they stay available to the
            // surrounding table.
            if (!activation(e)) return;
            run(e.keystroke.modifiers.alt, w, app);
            w.stop_propagation();
          })
          .on_action<desktop::view::ActivateFocusable>(
              [run, weak, focus](const desktop::view::ActivateFocusable&, Window& w, App& app) {
                const auto live = weak.upgrade();
                // The action is dropped when the Desktop is gone or when the modal gate does not
                // let this focus handle act.
                if (!live || !desktop::view::modal_gate_allows(live->read(app), w, focus)) return;
                // Passes false because the action is not asked for modifiers; the Alt variant is
                // reached by click or key.
                run(false, w, app);
              })
          .on_mouse_down(MouseButton::Right, [weak, places, editor_view, cell](
                                                 const MouseDownEvent& e, Window&, App& app) {
            (void)weak.update(app, [&](state::Desktop& d, Cx& cx) {
              // The captured shared_ptr keeps the record alive until the click, and the places are
              // those known when the cell was drawn.
              access_cell_right_click(d, *editor_view, *places, e.position, cx,
                                      source_highlight(*cell));
            });
          }));
}

AnyElement permission_help_mark(std::uint64_t generation, std::uint64_t rule_row,
                                std::uint32_t bit) {
  return AnyElement(div(ElementId::key("acl-help-{}-{}-{}", generation, rule_row, bit))
                        .child(text("?"))
                        .tooltip([bit](Window& w, App& app) {
                          return desktop::tooltips::permission_tooltip(bit, w, app);
                        }));
}

AnyElement column_heading(std::uint64_t generation, std::size_t column) {
  // Throws std::out_of_range for a column the table does not have, instead of reading past its
  // end.
  const AccessKindColumn& kind = kAccessKindColumns.at(column);
  return AnyElement(div(ElementId::key("acl-column-{}-{}", generation, column))
                        .child(text(kind.title))
                        .tooltip([&kind](Window& w, App& app) {
                          // `kind` is captured by reference and refers to the table's own entry,
                          // not to a local copy, so the table has to outlive the tooltip.
                          return desktop::tooltips::column_help_tooltip(kind.description, w, app);
                        }));
}

}  // namespace marvek::acl_editor
