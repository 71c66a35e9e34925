/*
 * Two orders are kept apart here: the saved one in the client model and a live copy in the drag
 * record, which pointer moves rearrange until a drop commits it or an early end discards it. After
 * each rearrangement animate_reorder compares old and new positions and gives a displaced icon an
 * offset that decays over time. Drops and single steps both commit through apply_server_order,
 * which changes the model first, then saves, and puts the model back if the save fails.
 */
#include "rail/rail.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "client/order/order.hpp"
#include "state/saves.hpp"

namespace marvek::desktop::rail {

namespace {

float seconds_since(ui::Instant start, ui::Instant now) {
  return std::chrono::duration<float>(now - start).count();
}

// Moves the element at `from` to `to`, shifting the ones between.
template <class T>
void move_element(std::vector<T>& list, std::size_t from, std::size_t to) {
  // `to` is an index in the finished list, so the erase comes first: moving 0 to 2 in a, b, c, d
  // leaves b, c, d and then inserts a before d. Both indices must be below the list's size.
  T value = std::move(list[from]);
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(from));
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(to), std::move(value));
}

}  // namespace

float slide_displacement(const Slide& slide, ui::Instant now) {
  // Raising h to 0 keeps a slide whose start lies after `now` at its full offset.
  const float h = std::max(0.0f, seconds_since(slide.start, now) / kSlideSeconds);
  if (h >= 1.0f) return 0.0f;
  // The factor is 1 at the start and falls without overshooting: an offset of 64 px is about 5.9
  // px halfway through and about 0.2 px just before the cut to zero.
  return (8.0f * h + 1.0f) * slide.offset * std::exp(-8.0f * h);
}

void prune_slides(RailSlides& slides, ui::Instant now) {
  std::erase_if(slides, [&](const auto& entry) {
    return seconds_since(entry.second.start, now) >= kSlideSeconds;
  });
}

bool drag_server_over_rail(std::optional<RailDrag>& drag, RailSlides& slides,
                           const RailGeometry& rail, bool no_animation, ui::Point pointer,
                           ui::Instant now) {
  if (!drag) return false;
  // Set before the bounds check, so a pointer that has only moved outside the rail still makes
  // drop_server_on_rail commit.
  drag->moved = true;
  drag->pointer = pointer;
  const ui::Bounds& b = rail.bounds;
  if (!(pointer.x >= b.origin.x && pointer.x < b.origin.x + b.size.width &&
        pointer.y >= b.origin.y && pointer.y < b.origin.y + b.size.height)) {
    return false;
  }
  if (drag->order.empty()) return false;
  // The scroll offset is negative further down, so subtracting it adds the part scrolled out of
  // view. The lower limit of 0 matters because converting a negative row to an unsigned index
  // could be undefined.
  const float row = std::max(0.0f, (pointer.y - b.origin.y - rail.scroll_offset) / kRowHeight);
  const std::size_t target = std::min(static_cast<std::size_t>(row), drag->order.size() - 1);
  const auto at = std::ranges::find(drag->order, drag->server_id);
  if (at == drag->order.end()) return false;
  const auto from = static_cast<std::size_t>(at - drag->order.begin());
  if (from == target) return false;
  const std::vector<std::string> previous = drag->order;
  move_element(drag->order, from, target);
  if (from < drag->rows.size() && target < drag->rows.size())
    move_element(drag->rows, from, target);
  animate_reorder(*drag, slides, previous, no_animation, now);
  return true;
}

void animate_reorder(const RailDrag& drag, RailSlides& slides,
                     const std::vector<std::string>& previous, bool no_animation, ui::Instant now) {
  for (std::size_t n = 0; n < drag.order.size(); ++n) {
    const std::string& id = drag.order[n];
    const auto was = std::ranges::find(previous, id);
    if (was == previous.end()) continue;
    const auto p = static_cast<std::size_t>(was - previous.begin());
    // Positive when the icon moved up: going from row 1 to row 0 it starts 64 px below its new
    // slot, which is where it was drawn before.
    float sum = (static_cast<float>(p) - static_cast<float>(n)) * kRowHeight;
    // A slide still running continues from where the icon stands now.
    if (const auto running = slides.find(id); running != slides.end()) {
      sum += slide_displacement(running->second, now);
    }
    if (no_animation || std::fabs(sum) < 0.05f) {
      slides.erase(id);
    } else {
      slides.insert_or_assign(id, Slide{now, sum});
    }
  }
}

