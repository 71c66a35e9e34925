#pragma once

#include <cstdint>

namespace marvek::acl_editor {

// State kept beside the open permissions editor on the UI thread (one editor is open at a time):
// the cell starts afresh whenever another editor's generation asks for it.
template <class State>
State& editor_cell(State& cell, std::uint64_t generation) {
  if (cell.editor != generation) {
    cell = State();
    cell.editor = generation;
  }
  return cell;
}

}  // namespace marvek::acl_editor
