#include "acl_handlers/picker.hpp"

namespace marvek::acl_editor {

bool picker_event(EditorPicker& picker, PickerEvent event) {
  if (picker.borrows > 0) return false;
  ++picker.borrows;
  switch (event) {
    case PickerEvent::TextChanged:
    case PickerEvent::Focused:
      picker.open = true;
      picker.filtering = event == PickerEvent::TextChanged;
      picker.cursor = 0;
      picker.scroll_to_top = true;
      if (event == PickerEvent::Focused) picker.caret = picker.query.size();
      break;
    case PickerEvent::Blurred:
      picker.open = false;
      break;
    case PickerEvent::Enter:
      if (picker.cursor < picker.options.size()) {
        const desktop::handlers::PickerOption picked = picker.options[picker.cursor];
        picker.open = false;
        picker.filtering = false;
        picker.query = picked.label;
        picker.caret = picker.query.size();
        if (picker.on_pick) picker.on_pick(picked);
      }
      break;
  }
  --picker.borrows;
  return true;
}

}  // namespace marvek::acl_editor
