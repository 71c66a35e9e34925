#pragma once

// The read-only body of a permissions dialog whose connection or channel is gone: the editor's
// status, and, when a draft was loaded, whether it holds unsaved changes, its inherit flag, its
// rules and groups as lists whose rows can be selected (the inspector of acl_handlers/), the
// selected rule's scope and masks and the selected group's flags and member lists. It sends
// nothing and offers no input.

#include <string>
#include <string_view>

#include "acl_handlers/editor_view.hpp"
#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::acl_editor {

namespace state = desktop::state;

// At most `limit` characters (code points) of `text`.
std::string first_characters(std::string_view text, std::size_t limit);

ui::AnyElement render_retained(const state::Desktop& desktop, const state::AclEditor& editor,
                               ui::Window& window, const ui::WeakEntity<state::Desktop>& weak);

}  // namespace marvek::acl_editor
