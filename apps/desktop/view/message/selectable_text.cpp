/*
 * Makes the text of drawn messages selectable and its links and emoji respond to the pointer. A
 * wrapper element around each message's content registers mouse listeners when painted, and a list
 * element adds the ones that clear and finish a selection. A left press first clears the old
 * selection in the capture phase, then starts a new one in the bubble phase. During a drag,
 * documents offer their nearest text position to a DragHeadCache in the capture phase, and the
 * first to take it in the bubble phase extends the selection. Selection, hover and pressed link
 * live in the Desktop state, reached through a weak handle.
 */
#include "view/message/selectable_text.hpp"

#include <algorithm>
#include <utility>

#include "base/unicode.hpp"
#include "emoji/dataset.hpp"
#include "selection/links.hpp"
#include "ui/window.hpp"
#include "view/message/document_text.hpp"
#include "view/message/handlers.hpp"

namespace marvek::desktop::view {
namespace {

// The view borrows from the block's text, so it is valid only while the document is alive; the
// listeners hold a shared pointer to it for that reason. A block without text reads as empty.
std::string_view block_view(const TextLayoutEntry& block) {
  return block.text ? std::string_view(*block.text) : std::string_view();
}

// The right and bottom edges are excluded, so a point on the border of two stacked boxes belongs
// to the lower one alone: a box from 0 to 20 holds y = 19.9 but not 20.
bool inside(const ui::Bounds& b, ui::Point p) {
  return p.x >= b.left() && p.x < b.left() + b.size.width && p.y >= b.top() &&
         p.y < b.top() + b.size.height;
}

// The first block whose laid-out box holds the pointer.
const TextLayoutEntry* block_under(const SelectableDocument& document, ui::Point p) {
  // A block returned from here has a cell with a laid-out slot. link_hit, emoji_hit and the press
  // listener dereference both without checking again, so these tests must stay.
  for (const TextLayoutEntry& block : document.blocks) {
    if (block.cell && block.cell->slot && block.cell->slot->laid_out &&
        inside(block.cell->slot->bounds, p))
      return &block;
  }
  return nullptr;
}

TextPosition position_in(const SelectableDocument& document, const TextLayoutEntry& block,
                         std::uint64_t offset) {
  return {document.order_key, document.message_id, block.block, offset};
}

bool has_links(const SelectableDocument& document) {
  return std::any_of(document.blocks.begin(), document.blocks.end(),
                     [](const TextLayoutEntry& b) { return b.links && b.link_count > 0; });
}

// A hit on a character of one of the block's links: the link's index.
std::optional<std::size_t> link_hit(const TextLayoutEntry& block, ui::TextSystem& ts, ui::Point p) {
  // The block must come from block_under, since the slot is used unchecked below.
  if (!block.links || block.link_count == 0) return std::nullopt;
  const auto hit = hit_test(*block.cell->slot, ts, block_view(block), p);
  // A hit can have an offset but no character. The offset is enough to place a selection, but a
  // link needs a character actually under the pointer.
  if (!hit || !hit->character) return std::nullopt;
  return link_at(block, *hit->character);
}

// The emoji under the pointer in the document's hovered block, with the block.
std::optional<std::pair<const TextLayoutEntry*, EmojiAt>> emoji_hit(
    const SelectableDocument& document, ui::TextSystem& ts, ui::Point p) {
  const TextLayoutEntry* block = block_under(document, p);
  if (block == nullptr) return std::nullopt;
  const auto hit = hit_test(*block->cell->slot, ts, block_view(*block), p);
  if (!hit || !hit->character) return std::nullopt;
  auto emoji = emoji_at(block_view(*block), *hit->character);
  if (!emoji) return std::nullopt;
  return std::pair{block, std::move(*emoji)};
}

EmojiHover hover_of(const SelectableDocument& document, const TextLayoutEntry& block,
                    const EmojiAt& emoji, ui::Point p) {
  return {emoji.emoji, emoji.tone, document.message_id, block.block, emoji.range.start, p};
}

// Wraps a message's content without changing how it looks: layout and painting are passed to the
// child, and this element adds a hitbox and the mouse listeners.
class SelectableTextElement final : public ui::Element {
 public:
  SelectableTextElement(std::shared_ptr<const SelectableDocument> document,
                        ui::WeakEntity<state::Desktop> handle, std::shared_ptr<DragHeadCache> cache,
                        ui::Element* child, bool clipped)
      : document_(std::move(document)),
        handle_(std::move(handle)),
        cache_(std::move(cache)),
        child_(child),
        clipped_(clipped) {}
  ui::LayoutId request_layout(ui::Window& window, ui::App& app) override {
    // Shares the child's layout id, so the wrapper adds no node to the layout and has exactly the
    // child's bounds.
    layout_id = child_->request_layout(window, app);
    return layout_id;
  }
  void prepaint(ui::Window& window, ui::App& app) override {
    const ui::Bounds bounds = window.layout_bounds(layout_id);
    hitbox_ = window.insert_hitbox(bounds, false);
    // Taken here because the content mask is the clip in force while this element is prepainted.
    // For a body scrolled partly out of view this is just the part still visible.
    shown_ = bounds.intersect(window.content_mask());
    child_->prepaint(window, app);
  }
  void paint(ui::Window& window, ui::App& app) override;
  ui::Element* first_child() const override { return child_; }

