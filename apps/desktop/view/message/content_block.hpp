#pragma once

// One block of a message document as elements: text roles, rules, code with its copy button,
// images, formulas and breaks. The blocks of one message share a context; text and code
// blocks hand back their layout entries for the selection's and links' hit-testing.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "state/desktop.hpp"
#include "ui/ui.hpp"
#include "view/message/message_text.hpp"
#include "view/message/prepared.hpp"

namespace marvek::desktop::view {

using LinkHandler = std::function<void(const TextLink&, ui::Window&, ui::App&)>;

struct BlockRenderContext {
  std::size_t last_index = 0;  // block count - 1, 0 for an empty document
  float line_height = 0;       // text size x 1.618034, rounded
  const DocumentSelection* selection = nullptr;
  const HoveredLink* hovered_link = nullptr;
  std::shared_ptr<const LinkHandler> link_handler;
  std::vector<TextLayoutEntry>* registry = nullptr;
  ui::App* app = nullptr;
  const state::Desktop* desktop = nullptr;
  ui::WeakEntity<state::Desktop> handle;
  std::string code_font;
  // With a window, the copy buttons keep focus handles under the message's id, so that the
  // keyboard reaches them.
  ui::Window* window = nullptr;
  std::uint64_t message_id = 0;
};

// The part of the selection that falls in a block whose text has `length` bytes.
std::optional<ByteRange> block_selection_portion(const DocumentSelection* selection,
                                                 std::uint64_t block, std::uint64_t length);

// The height a break block takes: its count (less one between other blocks), at most 4096
// lines of `line_height`.
float break_height(std::uint32_t count, std::size_t index, std::size_t last_index,
                   float line_height);

// 22 px at depth 1, 19 at depth 2, 17 below.
float heading_size(std::uint8_t depth);

ui::AnyElement render_content_block(BlockRenderContext& context, std::size_t index,
                                    const PreparedBlock& block);

// The rich content of one message: one element per block into `out`, the text blocks' layout
// entries into `registry`. Makes the formula cache and resolves the code font first.
void rich_content_element(std::vector<ui::AnyElement>& out, std::vector<TextLayoutEntry>& registry,
                          const state::Desktop& desktop,
                          const ui::WeakEntity<state::Desktop>& handle,
                          const PreparedDocument& document, const DocumentSelection* selection,
                          const HoveredLink* hovered_link, ui::App& app,
                          std::shared_ptr<const LinkHandler> link_handler = nullptr,
                          ui::Window* window = nullptr, std::uint64_t message_id = 0);

// Opens the viewer on a picture: any open menu closes first.
void open_image_viewer(state::Desktop& desktop, std::shared_ptr<const ui::Image> image,
                       std::uint32_t width, std::uint32_t height, SharedText source);
// Opens the image's context menu at the pointer for the selected server's row (0 without one).
void open_image_menu(state::Desktop& desktop, std::shared_ptr<const ui::Image> image,
                     ui::Point position);

}  // namespace marvek::desktop::view
