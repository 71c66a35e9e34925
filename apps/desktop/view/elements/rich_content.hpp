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
#include "state/desktop.hpp"
#include "ui/app.hpp"
#include "ui/element.hpp"

namespace marvek::desktop::math {

struct FormulaKey {
  std::string latex;
  bool display = false;
  std::uint32_t quarter_points = 0;  // the size in quarter points
  friend bool operator==(const FormulaKey&, const FormulaKey&) = default;
};
struct FormulaKeyHash {
  std::size_t operator()(const FormulaKey& key) const;
};
// A formula as rendered, or none while its request is pending.
using Formula = std::optional<std::shared_ptr<const ui::Image>>;

// The application's formula cache, kept as a global of the UI application.
struct Cache {
  bool present = false;
  std::optional<client::native::ClientHandle> client;
  std::unordered_map<FormulaKey, Formula, FormulaKeyHash> formulas;
  ui::WeakEntity<state::Desktop> desktop;
  std::uint64_t requests = 0;
  std::uint64_t generation = 0;
  float scale = 1.0f;
  bool render_math = true;  // formulas are rendered only while set
};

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