 private:
  std::shared_ptr<const SelectableDocument> document_;
  ui::WeakEntity<state::Desktop> handle_;
  std::shared_ptr<DragHeadCache> cache_;
  ui::Element* child_;
  // A collapsed body: its text runs on below what shows.
  bool clipped_ = false;
  ui::Bounds shown_;
  ui::HitboxId hitbox_ = ui::kNoHitbox;
};

void SelectableTextElement::paint(ui::Window& window, ui::App& app) {
  child_->paint(window, app);
  // Locals, because [=] would capture `this` in place of the members. The listeners thus own their
  // share of the document and cache and do not reach back into the element.
  const auto document = document_;
  const auto handle = handle_;
  const auto cache = cache_;
  const ui::HitboxId hitbox = hitbox_;
  const std::optional<ui::Bounds> showing = clipped_ ? std::optional(shown_) : std::nullopt;
  // The links drawn now register their element's token; a release acts only while it holds.
  std::optional<state::DocumentLinkTarget> link_target;
  // Without links the target stays empty, which is harmless as there is nothing to click. With
  // links and a link element, an empty target makes message_link_acts refuse.
  if (document->link_element && has_links(*document)) {
    (void)handle.update(app, [&](state::Desktop& d, ui::Context<state::Desktop>&) {
      link_target = document_links::register_link_target(
          d, document->server_id, document->generation, *document->link_element);
    });
  }

  window.on_mouse_event<ui::MouseDownEvent>(
      [=](const ui::MouseDownEvent& e, ui::DispatchPhase phase, ui::Window& w, ui::App& a) {
        if (phase != ui::DispatchPhase::Bubble || e.button != ui::MouseButton::Left) return;
        if (!w.is_hovered(hitbox)) return;
        const TextLayoutEntry* block = block_under(*document, e.position);
        if (block == nullptr) return;
        const std::string_view text = block_view(*block);
        // The same half pixel is added in drag_head, so a press and a drag at one point resolve to
        // the same place in the text. The link test below uses the position as it is.
        const auto hit = hit_test(*block->cell->slot, w.text_system(), text,
                                  {e.position.x, e.position.y + 0.5F});
        if (!hit) return;
        // The offset is brought down to a boundary before it is expanded to the unit for the click
        // count; a count of 0 is treated as a single click.
        const ByteRange unit =
            selection_unit(text, floor_boundary(text, hit->offset), std::max(e.click_count, 1U));
        std::optional<PressedLink> pressed;
        if (const auto link = link_hit(*block, w.text_system(), e.position))
          pressed = PressedLink{document->message_id, block->block,        *link,
                                e.position,           document->server_id, document->generation};
        (void)handle.update(a, [&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
          // Assigned even when no link was hit, so an earlier press cannot be completed by this
          // one's release.
          d.messages.pressed_link = pressed;
          begin_selection(d, position_in(*document, *block, unit.start),
                          position_in(*document, *block, unit.end));
          w.focus(d.timeline_focus);
          cx.notify();
        });
        w.stop_propagation();
      });

  window.on_mouse_event<ui::MouseMoveEvent>(
      [=](const ui::MouseMoveEvent& e, ui::DispatchPhase phase, ui::Window& w, ui::App& a) {
        // There is no hover check in this phase: a drag goes on outside the message it started in,
        // so each document has to make its offer wherever the pointer is.
        if (phase == ui::DispatchPhase::Capture) {
          if (!e.pressed || e.pressed_button != ui::MouseButton::Left) return;
          // The hidden part of a collapsed body is no place for the head, however near: the
          // pointer there is over the rows below. It counts from the edge of what shows, and a
          // body scrolled out of view shows nothing.
          ui::Point at = e.position;
          float beyond = 0;
          // Besides skipping invisible bodies, this keeps top <= bottom for the clamp below, which
          // std::clamp requires.
          if (showing && showing->size.height <= 1) return;
          if (showing) {
            const float top = showing->top();
            const float bottom = showing->bottom() - 1;
            // With a visible part from 100 to 400, bottom is 399. A pointer at y = 450 is moved to
            // 399 and `beyond` is 51, so a row that really lies under the pointer, at distance 0,
            // wins over this one.
            beyond = at.y < top ? top - at.y : (at.y > bottom ? at.y - bottom : 0);
            at.y = std::clamp(at.y, top, bottom);
          }
          // The offer is filed under the real pointer position, not the clamped one, because
          // take_drag_head compares it with the position of the same event in the bubble phase.
          if (const auto head = drag_head(*document, w.text_system(), at))
            offer_drag_head(*cache, head->first, e.position, head->second + beyond);
          return;
        }
        // Taking empties the cache, so with a shared cache one document extends the selection per
        // move. No button check is needed, as offers are made only while the left button is held.
        if (const auto head = take_drag_head(*cache, e.position)) {
          (void)handle.update(a, [&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
            // Read before extend_selection changes the focus; a move within the same character
            // then causes no redraw.
            const bool was = d.messages.selection && d.messages.selection->focus == *head;
            if (extend_selection(d, *head, e.position)) spawn_autoscroll(d, cx, &w);
            if (!was) cx.notify();
          });
        }
        // The link under the pointer, or none; the state changes only when that differs.
        std::optional<std::pair<HoveredLink, std::string>> hovered;
        // With a button held nothing counts as hovered, so a link card that belongs to this
        // message is withdrawn below once a drag begins.
        if (!e.pressed && w.is_hovered(hitbox)) {
          if (const TextLayoutEntry* block = block_under(*document, e.position)) {
            if (const auto link = link_hit(*block, w.text_system(), e.position)) {
              hovered.emplace(HoveredLink{block->block, *link}, (*block->links)[*link].target);
            }
          }
        }
        // The emoji under the pointer while no button is held.
        std::optional<EmojiHover> emoji;
        if (!e.pressed && w.is_hovered(hitbox)) {
          if (const auto found = emoji_hit(*document, w.text_system(), e.position))
            emoji = hover_of(*document, *found->first, found->second, e.position);
        }
        (void)handle.update(a, [&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
          // A copy, because hover_emoji is handed this value while it may change the state it came
          // from.
          const std::optional<EmojiHover> shown = d.messages.emoji_hover;
          // Every painted message sees the move. Without this check a message the pointer is not
          // on would clear the hover that another one has just set.
          const bool mine = shown && shown->message_id == document->message_id;
          if (emoji ? hover_emoji(d, *emoji, true) : (mine && hover_emoji(d, *shown, false)))
            cx.notify();
        });
        (void)handle.update(a, [&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
          const auto& current = d.messages.link_hover;
          const bool ours = current && current->message_id == document->message_id;
          bool changed = false;
          if (hovered) {
            // An edit may have pointed the same link elsewhere.
            if (!ours || current->link != hovered->first || current->target != hovered->second)
              changed = hover_link(d, document->message_id, hovered->first, hovered->second,
                                   e.position, true);
          } else if (ours) {
            changed = hover_link(d, document->message_id, current->link, {}, e.position, false);
          }
          if (changed) cx.notify();
        });
      });

  window.on_mouse_event<ui::MouseUpEvent>(
      [=](const ui::MouseUpEvent& e, ui::DispatchPhase phase, ui::Window& w, ui::App& a) {
        if (phase != ui::DispatchPhase::Bubble || e.button != ui::MouseButton::Left) return;
        // A click on an emoji opens its card.
        if (w.is_hovered(hitbox)) {
          // Uses the same lookup as hovering, so what opens on a click is the emoji whose card the
          // pointer would show.
          if (const auto found = emoji_hit(*document, w.text_system(), e.position)) {
            const EmojiHover emoji = hover_of(*document, *found->first, found->second, e.position);
            (void)handle.update(a, [&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
              click_emoji(d, emoji, found->second.range, e.position, w, cx.app());
              cx.notify();
            });
          }
        }
        bool opened = false;
        (void)handle.update(a, [&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
          auto& pressed = d.messages.pressed_link;
          // A press that belongs to another message is left in place for that message's own
          // listener to handle.
          if (!pressed || pressed->message_id != document->message_id) return;
          // The press is taken out before the remaining checks, so it is used up even if one of
          // them fails and a later release cannot open the link.
          const PressedLink press = *std::exchange(pressed, std::nullopt);
          if (!w.is_hovered(hitbox) || !within_click_slop(press.position, e.position)) return;
          const TextLayoutEntry* block = block_under(*document, e.position);
          if (block == nullptr || block->block != press.block) return;
          // Link indexes count within a block, which is why the block was compared first. A
          // release on plain text gives no index and fails here too.
          if (link_hit(*block, w.text_system(), e.position) != press.link) return;
          // A word or line taken by a double or triple click, or a short drag, is a selection.
          if (!click_is_inside(d, document->message_id, block->block,
                               (*block->links)[press.link].range))
            return;
          // Server and generation are those noted at the press, so a reconnect between press and
          // release stops the link from opening.
          if (!message_link_acts(d, press.server_id, press.generation, document->link_element,
                                 link_target))
            return;
          const std::string target = (*block->links)[press.link].target;
          d.messages.link_hover.reset();
          state::open_link(d, target, w, cx);
          cx.notify();
          opened = true;
        });
        if (opened) w.stop_propagation();
      });
}

// Zero-sized: it only registers the list's window listeners when painted.
class ListListenersElement final : public ui::Element {
 public:
  explicit ListListenersElement(ui::WeakEntity<state::Desktop> handle)
      : handle_(std::move(handle)) {}
  ui::LayoutId request_layout(ui::Window& window, ui::App&) override {
    // A node with the default style and no children; this element needs a place in the tree only
    // so that paint is called.
    layout_id = window.request_layout(ui::default_style(), {});
    return layout_id;
  }
  void prepaint(ui::Window&, ui::App&) override {}
  void paint(ui::Window& window, ui::App&) override {
    const auto handle = handle_;
    window.on_mouse_event<ui::MouseDownEvent>(
        [handle](const ui::MouseDownEvent& e, ui::DispatchPhase phase, ui::Window&, ui::App& a) {
          // The capture phase runs before the bubble phase in which a message starts its
          // selection. Clearing in the bubble phase could wipe out the selection just begun. A
          // press outside any text still clears the old one.
          if (phase != ui::DispatchPhase::Capture || e.button != ui::MouseButton::Left) return;
          (void)handle.update(a, [&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
            d.messages.pressed_link.reset();
            if (clear_selection(d)) cx.notify();
          });
        });
    window.on_mouse_event<ui::MouseUpEvent>(
        [handle](const ui::MouseUpEvent& e, ui::DispatchPhase phase, ui::Window&, ui::App& a) {
          // There is no hitbox test, so a drag ends wherever the button is released, even outside
          // the messages.
          if (phase != ui::DispatchPhase::Bubble || e.button != ui::MouseButton::Left) return;
          (void)handle.update(a, [&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
            if (finish_selection(d, cx.app())) cx.notify();
          });
        });
  }

