/*
 * Keeps one list of keyed overlays above a content view and turns both into an element tree on
 * each render. The mutators edit the list and call notify, and render then wraps the content and
 * adds one deferred holder per overlay. The list stays in the order of showing, while the drawing
 * order comes from a priority made of the layer and a running counter.
 */
#include "ui/kit/root/root_view.hpp"

#include <algorithm>

#include "ui/div.hpp"
#include "ui/elements.hpp"

namespace marvek::ui::kit {

namespace {

// Deferred draws run in priority order: a layer's overlays stay above the layers before it.
constexpr int kLayerSpan = 1 << 20;

}  // namespace

Hsla dialog_backdrop() { return rgba(0, 0, 0, 0.45f); }

void Root::set_content(AnyView content, Context<Root>& cx) {
  content_ = std::move(content);
  cx.notify();
}

void Root::show(Layer layer, std::string key, OverlayBuilder build, Context<Root>& cx,
                std::optional<Point> at) {
  // Keys are unique across all layers, so showing a key on another layer moves it there. The erase
  // must come first, because the next line moves `key` away.
  std::erase_if(overlays_, [&](const Overlay& o) { return o.key == key; });
  overlays_.push_back({layer, std::move(key), std::move(build), at, next_order_++});
  cx.notify();
}

bool Root::hide(std::string_view key, Context<Root>& cx) {
  const bool gone = std::erase_if(overlays_, [&](const Overlay& o) { return o.key == key; }) > 0;
  if (gone) cx.notify();
  return gone;
}

void Root::hide_layer(Layer layer, Context<Root>& cx) {
  if (std::erase_if(overlays_, [&](const Overlay& o) { return o.layer == layer; }) > 0) cx.notify();
}

std::vector<std::string> Root::keys(Layer layer) const {
  std::vector<std::string> out;
  for (const Overlay& o : overlays_) {
    if (o.layer == layer) out.push_back(o.key);
  }
  return out;
}

bool Root::has_dialog() const {
  return std::any_of(overlays_.begin(), overlays_.end(),
                     [](const Overlay& o) { return o.layer == Layer::Dialog; });
}

AnyElement Root::render(Window& window, Context<Root>& cx) {
  Div root = div("root-view")
                 .relative()
                 .size_full()
                 .child(div("root-content").size_full().child(content_ ? view(content_) : empty()));
  for (std::size_t i = 0; i < overlays_.size(); ++i) {
    const Overlay& o = overlays_[i];
    // An empty builder still gets a holder, since calling an empty std::function would throw.
    AnyElement inner = o.build ? o.build(window, cx.app()) : empty();
    Div holder = div(ElementId::key("overlay:{}", o.key)).absolute();
    // Tested before `at`, so a dialog is centred even when a point was given.
    if (o.layer == Layer::Dialog) {
      // The backdrop takes the pointer from the window beneath.
      holder = std::move(holder)
                   .inset(px(0))
                   .flex()
                   .items_center()
                   .justify_center()
                   .bg(dialog_backdrop())
                   .block_mouse()
                   .role(Role::Dialog);
    } else if (o.at) {
      holder = std::move(holder).left(px(o.at->x)).top(px(o.at->y));
    } else {
      holder = std::move(holder).inset(px(0));
    }
    // The remainder keeps the counter below one layer's span. A Menu (1) with order 5 gets 1048576
    // + 5 = 1048581, above the highest Dialog priority, 1048575.
    const int priority = static_cast<int>(o.layer) * kLayerSpan +
                         static_cast<int>(o.order % static_cast<std::uint64_t>(kLayerSpan));
    root = std::move(root).child(deferred(std::move(holder).child(inner)).priority(priority));
  }
  return AnyElement(std::move(root));
}

}  // namespace marvek::ui::kit
