/*
 * Draws the permissions editor inside the channel permissions dialog, rebuilding its elements from
 * the Desktop state on each call of render_editor. That entry point first brings the per-editor
 * view record and its text fields into step with the editor, then stacks the sections: status,
 * effects, table, advanced rules, groups and access check. Drawing reads the Desktop; changes to
 * it go through weak-handle updates in button, key and deferred callbacks. Those callbacks carry
 * the editor's generation number, so that one created for an earlier editor can be told apart from
 * the current one. The sections below the status row need a loaded draft, which render_editor
 * checks before calling them.
 */
#include "view/acl_editor/editor_view.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "acl/parents.hpp"
#include "acl/tasks.hpp"
#include "acl_handlers/cells.hpp"
#include "acl_handlers/choices.hpp"
#include "acl_handlers/editor_inputs.hpp"
#include "acl_handlers/elements.hpp"
#include "acl_handlers/handlers.hpp"
#include "acl_handlers/picker.hpp"
#include "core/admin.hpp"
#include "layout/reveal.hpp"
#include "scrolling/scroll_area.hpp"
#include "view/acl_editor/check_access.hpp"
#include "view/acl_editor/panels.hpp"
#include "view/acl_editor/subject_picker.hpp"
#include "view/acl_editor/text_blocks.hpp"
#include "view/dialog/dialog_view.hpp"
#include "view/notices/buttons.hpp"
#include "view/steps/tooltips.hpp"

