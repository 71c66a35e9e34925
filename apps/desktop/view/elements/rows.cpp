/*
 * Gives timeline rows their element ids, records where anchored rows are laid out, and computes
 * how far a moved row still is from its place. anchor_element wraps a row in an AnchorElement,
 * which appends the row's layout node to the shared registry when layout is requested and
 * otherwise passes calls to the child. Entries accumulate, so the registry must be cleared before
 * the next frame's layout.
 */
#include "view/elements/rows.hpp"

#include <chrono>
#include <cmath>
#include <utility>

#include "ui/div.hpp"
#include "ui/window.hpp"

namespace marvek::desktop::view {
namespace {

class AnchorElement final : public ui::Element {
 public:
  AnchorElement(std::shared_ptr<AnchorRegistry> registry, const AnchorKey& key, ui::Element* child)
      : registry_(std::move(registry)), key_(key), child_(child) {}
  ui::LayoutId request_layout(ui::Window& window, ui::App& app) override {
    // The wrapper adopts the child's node instead of creating one, so it adds no box and the
    // recorded bounds are the row's own.
    layout_id = child_->request_layout(window, app);
    registry_->append(key_, layout_id);
    return layout_id;
  }
  void prepaint(ui::Window& window, ui::App& app) override { child_->prepaint(window, app); }
  void paint(ui::Window& window, ui::App& app) override { child_->paint(window, app); }
  ui::Element* first_child() const override { return child_; }

 private:
  std::shared_ptr<AnchorRegistry> registry_;
  AnchorKey key_;
  ui::Element* child_;
};

}  // namespace

ui::ElementId timeline_entry_id(TimelineEntryKind kind, std::uint64_t index) {
  switch (kind) {
    case TimelineEntryKind::Intro:
      return ui::ElementId("entry-intro");
    case TimelineEntryKind::Message:
      return ui::ElementId("entry-message", index);
    case TimelineEntryKind::Activity:
      return ui::ElementId("entry-activity", index);
    case TimelineEntryKind::Run:
      break;
  }
  return ui::ElementId("entry-run", index);
}

ui::AnyElement timeline_entry_element(TimelineEntryKind kind, std::uint64_t index,
                                      ui::AnyElement child) {
  return ui::div(timeline_entry_id(kind, index)).child(child);
}

void AnchorRegistry::append(const AnchorKey& key, ui::LayoutId node) {
  entries_.push_back({key, node});
}

ui::AnyElement anchor_element(std::shared_ptr<AnchorRegistry> registry, const AnchorKey& key,
                              ui::AnyElement child) {
  // An empty child comes back unwrapped, so the registry gets no entry for it.
  if (!child) return child;
  child.get()->attached = true;
  return ui::AnyElement(
      ui::current_arena().make<AnchorElement>(std::move(registry), key, child.get()));
}

float row_slide_offset(const RowSlides& slides, std::uint32_t kind, std::uint32_t a,
                       std::uint32_t b, ui::Instant now) {
  const auto it = slides.find(RowSlideKey{kind, a, b});
  if (it == slides.end()) return 0;
  // A start in the future (a clock anomaly) counts as just begun.
  const double elapsed =
      now < it->second.start ? 0.0 : std::chrono::duration<double>(now - it->second.start).count();
  const double t = elapsed / kRowSlideSeconds;
  if (t >= 1) return 0;
  // Halfway, at t = 0.5, the factor is 5 * exp(-4), about 0.092, so 40 px has shrunk to 3.7 px.
  // Just before t = 1 it is about 0.003, so the cut to 0 above skips only 0.12 px.
  return static_cast<float>(it->second.offset * (1 + 8 * t) * std::exp(-8 * t));
}

}  // namespace marvek::desktop::view
