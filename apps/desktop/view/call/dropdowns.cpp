/*
 * Builds the two dropdown buttons of an expanded call and the menus behind them. A request
 * function packs a call id, and for quality also a feed, into closures; one closure lists the rows
 * and the other applies the picked row id. Both look the call up again through menu_call on each
 * run, so a menu left open acts on current state or does nothing. Source choices go to the call
 * controller under its mutex and quality choices to the feed table under its lock; each raises a
 * version counter and notifies its waiters only when a value really changed.
 */
#include "view/call/dropdowns.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

#include "calls/call_state.hpp"
#include "state/desktop.hpp"
#include "view/menus/call_menu.hpp"
#include "view/menus/menu_layer.hpp"
#include "view/notices/buttons.hpp"

namespace marvek::desktop::view {
namespace {

using namespace ui;
using native_call::Feed;
using native_call::FeedKind;

const ThemedColor kDropdownBg{rgb(233, 236, 240), rgb(38, 44, 56)};
const ThemedColor kDropdownOpen{rgb(211, 217, 226), rgb(44, 52, 67)};
const ThemedColor kDropdownText{rgb(27, 33, 48), rgb(232, 235, 242)};
const ThemedColor kChevron{rgb(71, 80, 102), rgb(154, 164, 183)};

struct Tier {
  std::uint32_t height;
  std::uint32_t fps;
};
// The position in these tables is the number in a "tier:{i}" row id, so reordering them changes
// what a row selects. The clamp to 3 in tier_label and the two loops up to 4 rely on both having
// four entries.
constexpr std::array<Tier, 4> kCameraTiers{{{180, 15}, {360, 30}, {720, 30}, {1080, 30}}};
constexpr std::array<Tier, 4> kScreenTiers{{{720, 15}, {1080, 30}, {1440, 60}, {2160, 60}}};

// A feed's row id, stable while the feed stays: "feed:local:{kind}" or "feed:{participant}:{kind}".
std::string feed_item(const Feed& f) {
  // The kind number keeps two feeds of one participant apart: the screen of participant 9 gives
  // "feed:9:1", a camera of participant 7 "feed:7:0".
  const int kind = static_cast<int>(f.kind);
  return f.local ? fmt::format("feed:local:{}", kind)
                 : fmt::format("feed:{}:{}", f.participant, kind);
}

// The running call the menus were built for, while it is not minimized.
calls::NativeCall* menu_call(state::Desktop& d, std::uint64_t call_id) {
  if (!d.native_call || !d.native_call->call) return nullptr;
  calls::NativeCall& call = *d.native_call->call;
  // A non-null result guarantees a stage_view, which callers dereference without a check of their
  // own; its table may still be null and is tested where it is used.
  if (call.call_id != call_id || call.minimized || !call.stage_view) return nullptr;
  return &call;
}
const calls::NativeCall* menu_call(const state::Desktop& d, std::uint64_t call_id) {
  // The cast selects the mutable overload, so the conditions live in one place; the result goes
  // back to const on return.
  return menu_call(const_cast<state::Desktop&>(d), call_id);
}

menus::item::Action row(std::string id, std::string label, bool checked) {
  menus::item::Action a;
  a.id = std::move(id);
  a.label = std::move(label);
  a.icon = "check";
  a.check = checked ? 1 : 0;
  return a;
}

// The tier kept for a feed: 0 automatic, i + 1 for tier i.
std::uint8_t chosen_tier(const native_call::FeedSlotTable& table, const Feed& feed) {
  // A shared lock is enough for reading. It is released on return, so the caller holds a copy that
  // a later choice does not update.
  std::shared_lock lock(table.lock);
  const native_call::FeedSlot* slot = native_call::feed_slot_index(table, feed);
  return slot ? slot->choices.third : 0;
}

// The target identifies a menu: call_dropdown compares it with the open menu's to see whether that
// menu is its own. Naming the feed keeps the quality menus of two feeds distinct, as in
// "call-quality:4:feed:7:0".
std::string menu_target(std::string_view kind, std::uint64_t call_id, const Feed* feed) {
  return feed ? fmt::format("call-{}:{}:{}", kind, call_id, feed_item(*feed))
              : fmt::format("call-{}:{}", kind, call_id);
}

}  // namespace

std::string tier_label(FeedKind kind, std::uint8_t tier) {
  const Tier& t = (kind == FeedKind::Screen ? kScreenTiers : kCameraTiers)[std::min<int>(tier, 3)];
  return fmt::format("Max {}p{}", t.height, t.fps);
}

std::string quality_summary(const native_call::FeedSlotTable& table, const Feed& feed) {
  const std::uint8_t tier = chosen_tier(table, feed);
  // The kept value is one above the table index: 3 on a camera feed becomes index 2 and reads
  // "Quality · Max 720p30", while 0 has no index and reads "Auto".
  return fmt::format(
      "Quality · {}",
      tier == 0 ? std::string("Auto") : tier_label(feed.kind, static_cast<std::uint8_t>(tier - 1)));
}

std::vector<menus::MenuItem> video_source_items(const state::Desktop& d, std::uint64_t call_id) {
  std::vector<menus::MenuItem> items;
  const calls::NativeCall* call = menu_call(d, call_id);
  const std::shared_ptr<calls::CallController>& controller = d.native_call->controller;
  if (!call || !controller) return items;
  std::optional<Feed> focus;
  {
    // The focus is copied out so that the mutex is not held while the rows and their labels are
    // built.
    std::lock_guard lock(controller->mutex);
    focus = controller->source_focus;
  }
  items.emplace_back(row("tiled", "Tiled view", !focus));
  for (const Feed& f : call->stage_view->listed) {
    // An empty focus equals no feed, so then only the tiled row is checked. A focus on a feed that
    // is no longer listed leaves every row unchecked.
    items.emplace_back(row(feed_item(f), native_call::feed_label(f), focus == f));
  }
  return items;
}

std::vector<menus::MenuItem> video_quality_items(const state::Desktop& d, std::uint64_t call_id,
                                                 Feed feed) {
  std::vector<menus::MenuItem> items;
  const calls::NativeCall* call = menu_call(d, call_id);
  if (!call || !call->stage_view->table) return items;
  const std::uint8_t tier = chosen_tier(*call->stage_view->table, feed);
  items.emplace_back(row("auto", "Auto", tier == 0));
  for (std::uint8_t i = 0; i < 4; ++i) {
    // Row i stands for kept value i + 1: with a kept 3, "tier:2" is the checked row.
    items.emplace_back(row(fmt::format("tier:{}", i), tier_label(feed.kind, i), tier == i + 1));
  }
  return items;
}

void choose_video_source(state::Desktop& d, std::uint64_t call_id, std::string_view item,
                         Context<state::Desktop>& cx) {
  // Comes before the early returns, so a redraw is requested even when the row turns out to be
  // stale.
  cx.notify();
  calls::NativeCall* call = menu_call(d, call_id);
  const std::shared_ptr<calls::CallController> controller =
      d.native_call ? d.native_call->controller : nullptr;
  if (!call || !controller) return;
  std::optional<Feed> picked;
  if (item != "tiled") {
    const std::vector<Feed>& listed = call->stage_view->listed;
    // Ids are rebuilt from the feeds listed now and compared as text, so a row id is never parsed
    // back into a participant and kind.
    const auto it =
        std::ranges::find_if(listed, [&](const Feed& f) { return feed_item(f) == item; });
    // A feed that left the call since the menu was built is not chosen.
    if (it == listed.end()) return;
    picked = *it;
  }
  bool changed = false;
  {
    std::lock_guard lock(controller->mutex);
    // The tiled view is the automatic choice: no feed, all shown.
    const bool show_all = !picked;
    // Both fields are compared because an empty focus alone does not mean tiled: with no focus and
    // show_all false, picking "tiled" still counts as a change.
    if (controller->source_focus != picked || controller->show_all != show_all) {
      controller->source_focus = picked;
      controller->show_all = show_all;
      ++controller->controls_version;
      changed = true;
    }
  }
  // Notified after the mutex is released, so a woken thread does not block on it at once.
  if (changed) controller->controls_changed.notify();
}

void choose_video_quality(state::Desktop& d, std::uint64_t call_id, Feed feed,
                          std::string_view item, Context<state::Desktop>& cx) {
  cx.notify();
  calls::NativeCall* call = menu_call(d, call_id);
  if (!call || !call->stage_view->table) return;
  // The quality menu is the focused feed's; once the stage focuses another, its rows are stale.
  if (call->stage_view->focused != feed) return;
  // Stays 0 for "auto"; "tier:1" yields 2. An id that matches neither form returns before the
  // table is touched.
  std::uint8_t tier = 0;
  if (item != "auto") {
    bool found = false;
    for (std::uint8_t i = 0; i < 4 && !found; ++i) {
      if (item == fmt::format("tier:{}", i)) {
        tier = static_cast<std::uint8_t>(i + 1);
        found = true;
      }
    }
    if (!found) return;
  }
  native_call::FeedSlotTable& table = *call->stage_view->table;
  bool changed = false;
  {
    // Held exclusively from the search to the write, so the slot found or claimed cannot be given
    // to another feed in between.
    std::unique_lock lock(table.lock);
    const auto owned =
        std::ranges::find(table.slots, std::optional(feed), &native_call::FeedSlot::key);
    native_call::FeedSlot* target = owned != table.slots.end() ? &*owned : nullptr;
    // A slot that has the feed's key but is not present counts as automatic, whatever its choices
    // hold. Picking "auto" then changes nothing, and a feed without a slot does not claim one for
    // it.
    const std::uint8_t current = target && target->present ? target->choices.third : 0;
    if (target == nullptr && tier != current) {
      // A feed whose tile reports no size (a local one, or a remote one before its first
      // picture) has no slot yet: it takes the first vacant one or one whose feed left the call.
      const auto in_call = [&](const Feed& f) {
        const calls::StageView& stage = *call->stage_view;
        // Being in either list is enough for a feed to keep its slot.
        return std::ranges::find(stage.listed, f) != stage.listed.end() ||
               std::ranges::find(stage.shown, f) != stage.shown.end();
      };
      const auto spare = std::ranges::find_if(table.slots, [&](const native_call::FeedSlot& slot) {
        return !slot.key || !in_call(*slot.key);
      });
      // Claiming replaces the whole slot, so no choice of the feed that left carries over to the
      // new one. With no spare slot, target stays null and neither the table nor its version
      // changes.
      if (spare != table.slots.end()) {
        *spare = native_call::FeedSlot{feed, 0, {}, false};
        target = &*spare;
      }
    }
    if (target != nullptr && tier != current) {
      target->choices.third = tier;
      target->present = true;
      ++table.version;
      changed = true;
    }
  }
  if (changed) table.changed.notify();
}

handlers::MenuRequest video_sources_request(std::uint64_t call_id) {
  handlers::MenuRequest r;
  r.kind = kVideoSourcesMenu;
  r.call = call_id;
  r.target = menu_target("sources", call_id, nullptr);
  // Captures the id rather than the call, which may end while the menu is open; the rows are
  // computed from the state passed in.
  r.items = [call_id](const state::Desktop& d) { return video_source_items(d, call_id); };
  r.run_item = [call_id](state::Desktop& d, std::string_view item, Window&,
                         Context<state::Desktop>& cx) {
    choose_video_source(d, call_id, item, cx);
  };
  return r;
}

handlers::MenuRequest video_quality_request(std::uint64_t call_id, Feed feed) {
  handlers::MenuRequest r;
  // These kinds must stay different from kVideoSourcesMenu, since call_dropdown treats every other
  // kind as a quality menu when it picks the width.
  r.kind = feed.kind == FeedKind::Screen ? 1 : 0;
  r.call = call_id;
  r.target = menu_target("quality", call_id, &feed);
  r.items = [call_id, feed](const state::Desktop& d) {
    return video_quality_items(d, call_id, feed);
  };
  r.run_item = [call_id, feed](state::Desktop& d, std::string_view item, Window&,
                               Context<state::Desktop>& cx) {
    choose_video_quality(d, call_id, feed, item, cx);
  };
  return r;
}

AnyElement call_dropdown(std::string_view id, std::string label, handlers::MenuRequest request,
                         Window& window, const WeakEntity<state::Desktop>& weak) {
  const ElementId element_id = ElementId::named(id);
  const bool quality = request.kind != kVideoSourcesMenu;
  const std::optional<handlers::MenuRequest>& open = menus::open_surfaces(window.app()).menu;
  // Has to be worked out before request is moved into shared below.
  const bool is_open = open && open->target == request.target;
  // Kept in the window's element state under the button's id, so the same box survives redraws:
  // layout writes the button's bounds into it and a later press reads them to place the menu. It
  // is empty until the first layout.
  auto bounds = window.element_state<std::shared_ptr<std::optional<Bounds>>>(
      ElementId::named(fmt::format("{}-bounds", id)),
      [] { return std::make_shared<std::optional<Bounds>>(); });
  // One request shared by the key handler and the activation handler, both of which copy
  // open_menu.
  auto shared = std::make_shared<handlers::MenuRequest>(std::move(request));
  const auto open_menu = [shared, bounds](state::Desktop& d, Window& w,
                                          Context<state::Desktop>& cx) {
    menus::toggle_call_menu(d, *shared, *bounds, w, cx);
  };
  const Hsla hover = kDropdownOpen.resolve();
  Div button = div(element_id)
                   .flex()
                   .flex_row()
                   .items_center()
                   .gap(rem(0.5f))
                   .padding_y(px(6))
                   .padding_x(rem(0.75f))
                   .rounded(px(6))
                   .w(px(quality ? 224 : 148))
                   .max_w(relative(1))
                   .min_w(px(0))
                   .flex_shrink_0()
                   .cursor_pointer()
                   .bg(is_open ? kDropdownOpen : kDropdownBg)
                   .hover([hover](StyleRefiner& s) { s.bg(hover); })
                   .text_size(rem(0.875f))
                   .font_weight(500)
                   .text_color(kDropdownText)
                   .role(Role::Button)
                   .aria_label(label)
                   .on_after_layout([bounds](const Bounds& b, Window&, App&) { *bounds = b; })
                   .on_key_down([weak, open_menu](const KeyDownEvent& e, Window& w, App& app) {
                     // Other keys pass through untouched. Down is stopped after toggling, so outer
                     // handlers do not act on it as well.
                     if (e.keystroke.key != keys::kDown) return;
                     (void)weak.update(app, [&](state::Desktop& d, Context<state::Desktop>& cx) {
                       open_menu(d, w, cx);
                     });
                     w.stop_propagation();
                   })
                   .child(div()
                              .flex_grow(1)
                              .flex_shrink(1)
                              .flex_basis(px(0))
                              .min_w(px(0))
                              .overflow_hidden()
                              .whitespace_nowrap()
                              .child(div("call-dropdown-label").child(std::move(label))))
                   .child(icon("chevron-down").size(px(14)).tint(kChevron));
  return three_way(std::move(button), element_id, window, weak,
                   [open_menu](state::Desktop& d, Window& w, Context<state::Desktop>& cx) {
                     open_menu(d, w, cx);
                   });
}

}  // namespace marvek::desktop::view
