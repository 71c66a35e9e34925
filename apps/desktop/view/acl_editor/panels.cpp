/*
 * Builds the panels of an access rule editor: channel type, password, the selected rule, groups
 * with their member lists, and the question asked on leaving with unsaved changes. Each panel is
 * made from the editor's current draft and UI state, and none writes to the draft itself. Clicks
 * and keys go through a weak handle to handler functions, identified by the editor's generation
 * and mostly by a row id rather than by a reference into the draft. The panels share the text
 * fields and scroll handles kept in EditorView. Long member lists depend on an order: list_scroll
 * settles the offset first, then built_member_rows picks the rows to build from it.
 */
#include "view/acl_editor/panels.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <utility>
#include <vector>

#include "acl_handlers/cells.hpp"
#include "acl_handlers/choices.hpp"
#include "acl_handlers/editor_inputs.hpp"
#include "acl_handlers/elements.hpp"
#include "acl_handlers/handlers.hpp"
#include "acl_handlers/picker.hpp"
#include "core/admin.hpp"
#include "layout/reveal.hpp"
#include "ui/kit/scroll/scroll_area.hpp"
#include "view/acl_editor/text_blocks.hpp"
#include "view/menus/menu_layer.hpp"
#include "view/notices/buttons.hpp"
#include "view/settings/controls.hpp"
#include "view/steps/tooltips.hpp"

