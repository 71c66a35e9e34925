/*
 * Draws a kept permissions draft as read-only text, with lists whose rows can still be selected.
 * render_retained builds one column from the draft and the inspector selection. It calls
 * retained_list for the rules, the groups and, once a group is selected, that group's member
 * lists. Clicks and keys go through a weak desktop handle to the inspector handlers, with the
 * generation that was drawn. The functions here only read the editor, so a new selection shows
 * when the column is next drawn.
 */
#include "view/acl_editor/retained_view.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "acl_handlers/cells.hpp"
#include "acl_handlers/handlers.hpp"
#include "layout/reveal.hpp"
#include "view/acl_editor/text_blocks.hpp"

namespace marvek::acl_editor {

namespace {

using namespace ui;
namespace admin = core::admin;

const ThemedColor kMuted{rgb(71, 80, 102), rgb(154, 164, 183)};
const ThemedColor kStrong{rgb(27, 33, 48), rgb(232, 235, 242)};
const ThemedColor kListBg{rgb(255, 255, 255), rgb(28, 33, 43)};
// Height of a row in pixels. retained_list also sizes its viewport in multiples of it, so a list
// opens on whole rows.
constexpr float kRow = 36;

// The retained draft's headings and notes are the dialogs' quiet text blocks.
Div line(std::string_view id, std::string value) {
  return desktop::dialogs::detail_text(ElementId::named(id), std::move(value));
}

// The case with both flags is tested first, so each later test can say "only": here true and subs
// false gives "Applies here only".
std::string scope_text(bool here, bool subs) {
  if (here && subs) return "Applies here and in subchannels";
  if (here) return "Applies here only";
  if (subs) return "Applies in subchannels only";
  return "Applies nowhere";
}

// The list's part of the element ids and of the spoken label. `members` counts only for member
// lists, where the enum's number keeps their ids apart, as in "members-1"; for rules and groups it
// is ignored.
std::string list_key(EditorList list, MemberList members) {
  if (list == EditorList::Rules) return "rules";
  if (list == EditorList::Groups) return "groups";
  return fmt::format("members-{}", static_cast<int>(members));
}

const char* scroll_id(EditorList list, MemberList members) {
  if (list == EditorList::Rules) return "acl-inspect-rules";
  if (list == EditorList::Groups) return "acl-inspect-groups";
  // Indexed by the value of MemberList, so the order must follow the enum, as must kTitles in
  // render_retained.
  static constexpr std::array<const char*, kMemberLists> kIds = {
      "acl-inspect-members", "acl-inspect-exclusions", "acl-inspect-inherited"};
  return kIds[static_cast<std::size_t>(members)];
}

// The label of a row: a rule with its inherited mark and masks, "@group", "#account".
std::optional<SlotItem> row_entry(const state::AclEditor& editor, EditorList list,
                                  MemberList members, std::size_t index) {
  std::optional<SlotItem> item = lookup_slot_text(editor, list, members, index);
  if (item && list == EditorList::Rules) {
    // The index needs no check here: render_retained draws the rules list only with a draft loaded
    // and passes the number of its rules as the row count.
    const admin::AclRuleRow& rule = editor.model.draft->rules[index];
    item->text = fmt::format("{}{} · {}", rule.inherited ? "Inherited · " : "", item->text,
                             allow_deny_summary(rule.grant, rule.deny, true));
  }
  return item;
}

// Whether the row is drawn in the strong colour. An empty selection equals no index, so nothing is
// marked then.
bool row_selected(const state::AclEditor& editor, EditorList list, MemberList members,
                  std::size_t index, std::uint64_t identity) {
  const InspectorSelection& s = editor.ui.inspector;
  switch (list) {
    case EditorList::Rules:
      return s.rule == index;
    case EditorList::Groups:
      return s.group == index;
    case EditorList::Members: {
      // Each member list has its own cursor, so several can show a marked row at once. Index and
      // account must both match: a cursor on row 2 marks nothing if row 2 now holds another
      // account.
      const auto& cursor = s.cursors[static_cast<std::size_t>(members)];
      return cursor && cursor->index == index && cursor->account == identity;
    }
  }
  return false;
}

AnyElement retained_list(const state::AclEditor& editor, EditorList list, MemberList members,
                         std::size_t count, Window& window,
                         const WeakEntity<state::Desktop>& weak) {
  const std::uint64_t g = editor.generation;
  const std::string key = list_key(list, members);
  Div rows = div(ElementId::key("acl-inspect-{}-{}", g, key)).flex().flex_col();
  for (std::size_t i = 0; i < count; ++i) {
    const std::optional<SlotItem> item = row_entry(editor, list, members, i);
    // A row without an entry is left out, but `i` still counts it, so the handlers receive
    // positions in the draft and not positions on screen.
    if (!item) continue;
    const std::uint64_t identity = item->identity;
    const bool selected = row_selected(editor, list, members, i, identity);
    // The id holds both identity and index, so two rows with the same identity still differ.
    rows = std::move(rows).child(
        div(ElementId::key("acl-inspect-row-{}-{}-{}-{}", g, key, identity, i))
            .h(px(kRow))
            .flex()
            .items_center()
            .padding_x(px(8))
            .cursor_pointer()
            .role(Role::ListItem)
            .text_color(selected ? kStrong : kMuted)
            .child(item->text)
            .on_click([weak, g, list, members, i, identity](const ClickEvent&, Window&, App& app) {
              (void)weak.update(app, [&](state::Desktop& d, Cx& cx) {
                // The values are captured by copy because the click comes after this draw.
                // Identity goes along with the index, so the handler has both to find the row by.
                inspector_row_click(d, g, list, members, i, identity, cx);
              });
            }));
  }
  const ElementId focus_id = ElementId::key("acl-inspect-focus-{}-{}", g, key);
  const FocusHandle focus = desktop::layout::register_focusable(window, focus_id).focus;
  // Room for one to five rows, the rest by scrolling: 0 rows give 36 pixels, 3 give 108 and 12
  // give 180.
  const float height =
      kRow * static_cast<float>(std::max<std::size_t>(1, std::min<std::size_t>(count, 5)));
  return AnyElement(div(ElementId::key("acl-inspect-owner-{}-{}", g, key))
                        .aria_label(fmt::format("Retained draft {}", key))
                        .child(div(focus_id)
                                   .track_focus(focus)
                                   .on_key_down([weak, g, list, members](const KeyDownEvent& e,
                                                                         Window& w, App& app) {
                                     // Stays false if the update never runs its callback, and the
                                     // key then travels on.
                                     bool stop = false;
                                     (void)weak.update(app, [&](state::Desktop& d, Cx& cx) {
                                       // No row is passed, unlike for a click: the handler has to
                                       // start from the selection held in the desktop's state.
                                       stop = inspector_list_key(d, g, list, members,
                                                                 e.keystroke.key, cx);
                                     });
                                     // Only a key the list has used is stopped; others still reach
                                     // the enclosing elements.
                                     if (stop) w.stop_propagation();
                                   })
                                   .child(div(ElementId::named(scroll_id(list, members)))
                                              .h(px(height))
                                              .bg(kListBg)
                                              .overflow_y_scroll()
                                              .child(std::move(rows)))));
}

}  // namespace

// Cuts UTF-8 text to at most `limit` code points without splitting one. With limit 2, "añb" (4
// bytes) is cut at byte 3 and gives "añ".
std::string first_characters(std::string_view text, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A character starts at every byte that is not a continuation byte.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // Tested at the start of the character after the last allowed one, so text of exactly
      // `limit` characters comes back whole.
      if (count == limit) return std::string(text.substr(0, i));
      ++count;
    }
  }
  return std::string(text);
}

