#pragma once

// A message body as elements, one per part of its rendered document. What all parts of a frame
// share is prepared once: the application's formula cache, the code font resolved against the
// installed families, and the size derived from the message text size.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "client/native/handle.hpp"
#include "ipc/records/content.hpp"
#include "math/formulas.hpp"
#include "state/desktop.hpp"
#include "ui/app.hpp"
#include "ui/element.hpp"

namespace marvek::desktop::math {

// The cache, made on first use; later calls only bring its render-math flag up to date.
Cache& ensure_cache(ui::App& app, const state::Desktop& desktop,
                    const ui::WeakEntity<state::Desktop>& handle);

}  // namespace marvek::desktop::math

namespace marvek::desktop::view {

// The installed family for a configured code font: the generic aliases as they are, else the
// installed name equal to it (byte for byte, then ignoring ASCII case), else "monospace".
// `installed` is asked only when the name differs from the one resolved last on this thread.
std::string resolve_code_font(std::string_view requested,
                              const std::function<std::vector<std::string>()>& installed);

// The code font the settings named when a rich content element was built last on this thread
// ("monospace" before), and the family resolved for `requested` when it is the name resolved
// last (none otherwise: the name is then used as it is).
std::string_view configured_code_font();
std::optional<std::string_view> resolved_code_font_of(std::string_view requested);

// The message text size times the golden ratio, rounded half away from zero.
float derived_text_size(float text_size);

// What each part's builder gets besides the part.
struct RichContentContext {
  const state::Desktop& desktop;
  ui::App& app;
  std::string_view code_font;
  float derived_size = 0;
  std::size_t last_part = 0;  // 0 when there are none
};

using PartBuilder = std::function<ui::AnyElement(const RichContentContext&, std::size_t index,
                                                 const ipc::records::Block& part)>;

// A plain element for one part: text, code in the code font, a formula's source, an image's
// place. The conversation view brings its own builder.
ui::AnyElement document_part_element(const RichContentContext& context, std::size_t index,
                                     const ipc::records::Block& part);

// Appends exactly one element per part to `out`, in order. `held` is released at the end.
void rich_content_element(std::vector<ui::AnyElement>& out, const state::Desktop& desktop,
                          const ui::WeakEntity<state::Desktop>& handle,
                          std::span<const ipc::records::Block> parts, ui::App& app,
                          const PartBuilder& build = document_part_element,
                          std::shared_ptr<const void> held = nullptr);

}  // namespace marvek::desktop::view