void end_server_drag(std::optional<RailDrag>& drag, RailSlides& slides,
                     const std::vector<std::string>& order, bool no_animation, ui::Instant now) {
  if (!drag) return;
  drag->last_frame.reset();
  // animate_reorder reads the new order from the record, so `order` is put there and the live
  // order becomes the previous one. The record can be reset only after that call.
  const std::vector<std::string> previous = std::exchange(drag->order, order);
  animate_reorder(*drag, slides, previous, no_animation, now);
  drag.reset();
}

void begin_server_drag(state::Desktop& desktop, std::string_view server_id, ui::Instant now) {
  RailDrag drag;
  drag.server_id = std::string(server_id);
  // Stays unchanged during the drag, so that keep_rail_drag can tell when the saved order was
  // changed by something else.
  drag.start_order = desktop.client.saved_order;
  drag.order = desktop.client.saved_order;
  for (const std::size_t index : desktop.client.order_index) drag.rows.push_back(index);
  drag.last_frame = now;
  desktop.rail_drag = std::move(drag);
}

void move_server_by(state::Desktop& desktop, std::string_view server_id, int step,
                    ui::Window& window, bool no_animation, ui::Instant now,
                    ui::Context<state::Desktop>& cx) {
  if (desktop.rail_drag) {
    end_server_drag(desktop.rail_drag, desktop.tile_bumps, desktop.client.saved_order, no_animation,
                    now);
    // Left running, the window's drag would still carry the icon and drop it on the rail.
    window.cancel_drag();
    cx.notify();
  }
  const auto& order = desktop.client.saved_order;
  const auto at = std::ranges::find(order, server_id);
  if (at == order.end()) return;
  const auto from = static_cast<std::ptrdiff_t>(at - order.begin());
  const std::ptrdiff_t last = static_cast<std::ptrdiff_t>(order.size()) - 1;
  // The server was found, so the list is not empty and `last` is at least 0, as clamp requires. A
  // step past either end yields `from` and nothing is committed.
  const std::ptrdiff_t target = std::clamp<std::ptrdiff_t>(from + step, 0, last);
  if (target == from) return;
  std::vector<std::string> moved = order;
  move_element(moved, static_cast<std::size_t>(from), static_cast<std::size_t>(target));
  apply_server_order(desktop, moved, cx);
  desktop.rail_scroll_animation.stop();
  // The rail list's children are the tiles alone, so the moved tile is child `target`.
  desktop.rail_list_state.scroll_to_item(static_cast<std::size_t>(target));
}

void apply_server_order(state::Desktop& desktop, const std::vector<std::string>& order,
                        ui::Context<state::Desktop>& cx) {
  // A copy, not a reference, because reorder_servers changes the saved order and a failed save
  // needs the old one to go back to.
  const std::vector<std::string> kept = desktop.client.saved_order;
  // A list of the wrong length is the caller's, not a change of the saved list: the model
  // would call it the latter.
  if (order.size() != desktop.client.servers.size() &&
      kept.size() == desktop.client.servers.size()) {
    desktop.status_message = state::StatusMessage{std::string(kEachServerOnce)};
    cx.notify();
    return;
  }
  // Three outcomes: an error becomes the status text, false means the order was already this one
  // and nothing is written, and true leads to the save.
  auto changed = client::order::reorder_servers(desktop.client, order);
  if (!changed) {
    desktop.status_message = state::StatusMessage{std::move(changed.error())};
  } else if (*changed) {
    auto saved =
        state::save_servers(desktop, client::client::saved_servers_snapshot(desktop.client));
    if (!saved) {
      (void)client::order::reorder_servers(desktop.client, kept);
      desktop.status_message =
          state::StatusMessage{std::string(kOrderNotSaved) + saved.error().message()};
    }
  }
  cx.notify();
}

void drop_server_on_rail(state::Desktop& desktop, std::string_view server_id,
                         ui::Context<state::Desktop>& cx) {
  if (!desktop.rail_drag || desktop.rail_drag->server_id != server_id) return;
  // The record is taken out before the commit, so keep_rail_drag finds no drag to cancel once the
  // saved order differs from start_order.
  RailDrag drag = std::move(*desktop.rail_drag);
  desktop.rail_drag.reset();
  if (drag.moved) apply_server_order(desktop, drag.order, cx);
  cx.notify();
}

}  // namespace marvek::desktop::rail