AnyElement render_retained(const state::Desktop&, const state::AclEditor& editor, Window& window,
                           const WeakEntity<state::Desktop>& weak) {
  Div body = div(ElementId::key("acl-retained-{}", editor.generation))
                 .flex()
                 .flex_col()
                 .gap(rem(0.75f))
                 .padding_x(rem(1.5f))
                 .padding_bottom(rem(1.5f))
                 .min_w(px(0))
                 .child(line("acl-stale", editor.model.status));
  // Without a draft the status line is all there is to show; everything below reads the draft.
  if (!editor.model.draft) return AnyElement(std::move(body));
  const admin::AclDraft& draft = *editor.model.draft;
  const InspectorSelection& selection = editor.ui.inspector;
  // Shown for a rule selected in the inspector or in the editor. The text comes from the input
  // field's state and not from the draft's rule, and is cut to 512 characters.
  if (selection.rule || editor.selected_rule) {
    body = std::move(body).child(line(
        "acl-stale-target-field", fmt::format("Retained target field: {}",
                                              first_characters(editor.ui.rule_target_input, 512))));
  }
  body =
      std::move(body)
          .child(line("acl-stale-dirty", editor.changed ? "Unsaved draft retained · read-only"
                                                        : "Original snapshot retained · read-only"))
          .child(line("acl-stale-inherit", draft.inherit_acls
                                               ? "Inherits the parent channel's permissions"
                                               : "Ignores the parent channel's permissions"))
          .child(
              line("acl-stale-rules-title", fmt::format("Advanced rules · {}", draft.rules.size())))
          .child(retained_list(editor, EditorList::Rules, MemberList::Members, draft.rules.size(),
                               window, weak));
  // The selection is stored apart from the draft, so its index is checked against the rules before
  // use; one past the end shows no detail.
  if (selection.rule && *selection.rule < draft.rules.size()) {
    const admin::AclRuleRow& rule = draft.rules[*selection.rule];
    body = std::move(body).child(line(
        "acl-stale-rule-detail", fmt::format("{}{} · {}", rule.inherited ? "Inherited · " : "",
                                             scope_text(rule.apply_here, rule.apply_subs),
                                             allow_deny_summary(rule.grant, rule.deny, false))));
  }
  body = std::move(body)
             .child(line("acl-stale-groups-title", fmt::format("Groups · {}", draft.groups.size())))
             .child(retained_list(editor, EditorList::Groups, MemberList::Members,
                                  draft.groups.size(), window, weak));
  if (selection.group && *selection.group < draft.groups.size()) {
    const admin::AclGroupRow& group = draft.groups[*selection.group];
    body = std::move(body).child(
        line("acl-stale-group-flags",
             fmt::format(
                 "@{} · {} · {} · {}", group.name,
                 group.inherited ? "from a parent channel" : "defined here",
                 group.inherit ? "includes the parent's members" : "ignores the parent's members",
                 group.inheritable ? "used by subchannels" : "this channel only")));
    // In the order of MemberList, since the loop uses one number for both the title and the list.
    static constexpr std::array<std::string_view, kMemberLists> kTitles = {
        "Local members", "Local exclusions", "Inherited members"};
    for (std::size_t k = 0; k < kMemberLists; ++k) {
      const auto kind = static_cast<MemberList>(k);
      // Only the count is handed on. The rows are looked up again through the editor, so they
      // belong to this group only while the lookup follows the same selection.
      const std::size_t count = member_list(group, kind).size();
      body = std::move(body)
                 .child(div(ElementId::key("acl-stale-member-title-{}", k))
                            .font_weight(600)
                            .text_size(rem(0.875f))
                            .child(fmt::format("{} · {}", kTitles[k], count)))
                 .child(retained_list(editor, EditorList::Members, kind, count, window, weak));
    }
  }
  return AnyElement(std::move(body));
}

}  // namespace marvek::acl_editor
