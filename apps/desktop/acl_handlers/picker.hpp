#pragma once

// The permissions editor's pickers (rule target, add subject, check access): what the events of
// a picker's query input do to it. Picking hands the option to the picker's callback, which runs
// the editor operation the picker belongs to.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "handlers/surfaces.hpp"

namespace marvek::acl_editor {

struct EditorPicker {
  std::vector<desktop::handlers::PickerOption> options;
  std::size_t cursor = 0;
  bool open = false;
  bool filtering = false;  // the query text changed since the input was focused
  std::string query;
  std::size_t caret = 0;
  bool scroll_to_top = false;  // the options list is to show its first option
  int borrows = 0;             // guards against an event re-entering the picker
  std::function<void(const desktop::handlers::PickerOption&)> on_pick;
};

enum class PickerEvent { TextChanged, Focused, Blurred, Enter };

// Applies one event of the query input; whether the picker took it (a re-entered event does
// nothing). The caller re-renders after every event.
bool picker_event(EditorPicker& picker, PickerEvent event);

}  // namespace marvek::acl_editor