namespace marvek::acl_editor {

namespace {

using namespace ui;
namespace access = core::access;
using desktop::view::ButtonAction;
namespace dialogs = desktop::dialogs;

const ThemedColor kStatus{rgb(71, 80, 102), rgb(154, 164, 183)};
const ThemedColor kStatusError{rgb(198, 43, 52), rgb(242, 84, 91)};
const ThemedColor kDirty{rgb(143, 91, 0), rgb(240, 178, 50)};
const Hsla kHighlight = rgb(255, 196, 0);  // the subject a navigation came for

// Shared by the heading row and the table rows. The permission columns split what remains equally,
// so headings and cells line up only while both use the same two fixed widths.
constexpr float kSubjectWidth = 130;
constexpr float kRemoveWidth = 84;
// Both the drawn height of a table row and the unit of the scroll arithmetic in bring_into_view.
// Rows drawn at another height would make that function stop at the wrong place.
constexpr float kRowHeight = 40;
// The table grows with its rows up to this many and scrolls beyond that: 3 rows give 120 px, 20
// rows give 8 * 40 = 320 px.
constexpr std::size_t kVisibleRows = 8;
constexpr float kRulesHeight = 240;

// A button whose action runs on the Desktop as an update, like every button of the dialogs.
AnyElement button(const std::string& id, std::string_view label, Window& window,
                  const WeakEntity<state::Desktop>& weak, ButtonAction action,
                  bool filled = false) {
  // The action is moved into the button, which keeps it beyond this frame. Whatever an action
  // captures must therefore be owned or looked up again when it runs, not referenced from the
  // render call.
  return desktop::view::text_button(id, label, window, weak, std::move(action), filled);
}

// The fade runs from the first frame that draws the highlighted cell: that frame's instant is
// kept in the editor once the frame is done (the view reads the Desktop, it does not write it).
void record_first_paint(Window& window, const WeakEntity<state::Desktop>& weak,
                        std::uint64_t generation, const state::AccessHighlight& highlight) {
  // The time is taken now, while the frame is being built, and not when the deferred callback
  // runs. Highlight and generation are copied because the editor may be gone by then.
  window.defer([weak, generation, highlight, painted = window.now()](Window&, App& app) {
    (void)weak.update(app, [&](state::Desktop& d, Cx&) {
      state::AclEditor* editor = editor_for(d, generation);
      // Writes only if the same highlight is still wanted and has no start time yet. A newer
      // navigation keeps its own full fade, and a second callback for the same highlight cannot
      // restart it.
      if (editor != nullptr && editor->highlight == highlight && !editor->highlight_painted) {
        editor->highlight_painted = painted;
      }
    });
  });
}

// Moves the rows as little as needed for row `row` to be seen whole.
void bring_into_view(const ScrollHandle& scroll, std::size_t row, float viewport) {
  // Scroll offsets are zero or negative as the content moves up, hence the sign change. Row 9
  // spans 360 to 400; in a 320 px viewport at offset 0 its end lies below 320, so the offset
  // becomes -(400 - 320) = -80. A row already whole in view leaves the offset alone.
  const float top = kRowHeight * static_cast<float>(row);
  const float shown = -scroll.offset().y;
  if (top < shown) {
    scroll.state().offset.y = -top;
  } else if (top + kRowHeight > shown + viewport) {
    scroll.state().offset.y = -(top + kRowHeight - viewport);
  }
}

// The ancestors' lists once all of them have arrived for this editor.
const ParentLists* complete_parents(const state::AclEditor& editor) {
  // A partial set is reported as null, so callers cannot mistake a few arrived lists for the full
  // chain of ancestors. The pointer refers into the check state kept for this generation and is
  // meant for use within the current frame.
  const parents::CheckState& check = parents::check_state(editor.generation);
  return check.parents_complete ? &check.parents : nullptr;
}

// Tells whether the user added this subject's row by hand. Such a row keeps its Remove button even
// while it sets nothing.
bool is_added(const EditorView& view, const access::AclSubject& subject) {
  return std::find(view.subjects.begin(), view.subjects.end(), subject) != view.subjects.end();
}

// How many sentences the fallback text shows before it sums up the rest: with 10 sentences, eight
// are written out and followed by "and 2 more".
constexpr std::size_t kSentences = 8;

// Turns a permission mask into verb phrases that fit after "may", ordered from the lowest bit to
// the highest. A bit without an entry still yields a phrase, so no set permission vanishes from
// the sentence; an empty mask yields an empty list.
std::vector<std::string> phrases(std::uint32_t mask) {
  static constexpr std::pair<std::uint32_t, std::string_view> kPhrases[] = {
      {0x1, "edit permissions"},
      {0x2, "pass through"},
      {0x4, "enter"},
      {0x8, "speak"},
      {0x10, "mute and deafen people"},
      {0x20, "move people"},
      {0x40, "make channels"},
      {0x80, "link channels"},
      {0x100, "whisper"},
      {0x200, "write messages"},
      {0x400, "make temporary channels"},
      {0x800, "listen"},
      {0x10000, "kick people"},
      {0x20000, "ban people"},
      {0x40000, "register people"},
      {0x80000, "register"},
      {0x100000, "reset people's content"},
  };
  std::vector<std::string> out;
  // Each pass takes the lowest set bit and the loop step clears it. For 0x6 the passes see 0x2 and
  // then 0x4, giving "pass through" and "enter".
  for (std::uint32_t rest = mask; rest != 0; rest &= rest - 1) {
    const std::uint32_t bit = rest & (~rest + 1);
    std::string_view phrase = "use a newer permission";
    for (const auto& [known, text] : kPhrases) {
      if (known == bit) phrase = text;
    }
    out.emplace_back(phrase);
  }
  return out;
}

}  // namespace

// Puts the channel's own rules into words, in rule order, for when the table cannot show them.
// Inherited rules and rules that set nothing produce no sentence, so the result can be shorter
// than the rule list or empty.
std::vector<std::string> rule_sentences(const core::admin::AclDraft& draft,
                                        const AccountNames& names) {
  std::vector<std::string> out;
  // Bits granted and denied by the channel's rules read so far. They are compared before the
  // current rule is added, so a rule is not taken to override itself.
  std::uint32_t granted_before = 0, denied_before = 0;
  for (const core::admin::AclRuleRow& rule : draft.rules) {
    if (rule.inherited) continue;
    // Deny wins where one rule sets both for the same bit. Grant 0xC with deny 0x8 reads as "may
    // enter but not speak".
    const std::uint32_t grant = rule.grant & ~rule.deny;
    const std::uint32_t deny = rule.deny;
    // An earlier rule that this one overrides makes it a "But" sentence.
    const bool overrides = (granted_before & deny) != 0 || (denied_before & grant) != 0;
    granted_before |= rule.grant;
    denied_before |= rule.deny;
    if (rule.grant == 0 && rule.deny == 0) continue;
    // A denial to everyone is worded as "nobody may ..." instead of "everyone may not ...", which
    // could be read as "not everyone may". This changes both the subject and the verb below: group
    // "all" with deny 0xC gives "Nobody may enter or speak here." for a rule that applies here
    // only.
    const bool everyone = !rule.user_id && rule.group == "all";
    std::string who = rule.user_id             ? account_text(*rule.user_id, names)
                      : everyone && grant == 0 ? std::string("nobody")
                                               : access::describe_group(rule.group.value_or(""));
    std::string what;
    if (grant == 0) {
      // Denied permissions are joined with "or" so that the negation covers each of them; granted
      // ones are joined with "and".
      what = fmt::format("{} {}", everyone ? "may" : "may not",
                         access::join_names(phrases(deny), "or"));
    } else if (deny == 0) {
      what = fmt::format("may {}", access::join_names(phrases(grant), "and"));
    } else {
      what = fmt::format("may {} but not {}", access::join_names(phrases(grant), "and"),
                         access::join_names(phrases(deny), "or"));
    }
    const std::string_view where = rule.apply_here && rule.apply_subs ? "here and in subchannels"
                                   : rule.apply_here                  ? "here"
                                   : rule.apply_subs                  ? "in subchannels"
                                                                      : "nowhere";
    // A sentence opening with "But" keeps its subject as it is, which is why this branch leaves
    // before the capital is set. If one rule denies 0x4 and a later one grants 0x4, the later one
    // becomes the "But" sentence.
    if (overrides) {
      out.push_back(fmt::format("But {} {} {}.", who, what, where));
      continue;
    }
    // Our own words open the sentence with a capital; an account's name is shown as it is
    // written, since "alice" and "Alice" are two accounts.
    if (!rule.user_id && !who.empty() && who.front() >= 'a' && who.front() <= 'z') {
      // Plain ASCII arithmetic, covered by the a to z test above; any other first character is
      // left untouched.
      who.front() = static_cast<char>(who.front() - 'a' + 'A');
    }
    out.push_back(fmt::format("{} {} {}.", who, what, where));
  }
  return out;
}

namespace {

// The permissions a row sets outside the five columns: "Also allows {}; denies {}" and its halves.
std::string others_phrase(std::uint32_t allow, std::uint32_t deny) {
  // Masks off the low twelve bits, 0x1 to 0x800, and names what is left. For 0x10004 only 0x10000
  // is looked up. Bits for which permission_name has no answer are left out, so a mask can be
  // non-zero and still give an empty string.
  const auto names = [](std::uint32_t mask) {
    std::vector<std::string> out;
    for (std::uint32_t rest = mask & ~0xFFFu; rest != 0; rest &= rest - 1) {
      if (auto name = core::admin::permission_name(rest & (~rest + 1))) out.emplace_back(*name);
    }
    std::string joined;
    for (const std::string& name : out) joined += (joined.empty() ? "" : ", ") + name;
    return joined;
  };
  const std::string a = names(allow);
  const std::string d = names(deny);
  if (!a.empty() && !d.empty()) return fmt::format("Also allows {}; denies {}", a, d);
  if (!a.empty()) return fmt::format("Also allows {}", a);
  if (!d.empty()) return fmt::format("Also denies {}", d);
  // An empty result tells the caller to write no line for this row.
  return {};
}

// Builds the permission table, or a read-only list of sentences when the rules do not fit one.
// Rows come from three sources: the draft's own rules, subjects added by hand, and subjects named
// by inherited rules. They are sorted, evaluated and drawn, followed by the permissions without a
// cell and the picker that adds a row. The draft must be present, as it is dereferenced without a
// check.
AnyElement access_table(const state::AclEditor& editor, const client::client::ServerEntry& server,
                        const AccountNames& names, const std::shared_ptr<EditorView>& view,
                        Window& window, App& app, const WeakEntity<state::Desktop>& weak) {
  const std::uint64_t g = editor.generation;
  Div section = div("acl-table-section")
                    .flex()
                    .flex_col()
                    .gap(rem(0.5f))
                    .child(dialogs::field_heading(
                        "acl-table-title", "Channel permissions",
                        "What each person or group may do in this channel and its subchannels. A "
                        "person's setting beats their groups'; a group's beats Everyone's. Dimmed "
                        "cells come from defaults, other rows or parent channels."));
  const std::optional<access::AccessTable> collected =
      core::admin::collect_rules(*editor.model.draft);
  // No value means the rules cannot be expressed as one setting per subject and column. The
  // section then ends early, without the picker, since a row added there would have no table to
  // appear in.
  if (!collected) {
    section = std::move(section).child(
        dialogs::muted_text("acl-table-advanced",
                            "The table cannot show these rules. Edit them under Advanced rules."));
    const std::vector<std::string> sentences = rule_sentences(*editor.model.draft, names);
    for (std::size_t i = 0; i < sentences.size() && i < kSentences; ++i) {
      section = std::move(section).child(
          dialogs::owned_text(ElementId::key("acl-table-rule-{}-{}", g, i), sentences[i]));
    }
    if (sentences.size() > kSentences) {
      // Takes kSentences as its index in the key; the loop above stops at kSentences - 1, so the
      // two cannot collide.
      section = std::move(section).child(
          dialogs::owned_text(ElementId::key("acl-table-rule-{}-{}", g, kSentences),
                              fmt::format("and {} more", sentences.size() - kSentences)));
    }
    return section;
  }
  access::AccessTable table = *collected;
  // Called for what it does to the table, not for its result: subjects the user added need a row
  // although no rule names them yet.
  for (const access::AclSubject& subject : view->subjects) (void)access::find_entry(table, subject);
  // The subjects a parent's rules name get rows too, setting nothing here; all in subject order.
  if (editor.model.draft->inherit_acls) {
    // inherited_table takes plain AclRule values, so the draft's rows are converted into a vector
    // of them first.
    const std::vector<core::admin::AclRule> rules(editor.model.draft->rules.begin(),
                                                  editor.model.draft->rules.end());
    for (const access::AccessEntry& entry : access::inherited_table(rules)) {
      const bool listed = std::any_of(table.begin(), table.end(),
                                      [&](const auto& e) { return e.subject == entry.subject; });
      // Zero masks mark a row that sets nothing in this channel. Together with is_added they
      // decide in render_access_row that the row has nothing to remove. A subject already listed
      // is skipped, so its own settings are not hidden by a second, empty row.
      if (!listed) table.push_back({entry.subject, 0, 0});
    }
  }
  // Must come after all rows are in and before anything is drawn: the row number goes into element
  // ids, the scroll position and the lines below the table, which all rely on this one order.
  std::stable_sort(table.begin(), table.end(),
                   [](const auto& a, const auto& b) { return a.subject < b.subject; });

  Div header = div("acl-table-header")
                   .flex()
                   .flex_row()
                   .items_center()
                   .child(div("acl-column-who").w(px(kSubjectWidth)).flex_shrink(0).child("Who"));
  // A zero basis with equal growth gives each column the same width whatever its text; the zero
  // minimum lets a long heading shrink instead of pushing its column wider. The cells use the same
  // three settings.
  for (std::size_t c = 0; c < kAccessKinds; ++c) {
    header = std::move(header).child(
        div().flex_grow(1).flex_basis(relative(0)).min_w(px(0)).child(column_heading(g, c)));
  }
  // An empty slot over the Remove buttons. Without it the headings would spread into that width
  // and drift away from their cells.
  section = std::move(section).child(std::move(header).child(div().w(px(kRemoveWidth))));
  if (table.empty()) {
    section = std::move(section).child(
        dialogs::muted_text("acl-table-empty", "Nothing set here or above. Add someone below."));
  } else {
    const float height = kRowHeight * static_cast<float>(std::min(table.size(), kVisibleRows));
    Div rows = div(ElementId::key("acl-table-rows-{}", g)).flex().flex_col();
    // One evaluator serves all rows of this frame. While ancestors' lists are still arriving it is
    // given null, not a partial set.
    TableEvaluator evaluator(*editor.model.draft, editor.model.channel_id,
                             complete_parents(editor));
    for (std::size_t r = 0; r < table.size(); ++r) {
      std::optional<CellHighlight> lit;
      // The kind is checked against the column count first, so a highlight that belongs to no
      // column lights nothing. The cell is then put into highlight form without source fields, so
      // that the comparison rests on subject and column.
      if (editor.highlight && editor.highlight->kind < kAccessKinds &&
          access_highlight(AccessCell{table[r].subject, editor.highlight->kind, std::nullopt,
                                      std::nullopt}) == *editor.highlight) {
        lit = CellHighlight{editor.highlight->kind,
                            highlight_opacity(editor.highlight_painted, window.now())};
        // Runs only until the first paint has been recorded. Scrolling on later frames too would
        // pull the table back each time the user scrolled during or after the fade.
        if (!editor.highlight_painted) {
          bring_into_view(view->table_scroll, r, height);
          record_first_paint(window, weak, g, *editor.highlight);
        }
      }
      const RowEvaluation evaluation = evaluator.evaluate(table[r].subject);
      rows = std::move(rows).child(render_access_row(table[r], is_added(*view, table[r].subject), r,
                                                     g, server, names, evaluation, view, window,
                                                     weak, lit));
    }
    // A scroll area of its own, so a cell that Tab reaches below its end scrolls into view.
    section = std::move(section).child(
        desktop::scrolling::scroll_area("acl-table", "Channel permissions", view->table_scroll,
                                        std::move(rows))
            .h(px(height))
            // No scrollbar is laid over it: the cells keep lining up with the headings.
            .padding_right(px(0)));
  }
  // These lines sit below the scroll area and repeat the subject's name, because they are no
  // longer next to their row.
  for (std::size_t r = 0; r < table.size(); ++r) {
    const std::string phrase = others_phrase(table[r].allow, table[r].deny);
    if (phrase.empty()) continue;
    section = std::move(section).child(dialogs::owned_text(
        ElementId::key("acl-table-others-{}-{}", g, r),
        fmt::format("{}: {}", subject_display_name(table[r].subject, names), phrase)));
  }
  // Passed to the picker's options so they can take into account who already has a row, inherited
  // subjects included. The access check below passes an empty list instead.
  std::vector<access::AclSubject> shown;
  for (const access::AccessEntry& entry : table) shown.push_back(entry.subject);
  return std::move(section).child(desktop::picker::render_picker(
      view->pickers[kAddPicker], fmt::format("acl-table-add-{}", g), "Add a row",
      subject_options(view->subject_options[1], server, *editor.model.draft, shown), window, app,
      weak, picker_accessor(*view, g, kAddPicker)));
}

// Shows what one picked subject may do and why. It goes through stages: only the picker, then an
// error or a progress line, and the answers once the ancestors' lists are complete. The draft must
// be present.
AnyElement check_access_section(const client::client::ServerEntry& server,
                                const AccountNames& names, const state::AclEditor& editor,
                                const std::shared_ptr<EditorView>& view, Window& window, App& app,
                                const WeakEntity<state::Desktop>& weak) {
  const std::uint64_t g = editor.generation;
  Div section =
      div("acl-check-section")
          .flex()
          .flex_col()
          .gap(rem(0.5f))
          .child(dialogs::field_heading(
              "acl-check-title", "Check access",
              "Pick someone to see what they may do here and why: their account, "
              "groups and certificate, in this channel."))
          .child(desktop::picker::render_picker(
              view->pickers[kCheckPicker], fmt::format("acl-check-{}", g), "Check access for",
              subject_options(view->subject_options[0], server, *editor.model.draft, {}), window,
              app, weak, picker_accessor(*view, g, kCheckPicker)));
  if (!view->check_subject) return section;
  // Without every ancestor's list the answer would leave out what the parents decide.
  const parents::CheckState& check = parents::check_state(g);
  // Tested before completeness: a failed read also leaves the lists incomplete, and would
  // otherwise show as reading for good.
  if (check.error) {
    return std::move(section).child(dialogs::detail_text("acl-check-error", *check.error));
  }
  if (!check.parents_complete) {
    const std::string reading =
        check.pending ? desktop::dialogs::channel_label(server, check.pending->first) : "";
    return std::move(section).child(dialogs::detail_text(
        "acl-check-reading", fmt::format("Reading the rules of {}…", reading)));
  }
  // Reads the flag and clears it in one step. The early returns above leave it set, so a pick made
  // while the parents' rules are still being read scrolls when the answer appears, not while the
  // progress line is up.
  if (std::exchange(view->check_access_changed, false)) {
    // The result is brought into view once after a pick.
    section = std::move(section).child(
        canvas([](Bounds bounds, Window& w,
                  App&) { desktop::scrolling::request_autoscroll(bounds, w); },
               [](Bounds, Window&, App&) {})
            .w_full()
            .h(px(1)));
  }
  if (editor.changed)
    section = std::move(section).child(
        dialogs::muted_text("acl-check-draft", "Includes unsaved changes"));
  // Evaluates the draft as edited, not the rules last saved, which is what the note about unsaved
  // changes refers to.
  for (const CheckRow& row : check_access(*editor.model.draft, editor.model.channel_id, server,
                                          names, *view->check_subject, &check.parents)) {
    section = std::move(section).child(dialogs::help_wrapper(
        ElementId::key("acl-check-row-help-{}-{}", g, row.bit),
        std::string(desktop::tooltips::permission_description(row.bit)),
        dialogs::owned_text(ElementId::key("acl-check-row-{}-{}", g, row.bit),
                            fmt::format("{}: {} · {}", row.name,
                                        row.allowed ? "Allowed" : "Not allowed", row.reason))));
  }
  return section;
}

// Shows the raw rule list with its keyboard handling and the form for the selected rule. When the
// table can show the rules, the list starts behind a button and can be hidden again; when it
// cannot, the list is always open, since it is then the way to edit them. The draft must be
// present.
AnyElement rules_section(const state::Desktop& desktop, const AccountNames& names,
                         const state::AclEditor& editor, bool tabular,
                         const std::shared_ptr<EditorView>& view, Window& window,
                         const WeakEntity<state::Desktop>& weak) {
  const std::uint64_t g = editor.generation;
  const std::size_t n = editor.model.draft->rules.size();
  // Makes the action for both the show and the hide button. It holds the view through a shared
  // pointer, as a click comes after this call has returned, and does nothing if the editor has
  // been replaced since. The notify is needed because show_rules lives outside the Desktop, and
  // redraws the section.
  auto show = [view, g](bool shown) -> ButtonAction {
    return [view, g, shown](state::Desktop& d, Window&, Cx& cx) {
      if (current(d, g) == nullptr) return;
      view->show_rules = shown;
      cx.notify();
    };
  };
  if (tabular && !view->show_rules) {
    return button(fmt::format("acl-show-rules-{}", g), fmt::format("Show advanced rules ({})", n),
                  window, weak, show(true));
  }
  // Registered under the same key as the element that tracks it below, so focus stays with the
  // list when the elements are rebuilt on the next frame.
  const FocusHandle focus =
      desktop::layout::register_focusable(window, ElementId::key("acl-rule-focus-{}", g)).focus;
  Div list = div(ElementId::key("acl-rules-{}", g)).flex().flex_col();
  for (std::size_t i = 0; i < n; ++i) {
    // rule_row may return nothing for an index; such a rule is left out while the others keep
    // their own index.
    if (auto row = rule_row(desktop, g, i, window, weak, names))
      list = std::move(list).child(std::move(*row));
  }
  Div section =
      div("acl-rules-section")
          .flex()
          .flex_col()
          .gap(rem(0.5f))
          .child(dialogs::section_heading(
              "acl-rule-title", fmt::format("Advanced rules · {}", n),
              "What the server applies, top to bottom; a later rule overrides an earlier one. The "
              "table above writes these rules."))
          .child(div(ElementId::key("acl-rule-list-{}", g))
                     .aria_label("ACL rules")
                     .on_key_down([weak, g](const KeyDownEvent& e, Window& w, App& app) {
                       // Stays false if the Desktop is gone or the key means nothing to the list,
                       // and the key event then travels on to the surrounding elements. Only a key
                       // the list has used is stopped.
                       bool stop = false;
                       (void)weak.update(app, [&](state::Desktop& d, Cx& cx) {
                         stop = rule_list_key(d, g, e.keystroke.key, cx);
                       });
                       if (stop) w.stop_propagation();
                     })
                     .child(div(ElementId::key("acl-rule-focus-{}", g))
                                .track_focus(focus)
                                .child(div("acl-rules")
                                           .max_h(px(kRulesHeight))
                                           .overflow_y_scroll()
                                           .track_scroll(list_scroll(
                                               *view, editor, "acl-rules", kRuleRowHeight,
                                               std::min(kRulesHeight,
                                                        kRuleRowHeight * static_cast<float>(n)),
                                               window, weak))
                                           .child(std::move(list)))))
          .child(button(fmt::format("acl-add-rule-{}", g), "Add rule", window, weak,
                        [g](state::Desktop& d, Window&, Cx& cx) {
                          // The click may arrive after another editor has taken this one's place;
                          // the rule must not be added there.
                          if (current(d, g) == nullptr) return;
                          add_rule(d, g);
                          cx.notify();
                        }));
  const std::optional<std::size_t> selected = selected_rule_index(editor);
  if (!selected) {
    section = std::move(section).child(dialogs::muted_text(
        "acl-select-rule", "Select a rule to edit its target, scope, and permissions."));
  } else {
    section = std::move(section).child(
        render_selected_rule(names, editor, *view, *selected, window, weak));
  }
  if (tabular) {
    // Reuses the id of the show button. The two do not meet in one frame, because the collapsed
    // case returns at the top.
    section = std::move(section).child(button(fmt::format("acl-show-rules-{}", g),
                                              "Hide advanced rules", window, weak, show(false)));
  }
  return section;
}

}  // namespace

// Gives the name used for a row, its Remove label and the lines below the table. The last step
// takes a person for granted: std::get throws on any other alternative, so a new kind of subject
// needs its own branch before it.
std::string subject_display_name(const access::AclSubject& subject, const AccountNames& names) {
  if (std::holds_alternative<access::Everyone>(subject)) return "Everyone";
  if (const auto* group = std::get_if<access::Group>(&subject)) {
    return group_display_name(group->name);
  }
  return account_text(std::get<access::Person>(subject).user_id, names);
}

// The tooltip on a row's name, stating which other rows win over it. Precedence runs from person
// over group to Everyone, so a person's text names no exception. A subject that is neither
// Everyone nor a group falls through to the account text.
std::string subject_explanation(const access::AclSubject& subject) {
  if (std::holds_alternative<access::Everyone>(subject)) {
    return "Everyone, unless a group or person row sets the same column.";
  }
  if (const auto* group = std::get_if<access::Group>(&subject)) {
    // Membership of this group comes with having an account, so "Members of @auth" would tell the
    // reader less than the sentence here.
    if (group->name == "auth") {
      return "Everyone with a registered account, unless a person row sets the same column.";
    }
    return fmt::format("Members of @{}, unless a person row sets the same column.", group->name);
  }
  return "This registered account.";
}

// Returns the highlight's alpha at a given moment. Before the first paint is recorded, or if the
// clock reads no later than it, the highlight has full strength; from the end of the fade on it is
// 0.
float highlight_opacity(std::optional<Instant> painted, Instant now) {
  constexpr float kStrength = 0.55f;
  if (!painted || now <= *painted) return kStrength;
  // Share of the fade that has passed, capped at 1 so that the cube below cannot turn negative.
  // Halfway through, 0.5 cubed is 0.125 and the alpha is 0.55 * 0.125, about 0.07: it drops
  // quickly at first and then tails off.
  const float t = std::min(1.0f, std::chrono::duration<float>(now - *painted).count() /
                                     std::chrono::duration<float>(kHighlightFade).count());
  const float rest = 1.0f - t;
  return kStrength * rest * rest * rest;
}

// Draws one table row: the name, a cell per permission kind and the slot for Remove. The entry
// holds what this channel sets, while the evaluation supplies what applies in effect; cell_state
// combines them for each column. The view is taken as a shared pointer because the cells and the
// Remove action hold on to it after the frame.
AnyElement render_access_row(const access::AccessEntry& entry, bool added, std::size_t row,
                             std::uint64_t generation, const client::client::ServerEntry& server,
                             const AccountNames& names, const RowEvaluation& evaluation,
                             std::shared_ptr<EditorView> view, Window& window,
                             const WeakEntity<state::Desktop>& weak,
                             std::optional<CellHighlight> highlight) {
  const std::string name = subject_display_name(entry.subject, names);
  const std::string tip = subject_explanation(entry.subject);
  Div element = div(ElementId::key("acl-row-{}-{}", generation, row))
                    .flex()
                    .flex_row()
                    .items_center()
                    .h(px(kRowHeight))
                    .text_color(themed(rgb(38, 45, 58), rgb(225, 228, 234)))
                    .child(div(ElementId::key("acl-subject-{}-{}", generation, row))
                               .w(px(kSubjectWidth))
                               .flex_shrink(0)
                               .min_w(px(0))
                               .truncate()
                               .tooltip([tip](Window& w, App& app) {
                                 return desktop::tooltips::text_tooltip(tip, w, app);
                               })
                               .child(name));
  for (std::size_t c = 0; c < kAccessKinds; ++c) {
    CellState state =
        cell_state(evaluation, server, names, entry.subject, name, entry.allow, entry.deny, c);
    CellView cell;
    cell.cell = AccessCell{entry.subject, c, std::nullopt, std::nullopt};
    // The first target is treated as the source of the cell's value. With no targets both source
    // fields stay empty.
    if (!state.targets.empty()) {
      cell.cell.source_channel = state.targets.front().channel;
      cell.cell.source_subject = state.targets.front().subject;
    }
    cell.row = row;
    cell.text = std::string(short_state(state.effective));
    cell.label = std::move(state.label);
    cell.explanation = std::move(state.explanation);
    cell.local = state.local;
    for (NavigationTarget& target : state.targets) {
      // Only the label is moved out of the target; its channel and subject are still read in the
      // same statement. Each place carries the highlight for the same column, so following it
      // lights the matching cell in the other channel.
      cell.places.push_back(
          {std::move(target.label), static_cast<std::int32_t>(target.channel),
           access_highlight(AccessCell{target.subject, c, std::nullopt, std::nullopt})});
    }
    Div slot = div().flex_grow(1).flex_basis(relative(0)).min_w(px(0));
    if (highlight && highlight->column == c) {
      slot = div(ElementId::key("acl-highlight-{}", generation))
                 .flex_grow(1)
                 .flex_basis(relative(0))
                 .min_w(px(0))
                 .rounded(px(4))
                 .bg(kHighlight.with_alpha(highlight->opacity));
    }
    element = std::move(element).child(
        std::move(slot).child(access_cell(generation, cell, view, window, weak)));
  }
  // The slot is added even when it stays empty, keeping the columns of all rows equally wide. The
  // button appears only if the row sets something here or was added by hand; a row that exists
  // just because of a parent's rule has nothing to remove in this channel.
  Div remove_slot = div().w(px(kRemoveWidth)).flex_shrink(0);
  if (entry.allow != 0 || entry.deny != 0 || added) {
    // Copied for the click handler, as the entry belongs to a table that lives only for this
    // render call.
    const access::AclSubject subject = entry.subject;
    Div remove = div(ElementId::key("acl-remove-row-{}-{}", generation, row))
                     .role(Role::Button)
                     .aria_label(fmt::format("Remove {}", name))
                     .cursor_pointer()
                     .child(div("button-label").child("Remove"));
    remove_slot =
        std::move(remove_slot)
            .child(desktop::view::three_way(
                std::move(remove), ElementId::key("acl-remove-row-{}-{}", generation, row), window,
                weak, [generation, subject, view](state::Desktop& d, Window&, Cx& cx) {
                  remove_access_subject(d, *view, generation, subject);
                  cx.notify();
                }));
  }
  return std::move(element).child(std::move(remove_slot));
}

// Builds the whole editor body, or returns nothing when the open dialog is not a channel
// permissions dialog with an editor. Later exits return a shorter body: the leave question alone,
// or just the buttons and status while there is no draft or the server it came from is no longer
// current.
std::optional<AnyElement> render_editor(const state::Desktop& desktop, Window& window, App& app,
                                        const WeakEntity<state::Desktop>& weak,
                                        std::shared_ptr<EditorView> view) {
  if (!desktop.dialog) return std::nullopt;
  const auto* permissions = std::get_if<state::dialog::ChannelPermissions>(&desktop.dialog->kind);
  if (permissions == nullptr || !permissions->editor) return std::nullopt;
  const state::AclEditor& editor = *permissions->editor;
  const std::uint64_t g = editor.generation;
  // The record for this generation has to be fetched and its fields prepared before they are
  // synchronised, and all of that must precede drawing, since the sections below read the record.
  // A change found in the input states asks for another frame.
  EditorView& record = view_for(*view, g);
  prepare_fields(record, g, app, weak);
  if (sync_input_states(editor, record)) window.refresh();
  sync_fields(editor, record, app);

  Div body = div(ElementId::key("acl-editor-{}", g))
                 .flex()
                 .flex_col()
                 .gap(rem(1))
                 .padding_x(rem(1.5f))
                 .padding_bottom(rem(1.5f))
                 .min_w(px(0));
  // Replaces the rest of the body, so nothing can be edited or saved behind the open question.
  if (leave_question_open(editor, app)) {
    return AnyElement(std::move(body).child(render_leave_prompt(editor, window, weak)));
  }
  body = std::move(body).child(
      div("acl-frame-buttons")
          .flex()
          .flex_row()
          .gap(rem(0.5f))
          .child(button(fmt::format("acl-reload-{}", g), reload_label(editor), window, weak,
                        [g](state::Desktop& d, Window&, Cx& cx) { reload(d, g, cx); }))
          .child(button(
              fmt::format("acl-save-{}", g), "Save permissions", window, weak,
              [g](state::Desktop& d, Window&, Cx& cx) { save(d, g, cx); }, true)));
  Div status_row = div("acl-status-row")
                       .flex()
                       .flex_row()
                       .gap(rem(0.75f))
                       .child(div("acl-status")
                                  .text_color(editor.model.status_is_error ? kStatusError : kStatus)
                                  .child(editor.model.status));
  // Text typed into a rule's target but not yet applied is not part of the draft, so it is asked
  // for separately; otherwise the user could leave without a hint that it would be lost.
  const bool dirty = editor.changed || has_unapplied_target_edit(editor);
  if (dirty)
    status_row =
        std::move(status_row).child(div("acl-dirty").text_color(kDirty).child("Unsaved changes"));
  body = std::move(body).child(std::move(status_row));
  // Index of the server the dialog was opened for, or nothing if that origin no longer holds. It
  // is used to index the server list below, so this check has to come first.
  const auto row = state::origin_is_current(desktop, desktop.dialog->origin);
  if (!editor.model.draft || !row) return AnyElement(std::move(body));
  if (editor.changed) {
    const parents::CheckState& check = parents::check_state(g);
    // What the parents' rules decide can cancel a change here, so nothing is told without them.
    const std::vector<std::string> effects =
        check.parents_complete
            ? effect_summary(*editor.model.draft, editor.model.channel_id,
                             desktop.client.servers[*row], &check.parents, &check.results)
            : std::vector<std::string>();
    for (std::size_t i = 0; i < effects.size(); ++i) {
      body = std::move(body).child(
          dialogs::owned_text(ElementId::key("acl-effect-{}", i), effects[i]));
    }
    if (check.subchannels) {
      // Only the first kMaxSubchannels are examined, so progress is measured against that cap and
      // not the full count. Comparing with the full count would leave "Checking subchannels…" up
      // for good in a channel with more. An error also ends the waiting text.
      const std::size_t due = std::min(check.subchannels->size(), parents::kMaxSubchannels);
      if (check.results.size() < due && !check.error) {
        body = std::move(body).child(
            dialogs::muted_text("acl-effect-reading", "Checking subchannels…"));
      } else if (check.subchannels->size() > parents::kMaxSubchannels) {
        body = std::move(body).child(dialogs::detail_text(
            "acl-effect-more",
            fmt::format("Checked the first {} subchannels", parents::kMaxSubchannels)));
      }
    }
  }

  const core::admin::AclDraft& draft = *editor.model.draft;
  const bool inherits = draft.inherit_acls;
  body = std::move(body).child(dialogs::help_wrapper(
      ElementId::key("acl-inherit-help-{}", g),
      "Rules of the parent channel apply here too. Without it, only this channel's rules count.",
      button(fmt::format("acl-inherit-{}", g),
             fmt::format("{} Inherit parent permissions", inherits ? "✓" : "○"), window, weak,
             [g, inherits](state::Desktop& d, Window&, Cx& cx) {
               // Hands over the state as it was drawn, so the action knows which setting the user
               // saw when clicking.
               inherit_switch(d, g, inherits, cx);
             })));
  const client::client::ServerEntry& server = desktop.client.servers[*row];
  // Indexed once for the whole body: its lists can name thousands of accounts.
  const AccountNames names(server);
  // The same test access_table makes on the same draft, so both agree within a frame. It decides
  // whether the channel type is offered and whether the rule list may be collapsed.
  const bool tabular = core::admin::collect_rules(draft).has_value();
  body = std::move(body).child(password_section(editor, record, window, weak));
  if (tabular) body = std::move(body).child(channel_type_section(editor, server, window, weak));
  body = std::move(body).child(access_table(editor, server, names, view, window, app, weak));
  body = std::move(body).child(rules_section(desktop, names, editor, tabular, view, window, weak));
  body = std::move(body).child(render_groups_panel(names, editor, record, window, weak));
  body =
      std::move(body).child(check_access_section(server, names, editor, view, window, app, weak));
  // Placed last and added to the body without replacing anything: the sections stay readable while
  // a request is under way.
  if (state::pending_query(editor)) {
    body = std::move(body).child(dialogs::muted_text(
        "acl-waiting", "Editing is paused while the server request is pending."));
  }
  return AnyElement(std::move(body));
}

}  // namespace marvek::acl_editor
