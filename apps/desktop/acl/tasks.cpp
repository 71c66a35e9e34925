/*
 * Runs the editor's delayed work: time-outs for ACL queries and account lookups, and the fading of
 * a highlight. The arm and start functions spawn a coroutine and keep its task in the editor;
 * after sleeping, the coroutine enters the Desktop through app.update and calls a plain step
 * function. That step finds the editor again by generation, because it may have been closed,
 * detached or replaced meanwhile. Query and lookup numbers keep an old time-out from ending a
 * newer request.
 */
#include "acl/tasks.hpp"

#include <utility>

namespace marvek::acl_editor {

// The pointer aims into the open dialog, so look it up again after anything that may close or
// replace that dialog, and after every sleep.
state::AclEditor* editor_for(state::Desktop& desktop, std::uint64_t generation) {
  if (!desktop.dialog) return nullptr;
  auto* permissions = std::get_if<state::dialog::ChannelPermissions>(&desktop.dialog->kind);
  if (permissions == nullptr || !permissions->editor) return nullptr;
  state::AclEditor& editor = *permissions->editor;
  if (editor.generation != generation || editor.detached) return nullptr;
  if (!state::origin_is_current(desktop, desktop.dialog->origin)) return nullptr;
  return &editor;
}

void expire_acl_query(state::Desktop& desktop, std::uint64_t generation, std::uint64_t query,
                      ui::Context<state::Desktop>& cx) {
  if (state::AclEditor* editor = editor_for(desktop, generation);
      editor != nullptr && state::pending_query(*editor) == query) {
    // Reached only if this query is still the pending one; after an answer or a newer query the
    // time-out leaves the model alone.
    core::admin::abandon_pending_load(editor->model, query);
    editor->busy = false;  // the inputs are usable again
    editor->saving = false;
  }
  cx.notify();
}

void expire_account_lookup(state::Desktop& desktop, std::uint64_t generation, std::uint64_t lookup,
                           ui::Context<state::Desktop>& cx) {
  if (state::AclEditor* editor = editor_for(desktop, generation);
      editor != nullptr && editor->pending_lookup == lookup) {
    // Only the editor stops waiting. The lookup may still run on the connection, and the
    // subchannel check tests for that separately.
    editor->pending_lookup.reset();
    editor->pending_lookup_text.clear();
    editor->model.status = std::string(kLookupTimedOut);
    editor->model.status_is_error = true;
  }
  cx.notify();
}

// One round of the fade. The clock starts at the first paint, not at the request, so a row that is
// drawn late still gets its full fade.
Fade highlight_fade_step(state::Desktop& desktop, std::uint64_t generation, ui::Instant started,
                         ui::Context<state::Desktop>& cx) {
  state::AclEditor* editor = editor_for(desktop, generation);
  if (editor == nullptr || !editor->highlight) return Fade::Stop;
  const ui::Instant now = cx.now();
  if (!editor->highlight_painted) {
    // Bounds the wait for a first paint, so that a highlight which is never drawn does not keep
    // the task running.
    if (now - started < kHighlightPaintWait) return Fade::Continue;
    editor->highlight.reset();  // never drawn: nothing on screen changes
    return Fade::Stop;
  }
  // A first paint later than now counts as no time elapsed.
  const auto elapsed = now > *editor->highlight_painted ? now - *editor->highlight_painted
                                                        : ui::Instant::duration::zero();
  if (elapsed >= kHighlightFade) {
    editor->highlight.reset();
    editor->highlight_painted.reset();
    cx.notify();
    return Fade::Stop;
  }
  // At zero elapsed time the fade has not moved, so no redraw is requested.
  if (elapsed > ui::Instant::duration::zero()) cx.notify();
  return Fade::Continue;
}

// The parameters are taken by value because the coroutine frame must own them across the sleep,
// long after the caller has returned. The weak handle does not keep the Desktop alive.
ui::Task<void> query_timeout_task(ui::WeakEntity<state::Desktop> desktop, ui::AsyncApp app,
                                  std::uint64_t generation, std::uint64_t query) {
  co_await ui::sleep_for(kReplyTimeout);
  (void)app.update(desktop, [&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
    expire_acl_query(d, generation, query, cx);
  });
}

ui::Task<void> lookup_timeout_task(ui::WeakEntity<state::Desktop> desktop, ui::AsyncApp app,
                                   std::uint64_t generation, std::uint64_t lookup) {
  co_await ui::sleep_for(kReplyTimeout);
  (void)app.update(desktop, [&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
    expire_account_lookup(d, generation, lookup, cx);
  });
}

ui::Task<void> highlight_task(ui::WeakEntity<state::Desktop> desktop, ui::AsyncApp app,
                              std::uint64_t generation, ui::Instant started) {
  for (;;) {
    co_await ui::sleep_for(kHighlightRound);
    const auto fade = app.update(desktop, [&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
      return highlight_fade_step(d, generation, started, cx);
    });
    // An update that yields no result ends the loop just as Stop does.
    if (!fade || *fade == Fade::Stop) co_return;
  }
}

namespace {

// Takes whichever editor is current; the callers then pass its generation to the task, tying the
// task to that editor.
state::AclEditor* open_editor(state::Desktop& desktop) {
  const auto current = state::current_editor(desktop);
  if (!current || current->editor->detached) return nullptr;
  return current->editor;
}

}  // namespace

void arm_query_timeout(state::Desktop& desktop, std::uint64_t query,
                       ui::Context<state::Desktop>& cx) {
  state::AclEditor* editor = open_editor(desktop);
  if (editor == nullptr) return;
  editor->query_timeout = ui::spawn(
      cx.app().executor(),
      query_timeout_task(cx.weak_entity(), ui::AsyncApp(cx.app()), editor->generation, query));
}

void arm_lookup_timeout(state::Desktop& desktop, std::uint64_t lookup, std::string account_text,
                        ui::Context<state::Desktop>& cx) {
  state::AclEditor* editor = open_editor(desktop);
  if (editor == nullptr) return;
  // A newer lookup supersedes the older one: its time-out finds another number and does nothing.
  editor->pending_lookup = lookup;
  editor->pending_lookup_text = std::move(account_text);
  editor->lookup_timeout = ui::spawn(
      cx.app().executor(),
      lookup_timeout_task(cx.weak_entity(), ui::AsyncApp(cx.app()), editor->generation, lookup));
}

void start_highlight(state::Desktop& desktop, state::AccessHighlight highlight,
                     ui::Context<state::Desktop>& cx) {
  state::AclEditor* editor = open_editor(desktop);
  if (editor == nullptr) return;
  editor->highlight = std::move(highlight);
  // Clears the previous highlight's paint time; otherwise the new one would start partly faded or
  // already expired.
  editor->highlight_painted.reset();
  // The current time passed here starts the wait for the first paint.
  editor->highlight_task = ui::spawn(
      cx.app().executor(),
      highlight_task(cx.weak_entity(), ui::AsyncApp(cx.app()), editor->generation, cx.now()));
}

}  // namespace marvek::acl_editor
