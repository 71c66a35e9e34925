/*
 * Takes a box element and its children through a frame in three passes that must run in this
 * order: layout, prepaint, paint. `request_layout` leaves the layout id and a byte of style facts,
 * `prepaint` uses them to find the bounds, the hitbox and the scroll offset, and `paint` draws
 * from those and registers the input handlers. Ids, text styles, groups, clips and offsets are
 * pushed on the window around the children and popped in reverse, so an early return has to come
 * before the first push. Listeners run later, through lambdas that point back at their list nodes.
 */
#include "ui/div.hpp"

#include <algorithm>
#include <cmath>

namespace marvek::ui {

namespace {

// A length that resolves to NaN counts as zero, since one NaN would spread through the sums and
// comparisons made with it.
float px_of(const Length& l, float basis, float rem_px) {
  const float v = resolve_length(l, basis, rem_px);
  return std::isnan(v) ? 0.0f : v;
}

bool clips(const Style& s) {
  return s.overflow_x != Overflow::Visible || s.overflow_y != Overflow::Visible;
}

// Scroll is not Visible, so a style that scrolls along an axis also passes `clips`.
bool scrolls(const Style& s) {
  return s.overflow_x == Overflow::Scroll || s.overflow_y == Overflow::Scroll;
}

// Stands for "no limit" while staying finite, so that edges can still be computed: an origin of
// -1e9 and a width of 2e9 put the right edge at 1e9.
constexpr float kHuge = 1e9f;

// The padding box, unbounded along an axis that does not clip.
Bounds clip_bounds(const Style& s, Bounds b, const Edges<float>& border) {
  // A box at x 10, 100 wide with borders of 2, clips from 12 to 108.
  Bounds c{{b.left() + border.left, b.top() + border.top},
           {b.size.width - border.left - border.right, b.size.height - border.top - border.bottom}};
  if (s.overflow_x == Overflow::Visible) {
    c.origin.x = -kHuge;
    c.size.width = 2 * kHuge;
  }
  if (s.overflow_y == Overflow::Visible) {
    c.origin.y = -kHuge;
    c.size.height = 2 * kHuge;
  }
  return c;
}

}  // namespace

// Relative radii are measured against the shorter side, and half of that side is the limit, so
// that two corners on one side can't overlap: in a 100 by 20 box a radius of 50 becomes 10.
Corners<float> resolve_radii(const Corners<Length>& radii, Size size, float rem_px) {
  const float shorter = std::min(size.width, size.height);
  auto one = [&](const Length& l) {
    return std::clamp(px_of(l, shorter, rem_px), 0.0f, shorter / 2);
  };
  return {one(radii.top_left), one(radii.top_right), one(radii.bottom_right),
          one(radii.bottom_left)};
}

// One `basis` serves all four sides; the callers here pass the width, so relative top and bottom
// borders follow the width too.
Edges<float> resolve_edges(const Edges<Length>& edges, float basis, float rem_px) {
  return {px_of(edges.top, basis, rem_px), px_of(edges.right, basis, rem_px),
          px_of(edges.bottom, basis, rem_px), px_of(edges.left, basis, rem_px)};
}

namespace detail {

// The sibling link lives in the child itself, so an element can be in one list only; a second add
// would rewire the first parent's list. Appending at the tail keeps the order in which children
// are laid out and painted.
void DivElement::add_child(Element* e) {
  if (e->attached) fatal("an element was added to two parents");
  e->attached = true;
  if (last == nullptr) {
    first = e;
  } else {
    last->next_sibling = e;
  }
  last = e;
}

void DivElement::add_listener(DivListener* l) {
  if (listeners_tail == nullptr) {
    listeners = l;
  } else {
    listeners_tail->next = l;
  }
  listeners_tail = l;
}

// Keeps at most one entry per action: a repeated action gets the new function in place, and a new
// one goes to the head of the list.
void DivElement::set_accessible_action(AccessibleAction action, AccessibleActionFn fn) {
  for (DivAccessibleAction* a = accessible_actions; a != nullptr; a = a->next) {
    if (a->action == action) {
      a->fn = fn;
      return;
    }
  }
  accessible_actions = current_arena().make<DivAccessibleAction>(
      DivAccessibleAction{action, fn, accessible_actions});
}

// Reads the style itself rather than `style_bits`, which `request_layout` fills. `prepaint` makes
// the same test from the bits, so a new condition or listener kind belongs in both. Keyboard and
// action listeners need no hitbox.
bool DivElement::needs_hitbox() const {
  if (hover || active || !group.empty() || style.cursor || has_clicks || focus || blocks_mouse ||
      tooltip || scrolls(style)) {
    return true;
  }
  for (const DivListener* l = listeners; l != nullptr; l = l->next) {
    switch (l->kind) {
      case DivListener::Kind::MouseDown:
      case DivListener::Kind::MouseUp:
      case DivListener::Kind::MouseMove:
      case DivListener::Kind::Wheel:
      case DivListener::Kind::Click:
      case DivListener::Kind::DragStart:
        return true;
      default:
        break;
    }
  }
  return false;
}

LayoutId DivElement::request_layout(Window& w, App& app) {
  if (has_id) w.push_id(id);
  const bool text = style.has_text();
  const StyleLook& look = style.looks();
  // Plain means that nothing of the element's own would show. Corner radii don't count, as they
  // matter only to a clip, and `paint` resolves them for a clipped element anyway.
  const bool plain = !(look.opacity < 1.0f) && look.shadow_count == 0 &&
                     !(look.background && !look.background->transparent()) &&
                     look.border_color.transparent();
  style_bits = static_cast<std::uint8_t>((style.display == Display::None ? kHidden : 0) |
                                         (text ? kText : 0) | (clips(style) ? kClips : 0) |
                                         (scrolls(style) ? kScrolls : 0) |
                                         (style.cursor ? kCursor : 0) | (plain ? kPlainLook : 0));
  if (text) w.push_text_style(style.text());
  std::vector<LayoutId>& buffer = w.layout_children();
  // The window's buffer serves as a stack shared by nested calls: what lies below `mark` belongs
  // to the ancestors. With 3 ids already there and two children, the span covers entries 3 and 4,
  // and the resize brings the size back to 3.
  const std::size_t mark = buffer.size();
  // A hidden element still requests a node of its own, because its parent needs an id for each
  // child, but its children are left without layout. The later passes must therefore return early
  // for it.
  if (style.display != Display::None) {
    for (Element* c = first; c != nullptr; c = c->next_sibling) {
      const LayoutId child = c->request_layout(w, app);
      w.layout_children().push_back(child);
    }
  }
  // The data pointer is taken only after the loop, since a child's pushes may have reallocated the
  // buffer.
  std::vector<LayoutId>& after = w.layout_children();
  layout_id =
      w.request_layout(style, std::span<const LayoutId>(after.data() + mark, after.size() - mark));
  after.resize(mark);
  if (text) w.pop_text_style();
  if (has_id) w.pop_id();
  return layout_id;
}

void DivElement::prepaint(Window& w, App& app) {
  if ((style_bits & kHidden) != 0) return;
  if (has_id) w.push_id(id);
  const bool text = (style_bits & kText) != 0;
  if (text) w.push_text_style(style.text());
  bounds = w.layout_bounds(layout_id);
  // These listeners get the fresh bounds before the hitbox is inserted and before the children are
  // prepainted.
  for (DivListener* l = listeners; l != nullptr; l = l->next) {
    if (l->kind == DivListener::Kind::AfterLayout) l->fn(&bounds, w, app);
  }
  const bool clipped = (style_bits & kClips) != 0;
  const bool scrolling = (style_bits & kScrolls) != 0;
  bool wants_hitbox = hover || active || has_group || (style_bits & kCursor) != 0 || has_clicks ||
                      focus || blocks_mouse || scrolling || tooltip;
  for (const DivListener* l = listeners; l != nullptr && !wants_hitbox; l = l->next) {
    wants_hitbox = l->kind == DivListener::Kind::MouseDown ||
                   l->kind == DivListener::Kind::MouseUp ||
                   l->kind == DivListener::Kind::MouseMove || l->kind == DivListener::Kind::Wheel ||
                   l->kind == DivListener::Kind::Click || l->kind == DivListener::Kind::DragStart;
  }
  hitbox = wants_hitbox ? w.insert_hitbox(bounds, blocks_mouse) : kNoHitbox;
  if (has_group) w.push_group(group, hitbox);
  // The borders are needed here only for the clip and the scroll range; `paint` resolves its own.
  const Edges<float> border =
      clipped || scrolling ? resolve_edges(style.border_widths, bounds.size.width, w.rem_size())
                           : Edges<float>{};
  if (clipped) w.push_content_mask(clip_bounds(style, bounds, border));
  // Cleared first, because `paint` takes a non-null handle to mean that the element scrolls in
  // this frame.
  active_scroll = nullptr;
  if (scrolling) {
    active_scroll =
        scroll != nullptr ? scroll : &w.own_state<ScrollHandle>([] { return ScrollHandle(); });
    ScrollHandle::State& st = active_scroll->state();
    const Size content = w.layout_content_size(layout_id);
    // The range is how far the content reaches past the inner edge: content 500 high in a box of
    // 300 with a bottom border of 1 gives 201. An axis that doesn't scroll gets 0.
    st.max_offset = {style.overflow_x == Overflow::Scroll
                         ? std::max(0.0f, content.width - (bounds.size.width - border.right))
                         : 0.0f,
                     style.overflow_y == Overflow::Scroll
                         ? std::max(0.0f, content.height - (bounds.size.height - border.bottom))
                         : 0.0f};
    // Offsets are negative when scrolled, so the end is minus the range. The request waits until
    // here because it needs this frame's range, and it is served once.
    if (st.to_bottom) {
      st.offset.y = -st.max_offset.height;
      st.to_bottom = false;
    }
    if (st.to_item && style.overflow_y == Overflow::Scroll) {
      // The item is the child at that index; the least movement shows it in the padding box.
      Element* item = first;
      // An index past the last child leaves `item` null and the offset as it was; the request is
      // dropped below all the same.
      for (std::size_t i = 0; item != nullptr && i < *st.to_item; ++i) item = item->next_sibling;
      if (item != nullptr) {
        const Bounds b = w.layout_bounds(item->layout_id);
        const float top = bounds.top() + border.top;
        const float bottom = bounds.bottom() - border.bottom;
        // Layout bounds leave the scroll offset out, so it is added to find where the item shows.
        // With a visible span of 100 to 300, an item at 350 to 380 and offset 0, the new offset is
        // 300 - 380 = -80.
        if (b.top() + st.offset.y < top) {
          st.offset.y = top - b.top();
        } else if (b.bottom() + st.offset.y > bottom) {
          st.offset.y = bottom - b.bottom();
        }
      }
    }
    st.to_item.reset();
    // The offset may come from a frame with a longer range, so it is clamped before the children
    // are placed by it.
    active_scroll->clamp();
    st.bounds = bounds;
    // Pushed after the content mask, so that the children move while the clip stays in place.
    w.push_element_offset(st.offset);
  }
  for (Element* c = first; c != nullptr; c = c->next_sibling) c->prepaint(w, app);
  if (active_scroll != nullptr) w.pop_element_offset();
  if (clipped) w.pop_content_mask();
  if (has_group) w.pop_group();
  if (text) w.pop_text_style();
  if (has_id) w.pop_id();
}

// The element's own look: fade, shadows, background and border; the radii and border widths
// found are also those of its clip.
void DivElement::paint_look(Window& w, const Style& st, bool& faded, Corners<float>& radii,
                            Edges<float>& border) {
  const Style* s = &st;
  const StyleLook& look = s->looks();
  // The opacity stays pushed on return, so that the fade covers the children as well; `paint` pops
  // it at the end when `faded` is set.
  faded = look.opacity < 1.0f;
  if (faded) w.push_opacity(std::max(0.0f, look.opacity));

  const float rem = w.rem_size();
  radii = resolve_radii(look.corner_radii, bounds.size, rem);
  border = resolve_edges(s->border_widths, bounds.size.width, rem);
  for (std::uint8_t i = 0; i < look.shadow_count; ++i) {
    const BoxShadow& sh = look.shadows[i];
    ShadowPrim p;
    // The spread grows the box on both sides: left 10, width 100, offset 2 and spread 4 give left
    // 8 and width 108.
    p.bounds = {{bounds.left() + sh.offset.x - sh.spread, bounds.top() + sh.offset.y - sh.spread},
                {bounds.size.width + 2 * sh.spread, bounds.size.height + 2 * sh.spread}};
    p.radii = radii;
    p.color = sh.color;
    p.blur = sh.blur;
    p.cut = bounds;
    p.cut_radii = radii;
    w.paint_shadow(p);
  }
  // The quad is skipped when neither a background nor a border would show; a border needs both a
  // width and a colour that isn't transparent.
  const bool has_border =
      border.top > 0 || border.right > 0 || border.bottom > 0 || border.left > 0;
  if ((look.background && !look.background->transparent()) ||
      (has_border && !look.border_color.transparent())) {
    w.paint_quad(
        {bounds, radii, look.background.value_or(transparent_black()), border, look.border_color});
  }
}

void DivElement::paint(Window& w, App& app) {
  if ((style_bits & kHidden) != 0) return;
  if (has_id) w.push_id(id);
  if (has_group) w.push_group(group, hitbox);

  // Pressed state lives under the element's id so that it survives the redraw after the press.
  PressState* press = nullptr;
  if (has_clicks || active) {
    if (!has_id) fatal("an element with click listeners or an active style needs an id");
    press = &w.own_state<PressState>([] { return PressState{}; });
    w.register_press(press);
  }

  const bool hovered = w.is_hovered(hitbox);
  const bool pressed = press != nullptr && press->pressed;
  const Style* s = &style;
  bool refined_style = false;
  bool group_hovered = false;
  // This first walk only finds out whether a group is hovered, so that the style is copied at most
  // once, below.
  for (const GroupHover* g = group_hovers; g != nullptr; g = g->next) {
    if (w.is_hovered(w.group_hitbox(g->group))) group_hovered = true;
  }
  if ((hover && hovered) || (active && pressed) || group_hovered) {
    // Only a refined element pays for a copy of its style.
    Style* refined = current_arena().make<Style>(style);
    StyleRefiner r(*refined);
    // The order decides who wins when refiners set the same field: group hover first, then the
    // element's own hover, then the pressed look. Layout is already done, so a refined size or
    // display does not move anything in this frame.
    for (const GroupHover* g = group_hovers; g != nullptr; g = g->next) {
      if (w.is_hovered(w.group_hitbox(g->group))) g->refine(r);
    }
    if (hover && hovered) hover(r);
    if (active && pressed) active(r);
    s = refined;
    refined_style = true;
  }
  // Unrefined, the bits read while the layout was requested stand for the style.
  const bool has_cursor = refined_style ? s->cursor.has_value() : (style_bits & kCursor) != 0;
  const bool clipped = refined_style ? clips(*s) : (style_bits & kClips) != 0;
  const bool text = refined_style ? s->has_text() : (style_bits & kText) != 0;

  // A group hover can add a cursor to an element that has no hitbox of its own, hence the second
  // test.
  if (has_cursor && hitbox != kNoHitbox) w.set_cursor(hitbox, *s->cursor);
  bool faded = false;
  Corners<float> radii;
  Edges<float> border;
  // A clipped element goes through here even when its look is plain, because the mask for its
  // children needs the radii and border widths found on the way.
  if (refined_style || (style_bits & kPlainLook) == 0 || clipped)
    paint_look(w, *s, faded, radii, border);

  // A negative result only skips the details; `end_inspect` is still called below for any element
  // with an id.
  if (has_id && w.begin_inspect(id, bounds, role, label) >= 0) {
    if (focus) w.inspect_focus(focus->id());
    if (states) w.inspect_states(*states);
    if (value) w.inspect_value(*value);
    for (const DivAccessibleAction* a = accessible_actions; a != nullptr; a = a->next) {
      w.inspect_action(a->action, &a->fn);
    }
  }
  const bool node = focus || has_key_context;
  bool has_key_listeners = false;
  for (const DivListener* l = listeners; l != nullptr; l = l->next) {
    if (l->kind == DivListener::Kind::KeyDown || l->kind == DivListener::Kind::KeyUp ||
        l->kind == DivListener::Kind::ModifiersChanged || l->kind == DivListener::Kind::Action) {
      has_key_listeners = true;
    }
  }
  // The node stays open until the children are painted, so theirs nest inside it. An element
  // without focus passes 0 as its focus id.
  const bool dispatch_node = node || has_key_listeners;
  if (dispatch_node) w.begin_dispatch_node(focus ? focus->id() : 0, key_context);

  // The handlers run after `paint` has returned, so they copy the hitbox id and hold pointers to
  // the listener nodes, which must stay alive as long as the handlers can be called.
  const HitboxId hb = hitbox;
  for (DivListener* l = listeners; l != nullptr; l = l->next) {
    switch (l->kind) {
      case DivListener::Kind::MouseDown:
        w.on_mouse_event<MouseDownEvent>(
            [hb, l](const MouseDownEvent& e, DispatchPhase p, Window& win, App& a) {
              // A listener without a button answers to all of them.
              if (p == l->phase && (!l->button || e.button == *l->button) && win.is_hovered(hb))
                l->fn(&e, win, a);
            });
        break;
      case DivListener::Kind::MouseUp:
        w.on_mouse_event<MouseUpEvent>(
            [hb, l](const MouseUpEvent& e, DispatchPhase p, Window& win, App& a) {
              if (p == l->phase && (!l->button || e.button == *l->button) && win.is_hovered(hb))
                l->fn(&e, win, a);
            });
        break;
      case DivListener::Kind::MouseMove:
        w.on_mouse_event<MouseMoveEvent>(
            [hb, l](const MouseMoveEvent& e, DispatchPhase p, Window& win, App& a) {
              if (p == l->phase && win.is_hovered(hb)) l->fn(&e, win, a);
            });
        break;
      case DivListener::Kind::Wheel:
        w.on_mouse_event<ScrollWheelEvent>(
            [hb, l](const ScrollWheelEvent& e, DispatchPhase p, Window& win, App& a) {
              if (p == l->phase && win.is_hovered(hb)) l->fn(&e, win, a);
            });
        break;
      case DivListener::Kind::KeyDown:
        w.on_key_listener(true, l->fn, l->phase);
        break;
      case DivListener::Kind::KeyUp:
        w.on_key_listener(false, l->fn, l->phase);
        break;
      case DivListener::Kind::ModifiersChanged:
        w.on_modifiers_listener(l->fn, l->phase);
        break;
      case DivListener::Kind::Action:
        w.on_action_listener(
            l->action,
            [l](const AnyAction& a, Window& win, App& app_ref) { l->fn(&a, win, app_ref); },
            l->phase);
        break;
      case DivListener::Kind::DragStart:
        // Fires on the left press itself, in the bubble phase whatever phase the listener names.
        // It passes on the hitbox's origin, or the pointer's position when the hitbox has no
        // bounds to give.
        w.on_mouse_event<MouseDownEvent>([hb, l](const MouseDownEvent& e, DispatchPhase p,
                                                 Window& win, App& a) {
          if (p != DispatchPhase::Bubble || e.button != MouseButton::Left || !win.is_hovered(hb))
            return;
          const std::optional<Bounds> b = win.hitbox_bounds(hb);
          const DragPress drag_press{&e, b ? b->origin : e.position};
          l->fn(&drag_press, win, a);
        });
        break;
      // Clicks are put together from press and release below, and the layout listeners already ran
      // in `prepaint`.
      case DivListener::Kind::Click:
      case DivListener::Kind::AfterLayout:
        break;
    }
  }
  if (tooltip) {
    if (!has_id) fatal("an element with a tooltip needs an id");
    w.register_tooltip(hb, &tooltip);
  }
  if (press != nullptr) {
    PressState* ps = press;
    w.on_mouse_event<MouseDownEvent>(
        [hb, ps](const MouseDownEvent& e, DispatchPhase p, Window& win, App&) {
          if (p == DispatchPhase::Bubble && e.button == MouseButton::Left && win.is_hovered(hb)) {
            ps->pressed = true;
            ps->down = e;
            win.refresh();
          }
        });
    if (has_clicks) {
      DivListener* head = listeners;
      w.on_mouse_event<MouseUpEvent>(
          [hb, ps, head](const MouseUpEvent& e, DispatchPhase p, Window& win, App& a) {
            // A click needs a press that began on this element and a release still over it, both
            // with the left button. The listeners then run in the order they were added until one
            // stops propagation.
            if (p != DispatchPhase::Bubble || e.button != MouseButton::Left || !ps->pressed ||
                !win.is_hovered(hb))
              return;
            const ClickEvent click{ps->down, e};
            for (DivListener* l = head; l != nullptr && !win.propagation_stopped(); l = l->next) {
              if (l->kind == DivListener::Kind::Click) l->fn(&click, win, a);
            }
          });
    }
  }
  if (focus) {
    const FocusHandle* fh = focus;
    w.on_mouse_event<MouseDownEvent>(
        [hb, fh](const MouseDownEvent&, DispatchPhase p, Window& win, App&) {
          if (p == DispatchPhase::Bubble && !win.default_prevented() && win.is_hovered(hb)) {
            win.focus(*fh);
            win.prevent_default();  // the innermost focusable element keeps the focus
          }
        });
  }
  if (active_scroll != nullptr) {
    ScrollHandle* handle = active_scroll;
    const bool sx = style.overflow_x == Overflow::Scroll, sy = style.overflow_y == Overflow::Scroll;
    w.on_mouse_event<ScrollWheelEvent>(
        [hb, handle, sx, sy](const ScrollWheelEvent& e, DispatchPhase p, Window& win, App&) {
          if (p != DispatchPhase::Bubble || !win.is_hovered(hb)) return;
          // Line-based wheel deltas become pixels: 3 lines at a line height of 20 move 60.
          const float unit = e.in_lines ? win.line_height() : 1.0f;
          const Point before = handle->offset();
          Point next = before;
          if (sx) next.x += e.delta.x * unit;
          if (sy) next.y += e.delta.y * unit;
          handle->set_offset(next);
          handle->clamp();
          // The event is consumed only if the offset really moved. At the end of its range the
          // element lets the wheel through, so that a scrolling ancestor can take it.
          if (handle->offset() != before) {
            win.stop_propagation();
            win.refresh();
          }
        });
  }

  if (text) w.push_text_style(s->text());
  if (clipped) {
    Corners<float> inner = radii;
    // The clip follows the inner edge of the border, so the radii shrink by the widest side:
    // radius 8 and border 2 leave 6, and never less than 0. With one axis open the mask has no
    // corners near the box, so they are square.
    if (s->overflow_x != Overflow::Visible && s->overflow_y != Overflow::Visible) {
      const float shrink = std::max({border.top, border.right, border.bottom, border.left});
      inner = {std::max(0.0f, radii.top_left - shrink), std::max(0.0f, radii.top_right - shrink),
               std::max(0.0f, radii.bottom_right - shrink),
               std::max(0.0f, radii.bottom_left - shrink)};
    } else {
      inner = {};
    }
    w.push_content_mask(clip_bounds(*s, bounds, border), inner);
  }
  // The same offset that `prepaint` pushed, so the children are drawn where their hitboxes were
  // placed.
  if (active_scroll != nullptr) w.push_element_offset(active_scroll->offset());
  for (Element* c = first; c != nullptr; c = c->next_sibling) c->paint(w, app);
  if (active_scroll != nullptr) w.pop_element_offset();
  if (clipped) w.pop_content_mask();
  if (text) w.pop_text_style();

  if (dispatch_node) w.end_dispatch_node();
  if (has_id) w.end_inspect();
  if (faded) w.pop_opacity();
  if (has_group) w.pop_group();
  if (has_id) w.pop_id();
}

}  // namespace detail

}  // namespace marvek::ui
