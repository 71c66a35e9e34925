/*
 * Applies the choices made in the editor's pickers: an access type goes into the draft, a subject
 * into the view's list or into its access check. Handlers look the editor up by generation and
 * change nothing if it is gone. The first two also hold their change back while a query is
 * pending; the access check does not.
 */
#include "acl_handlers/choices.hpp"

#include <algorithm>
#include <charconv>
#include <string>

namespace marvek::acl_editor {

namespace access = core::access;

// "person:12" and "person:+12" both give account 12; "person:", "person:1a" and
// "person:4294967296", one above the 32-bit range, give nothing. A group name is taken as it is,
// even when empty.
std::optional<access::AclSubject> parse_subject_key(std::string_view key) {
  if (key == "all") return access::AclSubject{access::Everyone{}};
  if (key.starts_with("group:")) {
    key.remove_prefix(6);
    return access::AclSubject{access::Group{std::string(key)}};
  }
  if (!key.starts_with("person:")) return std::nullopt;
  key.remove_prefix(7);
  // Removed by hand because from_chars accepts no plus sign; a second sign fails the digit check.
  if (!key.empty() && key.front() == '+') key.remove_prefix(1);
  if (key.empty() ||
      !std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint32_t id = 0;
  const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), id);
  if (ec != std::errc() || end != key.data() + key.size()) return std::nullopt;
  return access::AclSubject{access::Person{id}};
}

void on_access_type_chosen(state::Desktop& desktop, std::uint64_t generation, std::uint8_t mode,
                           ui::Context<state::Desktop>& cx) {
  state::AclEditor* editor = current(desktop, generation);
  if (editor == nullptr) return;
  const std::string password = editor->ui.password_input;
  editor = current(desktop, generation);
  if (editor == nullptr || state::pending_query(*editor)) return;
  constexpr std::uint8_t kLastMode = static_cast<std::uint8_t>(core::admin::AccessMode::Private);
  // The range check comes before the cast, so a byte beyond the last mode never becomes an
  // AccessMode.
  if (!editor->model.expected && editor->model.draft && mode <= kLastMode) {
    auto set = core::admin::set_access_mode(*editor->model.draft,
                                            static_cast<core::admin::AccessMode>(mode), password);
    if (!set) {
      editor->model.status = set.error().message();
      editor->model.status_is_error = true;
    } else if (editor->model.status_is_error) {
      // The refusal it answers ("Type a password first.") would stand beside the new type.
      editor->model.status.clear();
      editor->model.status_is_error = false;
    }
    // Reached after a refusal as well, so the selection is dropped either way.
    editor->selected_rule.reset();
  }
  after_draft_change(desktop, *editor);
  cx.notify();
}

void on_subject_added(state::Desktop& desktop, EditorView& view, std::uint64_t generation,
                      std::string_view key, ui::Context<state::Desktop>& cx) {
  if (state::AclEditor* editor = current(desktop, generation);
      editor != nullptr && !state::pending_query(*editor)) {
    if (auto subject = parse_subject_key(key)) {
      auto& subjects = view_for(view, generation).subjects;
      // A subject already listed is not added twice, though the steps after it still run.
      if (std::find(subjects.begin(), subjects.end(), *subject) == subjects.end()) {
        subjects.push_back(std::move(*subject));
      }
    }
    after_draft_change(desktop, *editor);
  }
  // Looked up again after the draft change. The input is cleared even if the key was unreadable or
  // a query was pending.
  if (current(desktop, generation) != nullptr) view_for(view, generation).add_subject_input.clear();
  cx.notify();
}

void on_check_subject_chosen(state::Desktop& desktop, EditorView& view, std::uint64_t generation,
                             std::string_view key, ui::Context<state::Desktop>& cx) {
  if (current(desktop, generation) != nullptr) {
    EditorView& mine = view_for(view, generation);
    // An unreadable key clears the earlier subject instead of keeping it.
    mine.check_subject = parse_subject_key(key);
    mine.check_access_changed = true;
  }
  cx.notify();
}

}  // namespace marvek::acl_editor
