#pragma once

// The root view of a window: the application's view, and above it ordered overlay layers for
// dialogs, menus, popovers, tooltips and the drag preview. Each overlay has a key (showing a
// key again replaces it); within a layer later ones draw above earlier ones. A dialog covers
// the window with a backdrop that keeps the pointer from what lies beneath; the other layers
// take the pointer only where their elements are. The window's own tooltip and drag preview
// are drawn above all of these.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/app.hpp"
#include "ui/color.hpp"
#include "ui/element.hpp"
#include "ui/window.hpp"

namespace marvek::ui::kit {

enum class Layer : std::uint8_t { Dialog, Menu, Popover, Tooltip, DragPreview };

// Builds an overlay's element each frame.
using OverlayBuilder = std::function<AnyElement(Window&, App&)>;

class Root {
 public:
  explicit Root(AnyView content) : content_(std::move(content)) {}

  const AnyView& content() const { return content_; }
  void set_content(AnyView content, Context<Root>& cx);

  // Shows `build` on `layer` under `key`, at `at` (window coordinates) or over the whole
  // window.
  void show(Layer layer, std::string key, OverlayBuilder build, Context<Root>& cx,
            std::optional<Point> at = std::nullopt);
  // Whether an overlay of that key was showing.
  bool hide(std::string_view key, Context<Root>& cx);
  void hide_layer(Layer layer, Context<Root>& cx);
  // The keys showing on a layer, bottom first.
  std::vector<std::string> keys(Layer layer) const;
  bool has_dialog() const;

  AnyElement render(Window& window, Context<Root>& cx);

 private:
  struct Overlay {
    Layer layer;
    std::string key;
    OverlayBuilder build;
    std::optional<Point> at;
    std::uint64_t order;
  };
  AnyView content_;
  std::vector<Overlay> overlays_;
  std::uint64_t next_order_ = 0;
};

// The backdrop a dialog draws over the window.
Hsla dialog_backdrop();

}  // namespace marvek::ui::kit
