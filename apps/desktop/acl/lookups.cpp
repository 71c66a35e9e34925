/*
 * Lets at most one account lookup of the open permissions editor run at a time. A request is sent
 * at once or parked in a single waiting place; the answer to the running lookup, or the end of the
 * parent check's query, releases the parked one. What runs on the connection is tracked apart from
 * what the editor still waits for, so an answer that the editor has given up on still frees the
 * queue.
 */
#include "acl/lookups.hpp"

#include <string>
#include <utility>

#include "acl/editor_cell.hpp"
#include "acl/parents.hpp"
#include "acl/send.hpp"
#include "acl/tasks.hpp"

namespace marvek::acl_editor {

namespace {

// What a failed send leaves: no lookup waiting, an older one included, and its error shown.
void give_up(state::AclEditor& editor, std::string error) {
  end_pending_lookup(editor);
  editor.model.status = std::move(error);
  editor.model.status_is_error = true;
}

void send_now(state::Desktop& desktop, std::uint64_t generation,
              session::connection::command::LookupAccount lookup) {
  // Read before the move below, which leaves `lookup` unfit to give its number.
  const std::uint64_t number = lookup.query;
  auto sent = send_query(desktop, generation, std::move(lookup));
  state::AclEditor* editor = editor_for(desktop, generation);
  if (editor == nullptr) return;
  if (sent) {
    lookup_queue(generation).running = number;
  } else if (editor->pending_lookup == number) {
    // give_up clears whatever lookup is pending, so it runs only while this one still is.
    give_up(*editor, std::move(sent.error()));
  }
}

}  // namespace

void end_pending_lookup(state::AclEditor& editor) {
  editor.pending_lookup.reset();
  editor.pending_lookup_text.clear();
  editor.ui.lookup_slot.reset();
  editor.lookup_timeout = {};
}

LookupQueue& lookup_queue(std::uint64_t generation) {
  // Asking with another generation resets this one object, so references taken earlier see the
  // reset too.
  static LookupQueue queue;
  return editor_cell(queue, generation);
}

void request_lookup(state::Desktop& desktop, std::uint64_t generation,
                    session::connection::command::LookupAccount lookup) {
  LookupQueue& queue = lookup_queue(generation);
  // A newer request replaces one still waiting: only the newest answer would be used.
  queue.waiting.reset();
  if (queue.running || parents::check_state(generation).pending) {
    // With lookup 5 running, requests 6 and 7 leave only 7 here.
    queue.waiting = std::move(lookup);
    return;
  }
  send_now(desktop, generation, std::move(lookup));
}

void send_waiting_lookup(state::Desktop& desktop, std::uint64_t generation) {
  LookupQueue& queue = lookup_queue(generation);
  if (!queue.waiting || queue.running || parents::check_state(generation).pending) return;
  session::connection::command::LookupAccount lookup = std::move(*queue.waiting);
  // Moving out of an optional leaves it engaged, so it needs this reset. Coming before the editor
  // check, it also drops a stale lookup.
  queue.waiting.reset();
  const state::AclEditor* editor = editor_for(desktop, generation);
  // Edited, reselected or timed out meanwhile: nobody waits for it any more.
  if (editor == nullptr || editor->pending_lookup != lookup.query) return;
  send_now(desktop, generation, std::move(lookup));
}

void lookup_answered(state::Desktop& desktop, std::uint64_t generation, std::uint64_t number) {
  LookupQueue& queue = lookup_queue(generation);
  // An empty `running` differs from every number, so a repeated answer stops here.
  if (queue.running != number) return;
  // Must come first: send_waiting_lookup returns while `running` is set.
  queue.running.reset();
  send_waiting_lookup(desktop, generation);
}

bool lookup_running(std::uint64_t generation) {
  return lookup_queue(generation).running.has_value();
}

}  // namespace marvek::acl_editor