namespace marvek::acl_editor {

namespace {

using namespace ui;
namespace admin = core::admin;
using desktop::dialogs::detail_text;
using desktop::dialogs::field_heading;
using desktop::dialogs::help_wrapper;
using desktop::dialogs::hint_line;
using desktop::dialogs::muted_text;
using desktop::dialogs::owned_text;
using desktop::dialogs::section_heading;
using desktop::view::ButtonAction;
using desktop::view::ButtonLook;

// In these pairs the first colour suits a light theme and the second a dark one: kStrong is near
// black in the first place and near white in the second. Swapping them would leave text almost
// unreadable on its ground.
const ThemedColor kMuted{rgb(71, 80, 102), rgb(154, 164, 183)};
const ThemedColor kStrong{rgb(27, 33, 48), rgb(232, 235, 242)};
const ThemedColor kCaption{rgb(102, 80, 71), rgb(183, 164, 154)};
const ThemedColor kFieldBorder{rgb(234, 228, 225), rgb(58, 45, 38)};
const ThemedColor kFieldBg{rgb(236, 232, 230), rgb(24, 18, 15)};
const ThemedColor kListBg{rgb(255, 255, 255), rgb(28, 33, 43)};

// The three pairs of a look are the ground, the ground under the pointer and the text, in that
// order; rule_permission_rows reads them as bg, hover and text.
const ButtonLook kNeutral{{rgb(233, 236, 240), rgb(38, 44, 56)},
                          {rgb(211, 217, 226), rgb(44, 52, 67)},
                          {rgb(27, 33, 48), rgb(232, 235, 242)}};
const ButtonLook kDanger{{rgb(198, 43, 52), rgb(242, 84, 91)},
                         {rgb(168, 34, 42), rgb(255, 107, 114)},
                         {rgb(255, 255, 255), rgb(255, 255, 255)}};
// The choice buttons of a permission: selected "Allow" or "Not set", selected "Deny", other.
const ButtonLook kChoiceAccent{{rgb(59, 91, 219), rgb(91, 124, 250)},
                               {rgb(47, 75, 194), rgb(111, 140, 255)},
                               {rgb(255, 255, 255), rgb(255, 255, 255)}};
const ButtonLook kChoiceDeny{{rgb(198, 43, 52), rgb(242, 84, 91)},
                             {rgb(168, 34, 42), rgb(255, 107, 114)},
                             {rgb(255, 255, 255), rgb(255, 255, 255)}};
// Unselected choices take the same ground as the lists and the same text colour as muted text, so
// only the selected choice stands out in its row.
const ButtonLook kChoiceOther{{rgb(255, 255, 255), rgb(28, 33, 43)},
                              {rgb(230, 233, 238), rgb(35, 42, 54)},
                              {rgb(71, 80, 102), rgb(154, 164, 183)}};

// Height in pixels of one list row. The drawn rows, the spacers, the list heights and the scroll
// arithmetic all use it, so a row drawn at another height would make the built range and the
// scroll targets drift from what is on screen.
constexpr float kListRow = 36;
constexpr std::uint32_t kTableBits = 0x1F0FFF;

// The action is moved on into the shared button helper. The look falls back to kNeutral, so
// callers name one only for an accent or a destructive action.
AnyElement button(const std::string& id, std::string_view label, Window& window,
                  const WeakEntity<state::Desktop>& weak, ButtonAction action,
                  const ButtonLook& look = kNeutral) {
  return desktop::view::look_button(id, label, look, window, weak, std::move(action));
}

// A clickable row that runs `action` on a click, "enter" or "space".
Div clickable(const std::string& key, std::string label, bool strong, Window& window,
              const WeakEntity<state::Desktop>& weak, ButtonAction action) {
  // The key names the row itself and, with "-label" added, its text, so it has to be unique among
  // the rows drawn together; callers put the generation and a row id into it.
  const ElementId id = ElementId::named(key);
  Div row = div(id)
                .h(px(kListRow))
                .flex()
                .items_center()
                .padding_x(px(8))
                .cursor_pointer()
                .role(Role::ListItem)
                .child(div(ElementId::key("{}-label", key))
                           .text_color(strong ? kStrong : kMuted)
                           .child(std::move(label)));
  return desktop::view::three_way(std::move(row), id, window, weak, std::move(action));
}

// The two flags are independent, which gives four texts. A rule with both switched off is still a
// valid draft state and reads "Applies nowhere".
std::string scope_text(bool here, bool subs) {
  if (here && subs) return "Applies here and in subchannels";
  if (here) return "Applies here only";
  if (subs) return "Applies in subchannels only";
  return "Applies nowhere";
}

// The test is whether an account is present, not whether its number is nonzero, so account 0 still
// prints as resolved. With no account the caller's own prompt is shown instead.
std::string resolved_line(std::optional<std::uint32_t> account, const AccountNames& names,
                          std::string_view missing) {
  if (!account) return std::string(missing);
  return fmt::format("Resolved: {}", account_text(*account, names));
}

// The member rows a list builds, [first, last): those within the list's height of what it
// shows (the offset as the layout will clamp it); spacers of the rows' fixed height stand for
// the rest, so a group of thousands builds a dozen rows.
std::pair<std::size_t, std::size_t> built_member_rows(const ScrollHandle& scroll, std::size_t count,
                                                      float viewport) {
  const float content = kListRow * static_cast<float>(count);
  // The offset is zero or negative when scrolled down, hence the minus sign. The inner max matters
  // for lists shorter than the viewport: the upper bound would go below zero there, and std::clamp
  // needs its bounds in order.
  const float shown = std::clamp(-scroll.offset().y, 0.0f, std::max(0.0f, content - viewport));
  // One viewport's worth of rows, built in addition above and below the visible ones, so a small
  // scroll meets rows that already exist.
  const auto reach = static_cast<std::size_t>(std::ceil(viewport / kListRow));
  // The first visible row rounds down and the end rounds up, so partly visible rows are built.
  // With 1000 rows, a 144 pixel viewport and an offset of -3600, reach is 4, top is 100 and bottom
  // is 104, which gives rows 96 up to but not including 108.
  const auto top = static_cast<std::size_t>(std::floor(shown / kListRow));
  const auto bottom = static_cast<std::size_t>(std::ceil((shown + viewport) / kListRow));
  // The indexes are unsigned, so top is compared with reach before subtracting; otherwise the
  // start of the list would wrap to a huge number. The end is capped at count, and an empty list
  // gives the range 0 to 0.
  return {top > reach ? top - reach : 0, std::min(count, bottom + reach)};
}

// Stands for rows that are not built. Shrinking is turned off because a flex column could
// otherwise squeeze the spacer, and the built rows would then sit at the wrong place in the
// scrolled content.
Div row_spacer(std::size_t rows) {
  return div().h(px(kListRow * static_cast<float>(rows))).flex_shrink_0();
}

// The frame's close button asks the same question through its own mark.
void drop_frame_question(App& app, std::uint64_t generation) {
  // The marks are shared by whichever editor is open, so the request is cleared only if it belongs
  // to this generation. An answer given in an older editor leaves a newer editor's question alone.
  auto& marks = desktop::menus::open_surfaces(app).editor_marks;
  if (marks.editor == generation) marks.leave_requested = false;
}

}  // namespace

// Returns the lasting scroll handle of a list and first moves it, by the least distance, to a row
// that was asked for. The handle lives in view.list_scrolls under the list's name, so the position
// survives from one render to the next, and the returned reference is good only as long as that
// entry.
const ScrollHandle& list_scroll(const EditorView& view, const state::AclEditor& editor,
                                std::string_view list, float row_height, float viewport,
                                Window& window, const WeakEntity<state::Desktop>& weak) {
  auto slot = view.list_scrolls.find(list);
  if (slot == view.list_scrolls.end()) slot = view.list_scrolls.emplace(list, ScrollHandle()).first;
  const ScrollHandle& handle = slot->second;
  std::optional<std::size_t> row;
  // An entry in scroll_requests wins over one in pending_scroll_targets for the same list; the
  // second is looked up only when the first is absent.
  if (auto asked = editor.ui.scroll_requests.find(list); asked != editor.ui.scroll_requests.end()) {
    row = asked->second;
  } else if (auto later = editor.ui.pending_scroll_targets.find(list);
             later != editor.ui.pending_scroll_targets.end()) {
    row = later->second;
  }
  // Without a request the offset is left as it is, so an ordinary redraw does not undo the user's
  // own scrolling.
  if (!row) return handle;
  // A row above the view is brought to its top edge and one below to its bottom edge; a row
  // already in full view moves nothing. With 36 pixel rows, a 180 pixel viewport and no scroll,
  // row 7 has its top at 252 and its end at 288, so the offset becomes -108 and rows 3 to 7 show.
  const float top = row_height * static_cast<float>(*row);
  const float shown = -handle.offset().y;
  if (top < shown) {
    handle.state().offset.y = -top;
  } else if (top + row_height > shown + viewport) {
    handle.state().offset.y = -(top + row_height - viewport);
  }
  // The editor is const while it is being drawn, so the served request is erased afterwards. The
  // list name is copied into a string because the view passed in may not live that long, and the
  // generation is looked up again because the editor may have closed or been replaced meanwhile.
  // If the entry stayed, later renders would keep pulling the list back to that row.
  window.defer([weak, generation = editor.generation, key = std::string(list)](Window&, App& app) {
    (void)weak.update(app, [&](state::Desktop& d, Cx&) {
      if (state::AclEditor* open = open_of(d, generation)) {
        open->ui.scroll_requests.erase(key);
        open->ui.pending_scroll_targets.erase(key);
      }
    });
  });
  return handle;
}

// The question has two sources: the editor's own flag, and a request left by the frame's close
// button in the shared marks. The second counts only when it carries this editor's generation.
bool leave_question_open(const state::AclEditor& editor, App& app) {
  const auto& marks = desktop::menus::open_surfaces(app).editor_marks;
  return editor.ui.leave_prompt || (marks.editor == editor.generation && marks.leave_requested);
}

// Searches from the end, so with several password rules the last one in the draft is shown.
// Returns nothing when there is no password rule.
std::optional<std::string> shown_password(const admin::AclDraft& draft) {
  for (auto rule = draft.rules.rbegin(); rule != draft.rules.rend(); ++rule) {
    // The first character of the group is a prefix and is dropped, so "#abc" is shown as "abc".
    // This relies on is_password_rule accepting only rules that have a group with at least one
    // character, since neither the optional nor the length is tested here.
    if (admin::is_password_rule(*rule)) return rule->group->substr(1);
  }
  return std::nullopt;
}

// The hidden_channels flag changes only the text for Private, where it decides whether others are
// said to see the channel. There is no default label, so a compiler that checks enum switches can
// point out a new mode without a text; until then it would read "Custom".
std::string_view access_mode_help(admin::AccessMode mode, bool hidden_channels) {
  switch (mode) {
    case admin::AccessMode::Open:
      return "Anyone may join, speak and write.";
    case admin::AccessMode::MembersOnly:
      return "Registered users may join, speak and write.";
    case admin::AccessMode::Password:
      return "People with the password may join, speak and write. Others see the channel.";
    case admin::AccessMode::Announcements:
      return "Only @admin may speak. Everyone may listen and write.";
    case admin::AccessMode::Private:
      return hidden_channels
                 ? "Only @admin and people you add may join. Others don't see the channel."
                 : "Only @admin and people you add may join. Others see the channel.";
    case admin::AccessMode::Custom:
      break;
  }
  return "Custom";
}

// Tells how many set permission bits the editor has no row for. The mask covers bits 12 to 15 and
// 21 to 31. Grant and deny are joined before counting, so a bit set in both counts once: grant
// 0x1000 with deny 0x201000 gives 2. An empty result means no note, and callers test for it before
// adding a line.
std::string extra_bits_note(std::uint32_t grant, std::uint32_t deny) {
  const int n = std::popcount((grant | deny) & 0xFFE0F000u);
  if (n == 0) return {};
  return fmt::format("Keeps {} permission settings from a newer server unchanged.", n);
}

// Puts a caption above a bordered box that holds the text field. The box is built first and moved
// into the outer column at the end.
AnyElement labelled_input(const ElementId& id, std::string_view caption,
                          const Entity<kit::TextField>& field, Window& window) {
  Div box = div()
                .w_full()
                .border(px(1))
                .border_color(kFieldBorder)
                .rounded(px(6))
                .bg(kFieldBg)
                .padding_y(rem(0.5f))
                .padding_x(rem(0.75f));
  // The field entity may be null. The caption and an empty box are still drawn then, but nothing
  // is read from the entity, whose focus handle would not exist.
  if (field) {
    // The dialog scrolls to a field the keyboard reaches, as it does to its buttons.
    box = kit::reveal_on_focus(std::move(box).child(ui::view(field)),
                               field.read(window.app()).focus_handle());
  }
  return AnyElement(
      div(id)
          .flex()
          .flex_col()
          .gap(px(4))
          .child(div().text_size(rem(0.75f)).text_color(kCaption).child(std::string(caption)))
          .child(std::move(box)));
}

// Draws one line per permission, with three buttons when editable and plain text otherwise.
// Callers pass the masks by value, so the same code serves both inherited and local rules; a click
// goes to set_rule_permission, and this function changes nothing itself.
AnyElement rule_permission_rows(std::uint64_t g, std::uint64_t row, std::uint32_t grant,
                                std::uint32_t deny, bool editable, bool root, Window& window,
                                const WeakEntity<state::Desktop>& weak) {
  struct Choice {
    std::string_view label;
    std::uint8_t value;
  };
  // The numbers are the codes handed to set_rule_permission: 1 allows, 2 clears and 0 denies. They
  // are not the display order, so reordering the buttons must keep each label with its number.
  static constexpr std::array<Choice, 3> kChoices = {{{"Allow", 1}, {"Not set", 2}, {"Deny", 0}}};
  Div column = div(ElementId::key("acl-bits-{}-{}", g, row)).flex().flex_col().gap(px(4));
  for (const std::uint32_t bit : kPermissionBits) {
    // Permissions from bit 16 upwards appear only for the root channel; in other channels their
    // rows are left out altogether, not greyed.
    if (!root && bit >= 0x10000) continue;
    const std::string name(admin::permission_name(bit).value_or(""));
    const bool denied = (deny & bit) != 0;
    // Deny is tested first, so a bit set in both masks reads "Deny". The local name does not get
    // in the way of state::Desktop further down, because a name before :: is looked up only among
    // namespaces, types and templates.
    const std::string_view state = denied ? "Deny" : (grant & bit) != 0 ? "Allow" : "Not set";
    Div line = div().flex().flex_row().items_center().gap(px(6)).child(
        div(ElementId::key("acl-help-{}-{}-{}", g, row, bit))
            .w(px(150))
            .flex_shrink(0)
            .tooltip([bit](Window& w, App& app) {
              return desktop::tooltips::permission_tooltip(bit, w, app);
            })
            .child(name));
    if (editable) {
      for (const Choice& choice : kChoices) {
        // The selection is found by comparing texts, so the labels in kChoices and the three state
        // words above must stay identical, or no button would be marked.
        const bool selected = choice.label == state;
        const ButtonLook& look = !selected           ? kChoiceOther
                                 : choice.value == 0 ? kChoiceDeny
                                                     : kChoiceAccent;
        const std::string id = fmt::format("acl-bit-{}-{}-{}-{}", g, row, bit, choice.label);
        const std::uint8_t value = choice.value;
        // The visible label is only "Allow", "Not set" or "Deny", so the accessible label adds the
        // permission's name to tell the rows apart. The hover colour is resolved while building
        // and captured by value, so it follows a theme change only on the next render.
        Div b = div(ElementId::named(id))
                    .role(Role::Button)
                    .aria_label(fmt::format("{}: {}", name, choice.label))
                    .aria_checked(selected)
                    .cursor_pointer()
                    .rounded(px(6))
                    .padding_y(px(6))
                    .padding_x(rem(0.75f))
                    .bg(look.bg)
                    .hover([hover = look.hover.resolve()](StyleRefiner& s) { s.bg(hover); })
                    .text_color(look.text)
                    .font_weight(500)
                    .text_size(rem(0.875f))
                    .child(div("button-label").child(std::string(choice.label)));
        // The element and its activation helper get the same id. The callback copies generation,
        // row, bit and value, since the loop variables and the rule are gone or may have changed
        // by the time of a click.
        line = std::move(line).child(
            desktop::view::three_way(std::move(b), ElementId::named(id), window, weak,
                                     [g, row, bit, value](state::Desktop& d, Window&, Cx& cx) {
                                       set_rule_permission(d, g, row, bit, value);
                                       cx.notify();
                                     }));
      }
    } else {
      line = std::move(line).child(
          hint_line(ElementId::key("acl-setting-{}-{}-{}", g, row, bit), state));
    }
    column = std::move(column).child(std::move(line));
    // Shown for editable and read-only rows alike. With grant 0x4 and deny 0x4 the line reads
    // "Deny", and this hint tells that an allow is stored as well.
    if ((grant & bit) != 0 && denied) {
      column = std::move(column).child(hint_line(ElementId::key("acl-both-{}-{}-{}", g, row, bit),
                                                 "Allowed and denied: deny wins"));
    }
  }
  return AnyElement(std::move(column));
}

// Shows the draft's current password and a field for a new one. The draft must be loaded, since it
// is dereferenced without a test.
AnyElement password_section(const state::AclEditor& editor, const EditorView& view, Window& window,
                            const WeakEntity<state::Desktop>& weak) {
  const std::uint64_t g = editor.generation;
  const std::optional<std::string> password = shown_password(*editor.model.draft);
  Div section = div("acl-password-section")
                    .flex()
                    .flex_col()
                    .gap(rem(0.5f))
                    .child(field_heading("acl-password-title", "Channel password",
                                         "People who enter it may join, speak and write here."))
                    .child(detail_text("acl-password",
                                       password ? fmt::format("Channel password: {}", *password)
                                                : std::string("No channel password")))
                    .child(labelled_input(
                        "acl-password-field", "New channel password",
                        view.fields[static_cast<std::size_t>(EditorInput::Password)], window));
  // The last argument of apply_channel_password picks the operation: 0 sets the password and 1,
  // used by the button below, removes it. The text typed is not captured here; only the generation
  // is handed on.
  Div buttons = div("acl-password-buttons")
                    .flex()
                    .flex_row()
                    .gap(rem(0.5f))
                    .child(button(fmt::format("acl-set-password-{}", g), "Set password", window,
                                  weak, [g](state::Desktop& d, Window&, Cx& cx) {
                                    apply_channel_password(d, g, 0);
                                    cx.notify();
                                  }));
  // Removal is offered only while the draft holds a password rule, so the button disappears on the
  // render after it has been removed.
  if (password) {
    buttons = std::move(buttons).child(button(
        fmt::format("acl-remove-password-{}", g), "Remove password", window, weak,
        [g](state::Desktop& d, Window&, Cx& cx) {
          apply_channel_password(d, g, 1);
          cx.notify();
        },
        kDanger));
  }
  return AnyElement(std::move(section).child(std::move(buttons)));
}

// Offers five channel types and marks the one that current_access_mode derives from the draft's
// rules. The draft must be loaded.
AnyElement channel_type_section(const state::AclEditor& editor,
                                const client::client::ServerEntry& server, Window& window,
                                const WeakEntity<state::Desktop>& weak) {
  const std::uint64_t g = editor.generation;
  const admin::AccessMode mode = admin::current_access_mode(*editor.model.draft);
  // The server's capability list only changes the help text for a private channel; the choices
  // offered stay the same.
  const bool hidden =
      std::ranges::find(server.capabilities, "hidden-channels/1") != server.capabilities.end();
  // The position of a label is the numeric value of its AccessMode, both for marking the current
  // one and for the value sent on a click. The order must therefore follow the enum. If the
  // derived mode matches none of the five, no option is marked and the help text alone tells the
  // state.
  static constexpr std::array<std::string_view, 5> kLabels = {"Open", "Members only", "Password",
                                                              "Announcements", "Private"};
  std::vector<settings::ChoiceOption> options;
  for (std::size_t i = 0; i < kLabels.size(); ++i) {
    const auto value = static_cast<std::uint8_t>(i);
    options.push_back({kLabels[i], static_cast<std::uint8_t>(mode) == value,
                       [g, value](state::Desktop& d, Window*, Cx& cx) {
                         on_access_type_chosen(d, g, value, cx);
                       }});
  }
  return AnyElement(div("acl-kind-section")
                        .flex()
                        .flex_col()
                        .gap(rem(0.5f))
                        .child(field_heading("acl-kind-title", "Channel type",
                                             "Who may join, speak and write. The table shows the "
                                             "details."))
                        .child(settings::segmented_choice("acl-kind", "Channel type",
                                                          std::move(options), window, weak))
                        .child(muted_text("acl-kind-help", access_mode_help(mode, hidden))));
}

// Draws the editor for one rule: read-only for an inherited rule, otherwise target, scope,
// permissions, order and removal. The index must be within draft.rules, as it is not checked.
// Callbacks keep the rule's row_id instead of the index, so a click still names the same rule
// after the rules have been reordered.
AnyElement render_selected_rule(const AccountNames& names, const state::AclEditor& editor,
                                EditorView& view, std::size_t index, Window& window,
                                const WeakEntity<state::Desktop>& weak) {
  const std::uint64_t g = editor.generation;
  const admin::AclDraft& draft = *editor.model.draft;
  const admin::AclRuleRow& rule = draft.rules[index];
  const std::uint64_t row = rule.row_id;
  // Channel id 0 is the root, the one place where the permissions from bit 16 up are listed.
  const bool root = editor.model.channel_id == 0;
  const std::string extra = extra_bits_note(rule.grant, rule.deny);
  Div panel = div(ElementId::key("acl-rule-panel-{}-{}", g, row)).flex().flex_col().gap(rem(0.5f));
  // Returns early, so an inherited rule gets no target, scope, move or remove controls, and its
  // permission rows are built with editable set to false. The first text depends on whether the
  // draft still inherits the parent's rules.
  if (rule.inherited) {
    panel =
        std::move(panel)
            .child(
                muted_text("acl-inherited-rule",
                           draft.inherit_acls
                               ? "This rule belongs to an ancestor channel and is read-only here."
                               : "Parent ACL inheritance is disabled in this draft. This "
                                 "ancestor rule is inactive and read-only here."))
            .child(muted_text("acl-inherited-scope", scope_text(rule.apply_here, rule.apply_subs)))
            .child(rule_permission_rows(g, row, rule.grant, rule.deny, false, root, window, weak));
    if (!extra.empty()) {
      panel = std::move(panel).child(detail_text("acl-inherited-unknown", extra));
    }
    return AnyElement(std::move(panel));
  }

  // Comes from the editor's UI state, not from the rule: the user may have switched the kind of
  // target without applying it yet. It decides which of the input controls below are shown.
  const bool user_mode = editor.ui.target_mode == TargetMode::RegisteredUser;
  // Typing a target does not change the rule until it is applied. Until then this notice shows,
  // and its button loads the rule's stored target back into the input.
  if (has_unapplied_target_edit(editor)) {
    panel =
        std::move(panel)
            .child(muted_text("acl-unapplied-target",
                              "This target edit has not been applied to the rule."))
            .child(button(fmt::format("acl-discard-target-{}-{}", g, row), "Discard target edit",
                          window, weak, [g, row](state::Desktop& d, Window&, Cx& cx) {
                            load_rule_target_into_input(d, g, row);
                            cx.notify();
                          }));
  }
  Div modes = div("acl-modes").flex().flex_row().gap(rem(0.5f));
  // False stands for a group expression and true for a registered user. The flag also goes into
  // the button id, which keeps the two buttons apart.
  for (const bool registered : {false, true}) {
    const TargetMode mode = registered ? TargetMode::RegisteredUser : TargetMode::GroupExpression;
    modes = std::move(modes).child(button(
        fmt::format("acl-mode-{}-{}-{}", g, row, registered),
        registered ? "Registered user" : "Group expression", window, weak,
        [g, row, mode](state::Desktop& d, Window&, Cx& cx) {
          set_rule_target_mode(d, g, row, mode);
          cx.notify();
        },
        user_mode == registered ? kChoiceAccent : kNeutral));
  }
  panel = std::move(panel).child(std::move(modes));
  if (!user_mode) {
    // The group picker: the built-in groups, then the draft's groups; a pick fills the input.
    panel = std::move(panel).child(desktop::picker::render_picker(
        view.pickers[kRuleGroupPicker], fmt::format("acl-pick-{}-{}", g, row),
        "Group for this rule", group_choice_options(draft), window, window.app(), weak,
        picker_accessor(view, g, kRuleGroupPicker)));
  }
  panel = std::move(panel).child(labelled_input(
      "acl-target-field",
      user_mode ? "Registered account name or #id"
                : "Mumble group expression (all, auth, !group, $certificate, #token, …)",
      view.fields[static_cast<std::size_t>(EditorInput::RuleTarget)], window));
  Div actions = div("acl-target-buttons").flex().flex_row().gap(rem(0.5f));
  // A registered user is resolved to an account first, so this mode adds the outcome line and a
  // resolve button. It shares resolve_account_input with the group member field, and the slot
  // constant keeps the two results separate.
  if (user_mode) {
    panel = std::move(panel).child(
        detail_text("acl-resolved-target",
                    resolved_line(resolved_account_for_input(editor, kRuleTargetSlot), names,
                                  "Resolve a registered account before applying this target.")));
    actions = std::move(actions).child(
        button(fmt::format("acl-resolve-rule-{}-{}", g, row), "Resolve account", window, weak,
               [g, row](state::Desktop& d, Window&, Cx& cx) {
                 resolve_account_input(d, g, row, kRuleTargetSlot, cx);
                 cx.notify();
               }));
  }
  // Copied so that the apply button acts on the mode that was on screen when it was drawn, even if
  // the editor's mode has changed by the time the action runs.
  const TargetMode mode = editor.ui.target_mode;
  actions = std::move(actions).child(
      button(fmt::format("acl-apply-target-{}-{}-{}", g, row, user_mode), "Apply target", window,
             weak, [g, row, mode](state::Desktop& d, Window&, Cx& cx) {
               apply_rule_target_from_input(d, g, row, mode);
               cx.notify();
             }));
  panel = std::move(panel).child(std::move(actions));
  Div scopes = div("acl-scopes").flex().flex_row().gap(rem(0.5f));
  // One button for this channel and one for its subchannels, each toggling only its own flag. The
  // mark in the label shows the draft's value at the time of drawing, while the callback sends
  // only which scope to toggle, not the new value.
  for (const bool here : {true, false}) {
    const bool on = here ? rule.apply_here : rule.apply_subs;
    const RuleScope scope = here ? RuleScope::ThisChannel : RuleScope::Subchannels;
    scopes = std::move(scopes).child(
        help_wrapper(ElementId::key("acl-scope-help-{}-{}-{}", g, row, here),
                     here ? "The rule counts in this channel."
                          : "The rule counts in every channel below this one.",
                     button(fmt::format("acl-scope-{}-{}-{}", g, row, here),
                            fmt::format("{} {}", on ? "✓" : "○",
                                        here ? "Apply to this channel" : "Apply to subchannels"),
                            window, weak, [g, row, scope](state::Desktop& d, Window&, Cx& cx) {
                              toggle_rule_scope(d, g, row, scope);
                              cx.notify();
                            })));
  }
  panel = std::move(panel)
              .child(std::move(scopes))
              .child(rule_permission_rows(g, row, rule.grant, rule.deny, true, root, window, weak));
  // The same note as for inherited rules, here telling that the bits without a row are left as
  // they were while the others are edited.
  if (!extra.empty()) panel = std::move(panel).child(detail_text("acl-unknown-bits", extra));
  Div moves = div("acl-moves").flex().flex_row().gap(rem(0.5f));
  for (const bool down : {false, true}) {
    moves = std::move(moves).child(button(fmt::format("acl-move-{}-{}-{}", g, row, down),
                                          down ? "Move rule down" : "Move rule up", window, weak,
                                          [g, row, down](state::Desktop& d, Window&, Cx& cx) {
                                            // The handler's flag means up, the opposite of the
                                            // loop variable, hence the negation: "Move rule down"
                                            // passes false.
                                            move_selected_rule(d, g, row, !down);
                                            cx.notify();
                                          }));
  }
  return AnyElement(
      std::move(panel)
          .child(std::move(moves))
          .child(button(
              fmt::format("acl-remove-rule-{}-{}", g, row), "Remove rule", window, weak,
              [g, row](state::Desktop& d, Window&, Cx& cx) {
                remove_selected_rule(d, g, row);
                cx.notify();
              },
              kDanger)));
}

// Draws the group list and the form for a new group, and below them, if a group is selected, its
// flags and three member lists. The draft must be loaded; it may hold no groups at all.
AnyElement render_groups_panel(const AccountNames& names, const state::AclEditor& editor,
                               const EditorView& view, Window& window,
                               const WeakEntity<state::Desktop>& weak) {
  const std::uint64_t g = editor.generation;
  const admin::AclDraft& draft = *editor.model.draft;
  const std::size_t n = draft.groups.size();
  const std::optional<std::size_t> selected = selected_group_index(editor);

  Div list = div(ElementId::key("acl-groups-{}", g)).flex().flex_col();
  for (std::size_t i = 0; i < n; ++i) {
    const admin::AclGroupRow& group = draft.groups[i];
    const std::uint64_t row = group.row_id;
    // Comparing the optional with an index is false when nothing is selected, so no row is
    // emphasised then. The click carries both the position and the row id of the group.
    list = std::move(list).child(clickable(
        fmt::format("acl-group-{}-{}", g, row),
        fmt::format("@{}{}", group.name, group.inherited ? " · inherited" : ""), selected == i,
        window, weak,
        [g, i, row](state::Desktop& d, Window&, Cx& cx) { group_row_click(d, g, i, row, cx); }));
  }
  // The key must match the one on the element that tracks this focus below, so that the registered
  // focus and the drawn element are the same.
  const FocusHandle focus =
      desktop::layout::register_focusable(window, ElementId::key("acl-group-focus-{}", g)).focus;
  // The list is one to five rows high and scrolls beyond that: no groups give 36 pixels, three
  // give 108 and twelve give 180. The lower limit keeps an empty list visible as something to
  // focus.
  const float groups_height =
      kListRow * static_cast<float>(std::max<std::size_t>(1, std::min<std::size_t>(n, 5)));
  Div panel =
      div("acl-groups-section")
          .flex()
          .flex_col()
          .gap(rem(0.5f))
          .child(section_heading("acl-groups-title", fmt::format("Groups · {}", n),
                                 "Named sets of people that rules and the table can name."))
          .child(div(ElementId::key("acl-group-list-{}", g))
                     .aria_label("ACL groups")
                     .on_key_down([weak, g](const KeyDownEvent& e, Window& w, App& app) {
                       // Becomes true only if the update ran and group_list_key took the key.
                       // Other keys are passed on, so surrounding handlers still receive them.
                       bool stop = false;
                       (void)weak.update(app, [&](state::Desktop& d, Cx& cx) {
                         stop = group_list_key(d, g, e.keystroke.key, cx);
                       });
                       if (stop) w.stop_propagation();
                     })
                     .child(div(ElementId::key("acl-group-focus-{}", g))
                                .track_focus(focus)
                                .child(div("acl-groups")
                                           .h(px(groups_height))
                                           .bg(kListBg)
                                           .overflow_y_scroll()
                                           .track_scroll(list_scroll(view, editor, "acl-groups",
                                                                     kListRow, groups_height,
                                                                     window, weak))
                                           .child(std::move(list)))))
          .child(labelled_input("acl-group-name-field", "New group name",
                                view.fields[static_cast<std::size_t>(EditorInput::GroupName)],
                                window))
          .child(button(fmt::format("acl-add-group-{}", g), "Create group", window, weak,
                        [g](state::Desktop& d, Window&, Cx& cx) {
                          add_group_from_input(d, g);
                          cx.notify();
                        }));
  // Everything below edits the selected group, so the optional can be dereferenced from here on
  // without another test.
  if (!selected) return AnyElement(std::move(panel));

  const admin::AclGroupRow& group = draft.groups[*selected];
  const std::uint64_t row = group.row_id;
  const std::size_t index = *selected;
  panel = std::move(panel).child(
      detail_text("acl-selected-group",
                  fmt::format("Editing @{}{}", group.name,
                              group.inherited ? " · local overrides of an inherited group" : "")));
  // Both switches of the group come from one loop: true is taking in the parent's members, false
  // is offering the group to subchannels. The two are independent, and the callback toggles the
  // named flag rather than setting a value.
  for (const bool inherit : {true, false}) {
    const bool on = inherit ? group.inherit : group.inheritable;
    const GroupFlag flag = inherit ? GroupFlag::InheritMembers : GroupFlag::Inheritable;
    panel = std::move(panel).child(help_wrapper(
        ElementId::key("acl-group-flag-help-{}-{}-{}", g, row, inherit),
        inherit ? "Members of the parent channel's group of this name are members here too."
                : "Subchannels can use this group and its members.",
        button(fmt::format("acl-group-flag-{}-{}-{}", g, row, inherit),
               fmt::format("{} {}", on ? "✓" : "○",
                           inherit ? "Inherit parent members" : "Inheritable by subchannels"),
               window, weak, [g, row, flag](state::Desktop& d, Window&, Cx& cx) {
                 toggle_group_flag(d, g, row, flag);
                 cx.notify();
               })));
  }
  // A typed member is resolved before it is added. The result is kept under kMemberSlot, apart
  // from the rule target's, so both fields can hold an account at once.
  panel =
      std::move(panel)
          .child(labelled_input("acl-member-field", "Registered group member (name or #id)",
                                view.fields[static_cast<std::size_t>(EditorInput::GroupMember)],
                                window))
          .child(detail_text("acl-resolved-member",
                             resolved_line(resolved_account_for_input(editor, kMemberSlot), names,
                                           "Resolve an offline or online registered account "
                                           "before adding it.")))
          .child(button(fmt::format("acl-resolve-member-{}-{}", g, row), "Resolve member", window,
                        weak, [g, row](state::Desktop& d, Window&, Cx& cx) {
                          resolve_account_input(d, g, row, kMemberSlot, cx);
                          cx.notify();
                        }));
  Div adds = div("acl-member-buttons").flex().flex_row().gap(rem(0.5f));
  // Both buttons use the same input; the flag decides whether the account goes in as a member or
  // as an exclusion.
  for (const bool exclude : {false, true}) {
    adds =
        std::move(adds).child(button(fmt::format("acl-member-add-{}-{}-{}", g, row, exclude),
                                     exclude ? "Exclude inherited member" : "Add member", window,
                                     weak, [g, row, exclude](state::Desktop& d, Window&, Cx& cx) {
                                       add_group_member_from_input(d, g, row, exclude);
                                       cx.notify();
                                     }));
  }
  panel = std::move(panel).child(std::move(adds));
  // These three arrays are indexed by the same number that is cast to MemberList, so their order
  // must follow that enum: local members, exclusions, inherited members.
  static constexpr std::array<std::string_view, kMemberLists> kTitles = {
      "Local members", "Local exclusions", "Inherited members (read-only)"};
  // Each name is both the key of the list's scroll handle and the id of the scrolling element, and
  // requests to scroll to a row are looked up by it. Changing a name here alone would leave such
  // requests unanswered.
  static constexpr std::array<std::string_view, kMemberLists> kScrolls = {
      "acl-members", "acl-exclusions", "acl-inherited"};
  static constexpr std::array<std::string_view, kMemberLists> kNames = {
      "Local group members", "Local group exclusions", "Inherited group members"};
  for (std::size_t k = 0; k < kMemberLists; ++k) {
    const auto kind = static_cast<MemberList>(k);
    const std::vector<std::uint32_t>& ids = member_list(group, kind);
    const std::optional<MemberCursor>& cursor = editor.ui.member_cursors[k];
    // One to four rows high. This same height goes to list_scroll and built_member_rows, since
    // both work out from it which rows are visible.
    const float height = kListRow * static_cast<float>(std::max<std::size_t>(
                                        1, std::min<std::size_t>(ids.size(), 4)));
    // Taken first: it moves to the row a key asked for, and the rows built follow it.
    const ScrollHandle& scroll =
        list_scroll(view, editor, kScrolls[k], kListRow, height, window, weak);
    const auto [first, last] = built_member_rows(scroll, ids.size(), height);
    Div members = div(ElementId::key("acl-members-{}-{}-{}", g, row, k)).flex().flex_col();
    // The two spacers and the built rows together always equal the full number of rows. With 1000
    // members and rows 96 to 107 built, the spacers stand for 96 and 892 rows, so the scroll range
    // is the same as if all were drawn.
    if (first > 0) members = std::move(members).child(row_spacer(first));
    for (std::size_t j = first; j < last; ++j) {
      const std::uint32_t account = ids[j];
      // The cursor must agree on position and account. If the list has changed so that another
      // account stands at that index, no row is marked instead of the wrong one.
      const bool marked = cursor && cursor->index == j && cursor->account == account;
      // The id holds the account and its position, so rows stay distinct even if an account occurs
      // twice. Inherited members are not removed by a click but offered for exclusion, hence the
      // other word for the third list.
      members = std::move(members).child(clickable(
          fmt::format("acl-member-{}-{}-{}-{}-{}", g, row, k, account, j),
          fmt::format("{} · {}", account_text(account, names), k == 2 ? "Exclude" : "Remove"),
          marked, window, weak, [g, row, kind, account](state::Desktop& d, Window&, Cx& cx) {
            member_row_click(d, g, row, kind, account, cx);
          }));
    }
    if (last < ids.size()) members = std::move(members).child(row_spacer(ids.size() - last));
    // One id serves both the registration and the element that tracks the focus. It includes the
    // list number, so each of the three lists can hold the keyboard separately.
    const ElementId focus_id = ElementId::key("acl-member-focus-{}-{}-{}", g, row, k);
    const FocusHandle member_focus = desktop::layout::register_focusable(window, focus_id).focus;
    panel = std::move(panel)
                .child(owned_text(ElementId::key("acl-members-title-{}", k),
                                  fmt::format("{} · {}", kTitles[k], ids.size())))
                .child(
                    div(ElementId::key("acl-member-list-{}-{}-{}", g, row, k))
                        .aria_label(kNames[k])
                        .on_key_down([weak, g, index, row, kind](const KeyDownEvent& e, Window& w,
                                                                 App& app) {
                          bool stop = false;
                          (void)weak.update(app, [&](state::Desktop& d, Cx& cx) {
                            // The key handler gets the group's index as well as its row id,
                            // because both were read from the same draft at the time of drawing.
                            // Its answer decides, as for the group list, whether the key goes
                            // further.
                            stop = member_list_key(d, g, index, row, kind, e.keystroke.key, cx);
                          });
                          if (stop) w.stop_propagation();
                        })
                        .child(div(focus_id)
                                   .track_focus(member_focus)
                                   .child(div(ElementId::named(kScrolls[k]))
                                              .h(px(height))
                                              .bg(kListBg)
                                              .overflow_y_scroll()
                                              .track_scroll(scroll)
                                              .child(std::move(members)))));
  }
  // For an inherited group the same call is presented as a reset of the local overrides, in a
  // neutral look; a group of this channel is removed outright and gets the danger look.
  return AnyElement(std::move(panel).child(button(
      fmt::format("acl-remove-group-{}-{}", g, row),
      group.inherited ? "Reset local group overrides" : "Remove group", window, weak,
      [g, row](state::Desktop& d, Window&, Cx& cx) {
        remove_selected_group(d, g, row);
        cx.notify();
      },
      group.inherited ? kNeutral : kDanger)));
}

// Asks whether to save, discard or go on editing. Every id includes the generation, so the focus
// mark below belongs to one editor and another editor's question starts afresh.
AnyElement render_leave_prompt(const state::AclEditor& editor, Window& window,
                               const WeakEntity<state::Desktop>& weak) {
  const std::uint64_t g = editor.generation;
  // Kept in a variable because it is used twice: the focus is requested under this id before the
  // button with the same id is built. Two differing ids would focus something that is not the
  // "Save" button.
  const std::string save_id = fmt::format("acl-leave-save-{}", g);
  // The question takes the place of the control that held the keys: its "Save" takes them on
  // its first frame, in the state the button's focus lives in, under the same id. The mark
  // ends with the question, so a question asked again takes them again.
  if (bool& given =
          window.element_state<bool>(ElementId::key("acl-leave-focus-{}", g), [] { return false; });
      !given) {
    // Set before the focus is taken, so it happens once. Without the mark each redraw would pull
    // the focus back to "Save", and the keyboard could not stay on the other two buttons.
    given = true;
    desktop::layout::register_focusable(window, ElementId::named(save_id)).focus.focus(window);
  }
  return AnyElement(
      div(ElementId::key("acl-leave-{}", g))
          .flex()
          .flex_col()
          .gap(rem(0.75f))
          .child(field_heading("acl-leave-title", "Save your changes?", ""))
          .child(muted_text("acl-leave-detail", "These permissions have unsaved changes."))
          .child(div("acl-leave-buttons")
                     .flex()
                     .flex_row()
                     .gap(rem(0.5f))
                     .child(button(
                         save_id, "Save", window, weak,
                         [g](state::Desktop& d, Window&, Cx& cx) {
                           // Each of the three answers clears the frame's request before passing
                           // the answer on. leave_question_open looks at that mark too, so if it
                           // stayed set for this generation the question would still count as open
                           // after "Keep editing".
                           drop_frame_question(cx.app(), g);
                           leave_save(d, g, cx);
                         },
                         kChoiceAccent))
                     .child(button(fmt::format("acl-leave-discard-{}", g), "Discard", window, weak,
                                   [g](state::Desktop& d, Window&, Cx& cx) {
                                     drop_frame_question(cx.app(), g);
                                     leave_discard(d, g, cx);
                                   }))
                     .child(button(fmt::format("acl-leave-keep-{}", g), "Keep editing", window,
                                   weak, [g](state::Desktop& d, Window&, Cx& cx) {
                                     drop_frame_question(cx.app(), g);
                                     leave_keep(d, g, cx);
                                   }))));
}

}  // namespace marvek::acl_editor
