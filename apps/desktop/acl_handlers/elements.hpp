#pragma once

// The permissions editor's elements that carry its handlers: rule rows, access-table cells with
// their help marks, the permission help marks of the rule panel and the access table's column
// headings. Each element captures plain values (the editor generation, a row id, an index) and
// the Desktop weakly; the editor's layout places them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acl_handlers/cells.hpp"
#include "state/desktop.hpp"
#include "ui/ui.hpp"
#include "view/acl_editor/access_cells.hpp"

namespace marvek::acl_editor {

// Rule rows are of one height, so the list can bring a row into view.
inline constexpr float kRuleRowHeight = 32;

// The access table's columns.
struct AccessKindColumn {
  std::string_view title;
  std::uint32_t mask = 0;
  std::string_view description;
};
inline constexpr std::array<AccessKindColumn, kAccessKinds> kAccessKindColumns = {{
    {"See & join", 0x806, "See the channel, enter it and listen to it."},
    {"Speak", 0x108, "Talk and whisper in the channel."},
    {"Chat", 0x200, "Write messages in the channel."},
    {"Moderate", 0x30, "Mute, deafen and move people in the channel."},
    {"Manage channel", 0x4c1, "Change the channel and its permissions, add and link channels."},
}};

inline constexpr std::string_view kRightClickHint = " Right-click to show where it is set.";

// Row `index` of the rule list "acl-rule-list-{generation}", or none while the editor of that
// generation is not on screen with its server, a loaded draft and such a rule. A list's rows
// share `names`, the editor's server's accounts.
std::optional<ui::AnyElement> rule_row(const state::Desktop& desktop, std::uint64_t generation,
                                       std::size_t index, ui::Window& window,
                                       const ui::WeakEntity<state::Desktop>& weak,
                                       const AccountNames& names);

// What the access table's row builder knows of one cell.
struct CellView {
  AccessCell cell;
  std::size_t row = 0;      // the row's position in the table
  std::string text;         // "Yes", "Partly" or "No"
  std::string label;        // for assistive technology; the text when empty
  std::string explanation;  // the help text, the right-click hint included where it applies
  LocalSetting local = LocalSetting::NotSetHere;  // the colours: what the row itself sets
  std::vector<PermissionPlace> places;
};
// "acl-cell-{generation}-{row}-{column}": a three-way button over access_cell_clicked (with the
// Alt key of its event), a right-button press opening the places where its value is set, and
// the help mark "acl-cell-help-…" with the explanation as tooltip; coloured by what the row sets.
// `editor_view` is the record the editor's view keeps beside the Desktop.
ui::AnyElement access_cell(std::uint64_t generation, const CellView& view,
                           std::shared_ptr<EditorView> editor_view, ui::Window& window,
                           const ui::WeakEntity<state::Desktop>& weak);

// "acl-help-{generation}-{rule row}-{bit}": the description of one permission bit.
ui::AnyElement permission_help_mark(std::uint64_t generation, std::uint64_t rule_row,
                                    std::uint32_t bit);
// "acl-column-{generation}-{column}": the column's title, its description as tooltip.
ui::AnyElement column_heading(std::uint64_t generation, std::size_t column);

}  // namespace marvek::acl_editor