 private:
  ui::WeakEntity<state::Desktop> handle_;
};

}  // namespace

void begin_selection(state::Desktop& desktop, const TextPosition& start,
                     const TextPosition& unit_end) {
  // The pressed unit is kept as a start and an end, and the focus begins at the end. If a double
  // click yields bytes 4 to 9, the anchor is 4 to 9 and the focus 9, so the word is selected
  // before the pointer moves.
  desktop.messages.selection =
      TimelineTextSelection{start, unit_end, unit_end, SelectionMode::Set, DragState::Dragging};
}

// Finds the text position nearest to a point, with the vertical distance from the document. Blocks
// must be in order from top to bottom. With boxes at 100 to 120 and 130 to 150, y = 90 gives the
// start of the first at distance 10, y = 125 the start of the second at distance 0, and y = 170
// the end of the second at distance 20. Without a laid-out block there is no head.
std::optional<std::pair<TextPosition, float>> drag_head(const SelectableDocument& document,
                                                        ui::TextSystem& text_system,
                                                        ui::Point point) {
  const TextLayoutEntry* first = nullptr;
  const TextLayoutEntry* last = nullptr;
  for (const TextLayoutEntry& block : document.blocks) {
    if (!block.cell || !block.cell->slot || !block.cell->slot->laid_out) continue;
    if (first == nullptr) first = &block;
    last = &block;
  }
  if (first == nullptr) return std::nullopt;
  const float top = first->cell->slot->bounds.top();
  const ui::Bounds& end_box = last->cell->slot->bounds;
  const float bottom = end_box.top() + end_box.size.height;
  const float distance = point.y < top ? top - point.y : (point.y > bottom ? point.y - bottom : 0);
  if (point.y < top) return std::pair{position_in(document, *first, 0), distance};
  for (const TextLayoutEntry& block : document.blocks) {
    if (!block.cell || !block.cell->slot || !block.cell->slot->laid_out) continue;
    const LayoutSlot& slot = *block.cell->slot;
    if (point.y < slot.bounds.top()) return std::pair{position_in(document, block, 0), distance};
    if (point.y < slot.bounds.top() + slot.bounds.size.height) {
      const std::string_view text = block_view(block);
      const auto hit = hit_test(slot, text_system, text, {point.x, point.y + 0.5F});
      // If the hit test finds nothing, the head falls back to the start of the block.
      const std::uint64_t offset = floor_boundary(text, hit ? hit->offset : 0);
      return std::pair{position_in(document, block, offset), distance};
    }
  }
  return std::pair{position_in(document, *last, block_view(*last).size()), distance};
}

void offer_drag_head(DragHeadCache& cache, const TextPosition& head, ui::Point position,
                     float distance) {
  // The nearest document wins, and the first one keeps a tie. Offers at 12, 0 and 5 for one
  // position leave the one at 0. An offer for another position is replaced whatever its distance.
  if (cache.valid && cache.position == position && cache.distance <= distance) return;
  cache = DragHeadCache{true, head, position, distance};
}

std::optional<TextPosition> take_drag_head(DragHeadCache& cache, ui::Point position) {
  if (!cache.valid) return std::nullopt;
  // Cleared before the position is compared, so an offer left over from another event is dropped
  // and not kept for later.
  cache.valid = false;
  if (cache.position != position) return std::nullopt;
  return cache.head;
}

std::optional<std::size_t> link_at(const TextLayoutEntry& block, std::uint64_t character) {
  if (!block.links) return std::nullopt;
  // The smaller count bounds the index, so a link_count above the size of the list cannot read
  // past it.
  const std::size_t count = std::min(block.link_count, block.links->size());
  for (std::size_t i = 0; i < count; ++i) {
    const ByteRange& r = (*block.links)[i].range;
    // The end is exclusive: a link over 0 to 20 holds byte 19 but not byte 20. If ranges overlap,
    // the first in the list is taken.
    if (r.start <= character && character < r.end) return i;
  }
  return std::nullopt;
}

// Finds the longest known emoji that covers the byte at `character`. It steps back far enough to
// reach any possible start, then tries each start up to the character itself and grows a key one
// code point at a time. The result points to the dataset's record and gives the byte range in
// `text`, including a trailing U+FE0F.
std::optional<EmojiAt> emoji_at(std::string_view text, std::uint64_t character) {
  if (character >= text.size()) return std::nullopt;
  constexpr char32_t kEmojiStyle = 0xFE0F;
  constexpr char32_t kTextStyle = 0xFE0E;
  const emoji::TextIndex& index = emoji::build_text_index();
  const auto continuation = [&](std::size_t at) {
    return (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
  };
  // A sequence covering the character starts at most twice the longest key's code points (a
  // U+FE0F may follow each) before it.
  std::size_t first = static_cast<std::size_t>(character);
  while (first > 0 && continuation(first)) --first;
  // The first byte of the character under the pointer. A later start could not cover that
  // character, so the search stops here.
  const std::size_t own = first;
  for (std::size_t n = 0; n < 2 * index.max_key_length && first > 0; ++n) {
    --first;
    while (first > 0 && continuation(first)) --first;
  }
  // A known emoji joined to others by U+200D is part of a sequence the data does not know (a
  // newer one); its card would name only that part.
  constexpr std::string_view kJoiner = "\u200D";
  const auto joined_after = [&](std::size_t end) { return text.substr(end).starts_with(kJoiner); };
  const auto joined_before = [&](std::size_t start) {
    return start >= kJoiner.size() && text.substr(start - kJoiner.size()).starts_with(kJoiner);
  };
  std::optional<EmojiAt> best;
  std::string key;
  for (std::size_t start = first; start <= own; start += unicode::decode(text, start).size) {
    if (joined_before(start)) continue;
    key.clear();
    std::size_t points = 0;
    for (std::size_t at = start; at < text.size() && points < index.max_key_length;) {
      const unicode::Decoded d = unicode::decode(text, at);
      at += d.size;
      // U+FE0F is left out of the key and not counted as a point, so text with and without it
      // finds the same entry.
      if (d.scalar == kEmojiStyle) continue;
      unicode::append_utf8(key, d.scalar);
      ++points;
      const auto hit = index.emoji.find(key);
      // A miss does not end the search: a prefix that stops at a U+200D may be unknown while the
      // full sequence is in the index.
      if (hit == index.emoji.end()) continue;
      std::size_t end = at;
      const unicode::Decoded after =
          end < text.size() ? unicode::decode(text, end) : unicode::Decoded{0, 0, false};
      // A U+FE0E asks for the text form, so the match before it is not an emoji.
      if (after.scalar == kTextStyle) continue;
      const bool styled = after.scalar == kEmojiStyle;
      if (styled) end += after.size;
      // A character that is text by default (its record is written with U+FE0F) is an emoji
      // only when a U+FE0F asks for it.
      const emoji::Emoji& record = *hit->second;
      // Take U+2764 with a record written as U+2764 U+FE0F. Followed by U+FE0F in the text it
      // covers bytes 0 to 6; alone it is skipped as plain text. Comparing the stripped record with
      // the key limits this to the record's own form.
      if (points == 1 && !styled && record.emoji.find("\uFE0F") != std::string_view::npos &&
          emoji::strip_variation_selector(record.emoji) == key)
        continue;
      // Drops a match that ends before the character, and one no longer than the best so far;
      // among equals the earliest start stays.
      if (end <= character || (best && end - start <= best->range.end - best->range.start))
        continue;
      if (joined_after(end)) continue;
      std::uint8_t tone = 0;
      if (record.tones) {
        // Tone 0 means none, and 1 to 5 are the position in the list plus one: a key equal to the
        // third variant gives tone 3.
        for (std::uint8_t t = 0; t < 5 && tone == 0; ++t) {
          if (emoji::strip_variation_selector((*record.tones)[t]) == key) tone = t + 1;
        }
      }
      best = EmojiAt{&record, tone, {start, end}};
    }
  }
  return best;
}

bool origin_is_current(const state::Desktop& desktop, std::string_view server_id,
                       std::uint64_t generation) {
  // Both must match: a link drawn for generation 1 of a server is stale once that server is at
  // generation 2, though its id is unchanged.
  return std::any_of(
      desktop.client.servers.begin(), desktop.client.servers.end(),
      [&](const auto& s) { return s.id == server_id && s.generation == generation; });
}

bool message_link_acts(const state::Desktop& desktop, std::string_view server_id,
                       std::uint64_t generation,
                       const std::optional<document_links::LinkElement>& element,
                       const std::optional<state::DocumentLinkTarget>& drawn) {
  // A message whose server went away, or reconnected since, opens nothing.
  if (!origin_is_current(desktop, server_id, generation)) return false;
  // Without a link element the origin check alone decides. With one, a target must have been
  // registered and still be current, so a missing registration refuses the link.
  if (!element) return true;
  return drawn && document_links::link_target_current(*drawn, desktop);
}

bool message_link_acts(const state::Desktop& desktop, std::string_view server_id,
                       std::uint64_t generation,
                       const std::optional<document_links::LinkElement>& element) {
  std::optional<state::DocumentLinkTarget> drawn;
  // For callers that hold no target from a paint: the one currently drawn is looked up, then the
  // same rules apply.
  if (element) drawn = document_links::drawn_link_target(desktop, server_id, generation, *element);
  return message_link_acts(desktop, server_id, generation, element, drawn);
}

ui::AnyElement selectable_text_element(std::shared_ptr<const SelectableDocument> document,
                                       ui::WeakEntity<state::Desktop> handle,
                                       std::shared_ptr<DragHeadCache> cache, ui::AnyElement child,
                                       bool clipped) {
  // An empty child is handed back as it is, so the wrapper can use its child pointer without
  // checking it.
  if (!child) return child;
  child.get()->attached = true;
  // The wrapper keeps a raw pointer, and the local handle `child` ends with this call, so the
  // element itself has to live on beyond its handle.
  return ui::AnyElement(ui::current_arena().make<SelectableTextElement>(
      std::move(document), std::move(handle), std::move(cache), child.get(), clipped));
}

ui::AnyElement selection_list_listeners(ui::WeakEntity<state::Desktop> handle) {
  return ui::AnyElement(ui::current_arena().make<ListListenersElement>(std::move(handle)));
}

}  // namespace marvek::desktop::view
