/*
 * Runs a window's frames and input. draw() renders the root view, lays it out, prepaints and
 * paints it into next_, then swaps next_ with rendered_, the frame that input is tested and
 * dispatched against until the next draw. State changes call refresh(), which asks the platform
 * for a frame once until that frame is drawn. Drawing and event dispatch exclude each other,
 * because handlers walk the lists of rendered_ that a draw would swap. Stacks for ids, styles,
 * offsets, masks and opacity carry the context down the element tree and are reset before each
 * pass.
 */
#include "ui/window.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "base/clock.hpp"
#include "ui/div.hpp"

namespace marvek::ui {

namespace {

// Stands for "without limit": the starting clip spans -1e9 to 1e9 on both axes, and a pointer that
// left the window is put at (-1e9, -1e9).
constexpr float kHuge = 1e9f;
constexpr std::uint64_t kPathSeed = 0x6a09e667f3bcc908ull;

// Depends on the order of its arguments, so that the path "a" then "b" hashes differently from "b"
// then "a". The shifts and multiplications at the end spread small differences over all 64 bits.
std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  std::uint64_t x = h ^ (v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2));
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ull;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebull;
  x ^= x >> 31;
  return x;
}

}  // namespace

// FNV-1a over the bytes of the name, with the number mixed in only for numbered ids. Two ids can
// still share a hash, so find_state compares the whole path after the lookup.
std::uint64_t ElementId::hash() const {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : name_) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  if (numbered_) h = mix(h, number_ + 1);
  return h;
}

// The name "row" with the number 3 reads "row#3"; without a number it is just "row".
std::string ElementId::text() const {
  if (!numbered_) return std::string(name_);
  return fmt::format("{}#{}", name_, number_);
}

void Window::Frame::clear() {
  pointer_moves.clear();
  input_handlers.clear();
  tooltips.clear();
  hitboxes.clear();
  hovered.clear();
  mouse_listeners.clear();
  nodes.clear();
  key_listeners.clear();
  action_listeners.clear();
  cursors.clear();
  presses.clear();
  inspected.clear();
  accessible_actions.clear();
  display.clear();
  cursor = CursorStyle::Arrow;
}

// A zoom of zero, below zero or NaN becomes 1, because input positions are divided by it. The
// reserved id is the source under which activation and appearance events are sent and observed.
Window::Window(App& app, const WindowOptions& options)
    : app_(&app), size_(options.size), zoom_(options.zoom > 0 ? options.zoom : 1) {
  event_source_ = app.reserve_entity_id();
  begin_frame_state();
}

// Setting the current value again does nothing, so observers hear of changes only. The field is
// set before the event goes out, so an observer that reads it finds the new value.
void Window::set_active(bool active) {
  if (active == active_) return;
  active_ = active;
  app_->emit_event(event_source_, type_tag<ActivationChanged>(),
                   std::make_shared<const ActivationChanged>(ActivationChanged{active}));
  refresh();
}

void Window::set_appearance(WindowAppearance appearance) {
  if (appearance == appearance_) return;
  appearance_ = appearance;
  app_->emit_event(event_source_, type_tag<AppearanceChanged>(),
                   std::make_shared<const AppearanceChanged>(AppearanceChanged{appearance}));
  refresh();
}

// The callback keeps a raw pointer to this window. The destructor therefore has the app forget the
// subscribers of event_source_.
Subscription Window::observe_activation(std::function<void(Window&, App&)> f) {
  return app_->add_subscriber(event_source_, type_tag<ActivationChanged>(),
                              [this, f = std::move(f)](const void*, App& app) {
                                f(*this, app);
                                return true;
                              });
}

Subscription Window::observe_appearance(std::function<void(Window&, App&)> f) {
  return app_->add_subscriber(event_source_, type_tag<AppearanceChanged>(),
                              [this, f = std::move(f)](const void*, App& app) {
                                f(*this, app);
                                return true;
                              });
}

// Registers for the frame being drawn, so an input has to do this again in each frame. An invalid
// focus handle or a null handler is ignored.
void Window::handle_input(const FocusHandle& focus, std::shared_ptr<InputHandler> handler) {
  if (!focus.valid() || !handler) return;
  next_.input_handlers.push_back({focus.id(), std::move(handler)});
}

// Looks in the last drawn frame, where the first entry for the focus wins. The result is null with
// nothing focused, or when the focused element registered no handler.
std::shared_ptr<InputHandler> Window::focused_input_handler() const {
  if (!focus_) return nullptr;
  for (const InputHandlerEntry& e : rendered_.input_handlers) {
    if (e.focus == *focus_) return e.handler;
  }
  return nullptr;
}

Window::~Window() { app_->forget_subscribers(event_source_); }

void Window::set_root(AnyView root) {
  root_ = std::move(root);
  refresh();
}

void Window::resize(Size size) {
  if (size == size_) return;
  size_ = size;
  refresh();
}

// The negated comparison also rejects NaN, for which every ordering comparison is false.
void Window::set_zoom(float zoom) {
  if (!(zoom > 0) || !std::isfinite(zoom) || zoom == zoom_) return;
  zoom_ = zoom;
  refresh();
}

// dirty_ folds many requests into one: three calls between two draws reach the platform once.
// draw() clears the flag before it renders, so a call made while rendering asks for one more
// frame.
void Window::refresh() {
  if (dirty_) return;
  dirty_ = true;
  request_frame_from_platform();
}

void Window::request_frame_from_platform() {
  if (frame_requester_) frame_requester_();
}

// The callback runs at the start of the next draw(), before the root view renders. The frame is
// requested here because nothing else may have changed.
void Window::on_next_frame(std::function<void(Window&, App&)> f) {
  next_frame_callbacks_.push_back(std::move(f));
  if (!dirty_) {
    dirty_ = true;
    request_frame_from_platform();
  }
}

void Window::defer(std::function<void(Window&, App&)> f) {
  Window* self = this;
  App* app = app_;
  app_->defer([self, app, f = std::move(f)](App&) {
    // The window may have been closed in between.
    for (const auto& w : app->windows()) {
      // The stored pointer is only compared until a live window matches it, so a closed window is
      // never dereferenced; its callback is dropped. Returning straight after the call matters
      // because the callback may change the list being walked.
      if (w.get() == self) {
        f(*self, *app);
        return;
      }
    }
  });
}

// Runs before render, before prepaint and before paint, so that each pass starts from the same
// context. Styles, offsets, masks, opacities and path hashes keep one bottom entry, which lets the
// code read back() without a check for empty.
void Window::begin_frame_state() {
  id_stack_.clear();
  path_hashes_.assign(1, kPathSeed);
  text_styles_.assign(1, TextStyle{});
  offsets_.assign(1, Point{});
  masks_.assign(1, Bounds{{-kHuge, -kHuge}, {2 * kHuge, 2 * kHuge}});
  opacities_.assign(1, 1.0f);
  groups_.clear();
  node_stack_.clear();
  inspect_stack_.clear();
}

// A nested draw, or one from inside an event handler, would replace the lists the outer call is
// still walking, so it is fatal. The steps below depend on their order: callbacks, render, layout,
// prepaint, hit test, paint, and only then the swap of the frames.
void Window::draw() {
  if (drawing_ || dispatching_)
    detail::fatal("draw() called while a frame or an event is in progress");
  drawing_ = true;
  app_->begin_update();
  std::vector<std::function<void(Window&, App&)>> callbacks;
  // The list is swapped out first, so a callback that registers another one does not change the
  // list being walked; the new one waits for a later draw.
  callbacks.swap(next_frame_callbacks_);
  for (auto& f : callbacks) f(*this, *app_);
  // Cleared after the callbacks and before render: a refresh from a callback is met by this very
  // frame, one from render needs another.
  dirty_ = false;

  FrameArena& arena = arenas_[next_arena_];
  // next_ holds the frame before the last one, and its entries can point into the arena reset
  // below, so it is emptied first. The two arenas take turns: while this one is refilled,
  // rendered_ keeps using the other.
  next_.clear();
  arena.reset();
  ArenaScope scope(arena);
  layout_.clear();
  layout_.set_rem_size(rem_size());
  drawn_next_.clear();
  deferred_.clear();
  begin_frame_state();
  app_->set_drawing_window(this);

  // Real time, not the executor's clock: this measures the work itself.
  const auto t0 = clock::steady_now();
  Element* root = nullptr;
  if (root_) root = root_.render(*this, *app_).get();
  // Only a root that is a div with a focus handle sets this; 0 means none. It is the last resort
  // for the focus at the end of the draw.
  FocusId root_focus = 0;
  if (const auto* d = dynamic_cast<const detail::DivElement*>(root);
      d != nullptr && d->focus != nullptr)
    root_focus = d->focus->id();
  const auto t1 = clock::steady_now();
  // Starting at t1 makes the later phases measure zero when there is no root.
  auto t2 = t1, t3 = t1, t4 = t1;
  next_.display.size = viewport_size();
  next_.display.scale = zoom_;
  if (root != nullptr) {
    const LayoutId id = root->request_layout(*this, *app_);
    layout_.compute(id, viewport_size());
    // Overlays are laid out before prepaint, which needs their origins, and before the swap, since
    // the tooltip's builder is looked up in rendered_.
    build_overlays();
    t2 = clock::steady_now();
    begin_frame_state();
    root->prepaint(*this, *app_);
    // Deferred elements come after the whole tree in both passes, so their hitboxes are found
    // first by the hit test and their primitives lie on top.
    run_deferred_draws(false);
    // Overlays (the drag preview, the tooltip) never take the pointer.
    overlay_hitboxes_off_ = true;
    for (const Overlay& o : overlays_) {
      push_element_offset(o.origin);
      o.element->prepaint(*this, *app_);
      pop_element_offset();
    }
    overlay_hitboxes_off_ = false;
    // Needs every hitbox of the frame, so it follows prepaint, and precedes paint, where
    // is_hovered() then answers from the new layout. During prepaint next_.hovered is still empty.
    next_.hovered = hit_test(next_, mouse_position_);
    t3 = clock::steady_now();
    begin_frame_state();
    // From here on content masks also write clip primitives. During prepaint they only trim
    // hitboxes.
    painting_ = true;
    // Node 0 encloses everything painted. focus_path() falls back to it when nothing drawn has the
    // focus, so listeners at the window's root are still reached.
    begin_dispatch_node(0, {});
    root->paint(*this, *app_);
    run_deferred_draws(true);
    for (const Overlay& o : overlays_) {
      push_element_offset(o.origin);
      o.element->paint(*this, *app_);
      pop_element_offset();
    }
    end_dispatch_node();
    painting_ = false;
    t4 = clock::steady_now();
  }
  overlays_.clear();
  timings_ = {t1 - t0, t2 - t1, t3 - t2, t4 - t3};
  // The hovered hitboxes come topmost first, and the first one with a cursor decides. If hitbox 5
  // set none and hitbox 3 below it did, the cursor of 3 shows. Within one hitbox the last cursor
  // set wins; with no match the arrow from clear() stays.
  for (HitboxId h : next_.hovered) {
    auto it = std::find_if(next_.cursors.rbegin(), next_.cursors.rend(),
                           [&](const CursorRegion& c) { return c.hitbox == h; });
    if (it != next_.cursors.rend()) {
      next_.cursor = it->cursor;
      break;
    }
  }
  app_->set_drawing_window(nullptr);
  if (root != nullptr) {
    // What lies under the pointer, topmost first, as the hit test finds it. Rows of one size
    // that move by a whole row keep their bounds under the pointer, so their order counts too.
    const auto under = [this](const Frame& frame) {
      std::vector<std::pair<HitboxId, Bounds>> found;
      for (auto it = frame.hitboxes.rbegin(); it != frame.hitboxes.rend(); ++it) {
        if (!it->bounds.contains(mouse_position_)) continue;
        found.emplace_back(it->id, it->bounds);
        if (it->blocks) break;
      }
      return found;
    };
    // Must run before the swap, while rendered_ is still the frame the user saw. Ids count
    // insertions, so a new hitbox ahead of the ones under the pointer shifts their ids and counts
    // as a change too.
    if (under(rendered_) != under(next_)) {
      // The content moved under a pointer that stayed (a list scrolled, a row grew): the elements
      // that follow the pointer (link hover, tooltips, drop targets) learn it from a move where it
      // is, after this frame, as if the user had nudged it.
      std::weak_ptr<TooltipState> alive = tooltip_;
      const Point at = mouse_position_;
      // Posted rather than sent at once, since dispatch_event() is fatal during a draw. The weak
      // pointer to the tooltip state doubles as the sign that the window still exists.
      app_->executor().post([this, alive, at] {
        if (alive.expired() || mouse_position_ != at) return;  // gone, or a real move came first
        MouseMoveEvent e;
        // dispatch_event() divides by the zoom, so it is multiplied in here: at zoom 2 a content x
        // of 50 travels as 100 and arrives as 50.
        e.position = {at.x * zoom_, at.y * zoom_};
        // The event has room for one button, and left goes first. A move that claimed no pressed
        // button would clear held_buttons_ and disarm a drag that is about to start.
        for (const MouseButton b : {MouseButton::Left, MouseButton::Right, MouseButton::Middle}) {
          if (held_buttons_.contains(b)) {
            e.pressed = true;
            e.pressed_button = b;
            break;
          }
        }
        dispatch_event(e);
      });
    }
  }

  // find_state() moved the entries used in this frame into next_states_. What is left here belongs
  // to elements that did not ask for it, and is dropped. After the swap next_states_ is the empty
  // map.
  states_.clear();
  std::swap(states_, next_states_);
  std::swap(drawn_, drawn_next_);
  // Asked before the swap, while rendered_ is still the previous frame; the same question after it
  // refers to the new one.
  const bool focus_was_drawn = focus_ && drawn_focus(*focus_);
  std::swap(rendered_, next_);
  next_arena_ ^= 1;
  ++frame_count_;
  drawing_ = false;
  // A focused element the last frame drew and this one does not would leave the keys with no
  // path but the window's: the focus goes to the nearest element around it that this frame
  // still draws (a list whose row went), else back to the root view. A focus never drawn yet
  // stays, for an element that a later frame brings.
  if (root != nullptr && focus_was_drawn && !drawn_focus(*focus_)) {
    // The last frame, now in next_ until the next one starts, says what was around it.
    const auto& last = next_.nodes;
    const auto at = std::find_if(last.begin(), last.end(),
                                 [&](const DispatchNode& n) { return n.focus == *focus_; });
    // The search above finds a node because focus_was_drawn is true. Climbing from its parent
    // skips nodes without focus: if row 9 inside list 4 disappears and the list is still drawn, 4
    // gets the focus.
    std::optional<FocusId> kept;
    for (std::int32_t n = at->parent; n >= 0 && !kept;
         n = last[static_cast<std::size_t>(n)].parent) {
      const FocusId f = last[static_cast<std::size_t>(n)].focus;
      if (f != 0 && f != *focus_ && drawn_focus(f)) kept = f;
    }
    // If the root has no focus either, kept stays empty and set_focus() clears the focus.
    if (!kept && root_focus != 0) kept = root_focus;
    set_focus(kept);
  }
  app_->end_update();
}

bool Window::drawn_focus(FocusId id) const {
  return std::any_of(rendered_.nodes.begin(), rendered_.nodes.end(),
                     [id](const DispatchNode& n) { return n.focus == id; });
}

// Only the prepaint pass sorts; paint reuses that order, so hitboxes and pixels stack alike.
// Higher priorities go later and end on top, and equal ones keep the order in which they were
// deferred: priorities 1, 0, 1 run as 0, then the first 1, then the second.
void Window::run_deferred_draws(bool paint) {
  if (!paint) {
    std::stable_sort(
        deferred_.begin(), deferred_.end(),
        [](const DeferredDraw& a, const DeferredDraw& b) { return a.priority < b.priority; });
  }
  for (std::size_t i = 0; i < deferred_.size(); ++i) {
    // A copy, with the size read again on each round, because an element may defer another one
    // here and the growing vector can move its entries. The new one is handled at the end of the
    // same loop.
    const DeferredDraw d = deferred_[i];
    // The element draws in the context it was deferred from, minus the ancestors' clipping.
    id_stack_.assign(d.ids.begin(), d.ids.end());
    // Only the seed is kept; path_hash() rebuilds the rest from the restored ids when it is asked.
    path_hashes_.assign(1, kPathSeed);
    text_styles_.push_back(d.text_style);
    offsets_.push_back(d.offset);
    opacities_.push_back(d.opacity);
    if (paint) {
      d.element->paint(*this, *app_);
    } else {
      d.element->prepaint(*this, *app_);
    }
    opacities_.pop_back();
    offsets_.pop_back();
    text_styles_.pop_back();
  }
  id_stack_.clear();
  path_hashes_.assign(1, kPathSeed);
}

// The stacks will have unwound by the time the element draws, so the ids are copied into the
// frame's arena and the offset, style and opacity are saved by value. The mask is left out, which
// is what frees the element from its ancestors' clipping. At least one slot is allocated, even for
// an empty path.
void Window::defer_draw(Element* element, int priority) {
  auto* ids = static_cast<ElementId*>(current_arena().allocate(
      sizeof(ElementId) * std::max<std::size_t>(1, id_stack_.size()), alignof(ElementId)));
  for (std::size_t i = 0; i < id_stack_.size(); ++i) new (ids + i) ElementId(id_stack_[i]);
  deferred_.push_back({element, priority, deferred_sequence_++, offsets_.back(),
                       std::span<ElementId>(ids, id_stack_.size()), text_styles_.back(),
                       opacities_.back()});
}

void Window::push_id(const ElementId& id) { id_stack_.push_back(id); }

void Window::pop_id() {
  id_stack_.pop_back();
  // Hashes are computed on demand, so the popped id may have none. With ids a, b and hashes for
  // the seed, a and ab, popping b leaves 3 hashes against 1 id, and the hash of ab goes. If only
  // the seed was there, nothing is dropped.
  if (path_hashes_.size() > id_stack_.size() + 1) path_hashes_.pop_back();
}

// Entry k covers the first k ids, so the loop adds only the levels not hashed yet. Siblings share
// the hashes of their common ancestors.
std::uint64_t Window::path_hash() const {
  while (path_hashes_.size() <= id_stack_.size()) {
    path_hashes_.push_back(mix(path_hashes_.back(), id_stack_[path_hashes_.size() - 1].hash()));
  }
  return path_hashes_.back();
}

// Compares id by id, which keeps two paths with the same hash from sharing state.
bool Window::path_matches(const StateEntry& e) const {
  if (e.path.size() != id_stack_.size()) return false;
  for (std::size_t i = 0; i < e.path.size(); ++i) {
    if (!e.path[i].matches(id_stack_[i])) return false;
  }
  return true;
}

// Looks first among the states already used in this frame, then claims one from the last frame.
// The type is part of the key, so one element can keep several kinds of state. Null means that
// neither frame has one.
Window::StateEntry* Window::find_state(std::uint64_t hash, TypeTag type) {
  auto [a, b] = next_states_.equal_range(hash);
  for (auto it = a; it != b; ++it) {
    if (it->second.type == type && path_matches(it->second)) return &it->second;
  }
  auto [c, d] = states_.equal_range(hash);
  for (auto it = c; it != d; ++it) {
    if (it->second.type == type && path_matches(it->second)) {
      // Moving the map node, not its content, keeps the entry's address, so pointers to the state
      // stay valid from frame to frame.
      auto node = states_.extract(it);
      return &next_states_.insert(std::move(node))->second;
    }
  }
  return nullptr;
}

void Window::push_text_style(const TextStyleRefinement& refinement) {
  text_styles_.push_back(refinement.apply(text_styles_.back(), rem_size()));
}

// The stacked mask is the intersection with the outer ones and trims hitboxes to a plain
// rectangle, without the rounded corners. The primitive carries this element's own bounds and
// radii. Each push needs its pop, or the clips in the display list no longer pair up.
void Window::push_content_mask(Bounds bounds, Corners<float> radii) {
  masks_.push_back(masks_.back().intersect(bounds));
  if (painting_) next_.display.primitives.push_back(PushClipPrim{bounds, radii});
}

void Window::pop_content_mask() {
  masks_.pop_back();
  if (painting_) next_.display.primitives.push_back(PopClipPrim{});
}

HitboxId Window::insert_hitbox(Bounds bounds, bool blocks_pointer) {
  if (overlay_hitboxes_off_) return kNoHitbox;
  // Ids are positions plus one: the third hitbox is 3, and hitbox_bounds() reads index 2 for it.
  // They hold for one frame only.
  const HitboxId id = static_cast<HitboxId>(next_.hitboxes.size() + 1);
  // Trimmed to the mask, so an element scrolled partly out of view reacts only where it shows.
  next_.hitboxes.push_back({id, bounds.intersect(masks_.back()), blocks_pointer});
  return id;
}

bool Window::is_hovered(HitboxId hitbox) const {
  if (hitbox == kNoHitbox) return false;
  // During a frame the new hit areas decide; between frames the drawn ones do.
  const auto& hovered = drawing_ ? next_.hovered : rendered_.hovered;
  return std::find(hovered.begin(), hovered.end(), hitbox) != hovered.end();
}

void Window::set_cursor(HitboxId hitbox, CursorStyle cursor) {
  next_.cursors.push_back({hitbox, cursor});
}

void Window::push_group(std::string_view name, HitboxId hitbox) {
  groups_.push_back({name, hitbox});
}
void Window::pop_group() { groups_.pop_back(); }

// Searches from the innermost group outwards, so a nested group hides an outer one of the same
// name.
HitboxId Window::group_hitbox(std::string_view name) const {
  for (auto it = groups_.rbegin(); it != groups_.rend(); ++it) {
    if (it->name == name) return it->hitbox;
  }
  return kNoHitbox;
}

// Walks from the last inserted hitbox to the first, which gives topmost first. A blocking hitbox
// is still hit but ends the walk: with 1, 2 (blocking) and 3 all under the point, the result is 3,
// 2.
std::vector<HitboxId> Window::hit_test(const Frame& frame, Point position) const {
  std::vector<HitboxId> hits;
  for (auto it = frame.hitboxes.rbegin(); it != frame.hitboxes.rend(); ++it) {
    if (!it->bounds.contains(position)) continue;
    hits.push_back(it->id);
    if (it->blocks) break;
  }
  return hits;
}

// Asks for a frame only when the set of hovered hitboxes changes, not for each move inside the
// same elements.
void Window::update_hover(Frame& frame) {
  std::vector<HitboxId> hits = hit_test(frame, mouse_position_);
  if (hits != frame.hovered) {
    frame.hovered = std::move(hits);
    refresh();
  }
}

// A node is added before its children, so a parent's index is smaller than theirs; -1 marks the
// root. The listener functions below attach to the innermost open node and therefore need one
// open.
void Window::begin_dispatch_node(FocusId focus, std::string_view key_context) {
  const std::int32_t parent = node_stack_.empty() ? -1 : node_stack_.back();
  next_.nodes.push_back({parent, focus, key_context});
  node_stack_.push_back(static_cast<std::int32_t>(next_.nodes.size() - 1));
}

void Window::end_dispatch_node() { node_stack_.pop_back(); }

void Window::on_action_listener(ActionTypeId type, ArenaFn<void(const AnyAction&, Window&, App&)> f,
                                DispatchPhase phase) {
  next_.action_listeners.push_back(
      {static_cast<std::uint32_t>(node_stack_.back()), type, phase, f});
}

void Window::on_key_listener(bool down, ArenaFn<void(const void*, Window&, App&)> f,
                             DispatchPhase phase) {
  next_.key_listeners.push_back({static_cast<std::uint32_t>(node_stack_.back()),
                                 down ? KeyEventKind::Down : KeyEventKind::Up, phase, f});
}

void Window::on_modifiers_listener(ArenaFn<void(const void*, Window&, App&)> f,
                                   DispatchPhase phase) {
  next_.key_listeners.push_back(
      {static_cast<std::uint32_t>(node_stack_.back()), KeyEventKind::ModifiersChanged, phase, f});
}

void Window::paint_quad(const QuadPrim& quad) {
  QuadPrim q = quad;
  q.background = fade(q.background);
  q.border_color = fade(q.border_color);
  next_.display.primitives.push_back(q);
}

void Window::paint_shadow(const ShadowPrim& shadow) {
  ShadowPrim s = shadow;
  s.color = fade(s.color);
  next_.display.primitives.push_back(s);
}

void Window::paint_text_run(const TextRunPrim& run) {
  TextRunPrim r = run;
  r.color = fade(r.color);
  next_.display.primitives.push_back(r);
}

void Window::paint_image(const ImagePrim& image) {
  ImagePrim i = image;
  // An image is dimmed by its own factor instead of a faded color: 0.5 under a current opacity of
  // 0.5 gives 0.25.
  i.opacity *= opacities_.back();
  next_.display.primitives.push_back(std::move(i));
}

void Window::paint_icon(const IconPrim& icon) {
  IconPrim i = icon;
  i.color = fade(i.color);
  next_.display.primitives.push_back(i);
}

// Returns the element's index in the frame's inspected list, or -1 while inspection is off. The
// current mask is stored so that the visible part of the bounds can be told.
std::int32_t Window::begin_inspect(const ElementId& id, Bounds bounds, Role role,
                                   std::string_view label) {
  if (!inspecting_) return -1;
  const std::int32_t parent = inspect_stack_.empty() ? -1 : inspect_stack_.back();
  next_.inspected.push_back(
      {id, bounds, role, label, parent, {}, 0, {}, std::nullopt, std::nullopt, 0, masks_.back()});
  inspect_stack_.push_back(static_cast<std::int32_t>(next_.inspected.size() - 1));
  return inspect_stack_.back();
}

void Window::end_inspect() {
  if (inspecting_ && !inspect_stack_.empty()) inspect_stack_.pop_back();
}

void Window::inspect_text(std::string_view text) {
  if (!inspecting_) return;
  // The text goes to every open element, so an ancestor collects the text of its descendants.
  // "Save" and then "ctrl-s" read "Save ctrl-s"; an empty piece adds no space.
  for (std::int32_t i : inspect_stack_) {
    std::string& t = next_.inspected[static_cast<std::size_t>(i)].text;
    if (!t.empty() && !text.empty()) t += ' ';
    t += text;
  }
}

void Window::inspect_action(AccessibleAction action, const AccessibleActionFn* handler) {
  // No test of inspecting_ is needed: begin_inspect() pushes nothing while it is off. The handler
  // is kept as a pointer, so it has to live as long as this frame can be acted on.
  if (inspect_stack_.empty() || handler == nullptr) return;
  const auto index = static_cast<std::size_t>(inspect_stack_.back());
  next_.inspected[index].actions |= accessible_action_bit(action);
  next_.accessible_actions.push_back({index, action, handler});
}

// The index refers to the inspected list of the last drawn frame. The first handler for that
// element and action runs; false means there was none.
bool Window::perform_accessible_action(std::size_t index, AccessibleAction action,
                                       std::optional<double> data) {
  for (const Frame::ActionEntry& e : rendered_.accessible_actions) {
    if (e.element != index || e.action != action) continue;
    (*e.handler)(data, *this, *app_);
    return true;
  }
  return false;
}

void Window::inspect_focus(FocusId focus) {
  if (inspecting_ && !inspect_stack_.empty())
    next_.inspected[static_cast<std::size_t>(inspect_stack_.back())].focus = focus;
}

void Window::inspect_states(const AccessibleStates& states) {
  if (inspecting_ && !inspect_stack_.empty())
    next_.inspected[static_cast<std::size_t>(inspect_stack_.back())].states = states;
}

void Window::inspect_value(const AccessibleValue& value) {
  if (inspecting_ && !inspect_stack_.empty())
    next_.inspected[static_cast<std::size_t>(inspect_stack_.back())].value = value;
}

void Window::inspect_input(InspectedInput input) {
  if (inspecting_ && !inspect_stack_.empty())
    next_.inspected[static_cast<std::size_t>(inspect_stack_.back())].input = std::move(input);
}

void Window::entity_notified(EntityId id) {
  // Both sets count: an entity that first appears in the frame being drawn is not yet in drawn_,
  // and a change to it must not be missed.
  if (drawn_.contains(id) || drawn_next_.contains(id)) refresh();
}

// --- drags

void Window::begin_drag(ActiveDrag drag) {
  drag_ = std::move(drag);
  armed_drag_.reset();
  hide_tooltip();
  // A press that became a drag is no click.
  for (PressState* p : rendered_.presses) p->pressed = false;
  refresh();
}

void Window::end_drag() {
  if (!drag_) return;
  drag_.reset();
  refresh();
}

void Window::cancel_drag() {
  armed_drag_.reset();
  end_drag();
}

void Window::arm_drag(Point down, Point origin, std::function<void(Window&, App&, Point)> start) {
  // The innermost element pressed arms first.
  if (armed_drag_ || drag_) return;
  // The offset from the element's origin to the press, (10, 10) for a press at (50, 30) on an
  // element at (40, 20). build_overlays() subtracts it from the pointer, so the preview stays
  // where it was gripped.
  armed_drag_ = ArmedDrag{down, down - origin, std::move(start)};
}

std::optional<Bounds> Window::hitbox_bounds(HitboxId hitbox) const {
  const auto& boxes = drawing_ ? next_.hitboxes : rendered_.hitboxes;
  if (hitbox == kNoHitbox || hitbox > boxes.size()) return std::nullopt;
  return boxes[hitbox - 1].bounds;
}

// --- tooltips

void Window::register_tooltip(HitboxId hitbox, const ArenaFn<AnyElement(Window&, App&)>* build) {
  if (hitbox == kNoHitbox || build == nullptr || !*build) return;
  // Keyed by the hash of the id path, because hitbox ids are numbered anew in each frame while the
  // path of an element stays.
  next_.tooltips.push_back({hitbox, path_hash(), build});
}

void Window::update_tooltip() {
  std::uint64_t key = 0;
  if (!drag_) {
    // The innermost (last painted) hovered element with a tooltip.
    for (auto it = rendered_.tooltips.rbegin(); it != rendered_.tooltips.rend(); ++it) {
      if (is_hovered(it->hitbox)) {
        key = it->key;
        break;
      }
    }
  }
  TooltipState& t = *tooltip_;
  // Moving within the same element neither restarts its delay nor brings back a tooltip that was
  // hidden by a press or a key. That takes leaving for another element or for none.
  if (key == t.owner) return;
  t.owner = key;
  t.suppressed = false;
  // Old timers are left to run and find that they are out of date: one started as generation 5
  // does nothing once the count is 6. The count goes up before the return for "over nothing", so
  // leaving cancels as well.
  const std::uint64_t generation = ++t.generation;
  if (t.visible) {
    t.visible = false;
    refresh();
  }
  if (key == 0) return;
  std::weak_ptr<TooltipState> weak = tooltip_;
  app_->executor().post_after(kTooltipDelay, [this, weak, generation] {
    auto state = weak.lock();  // gone with the window
    if (!state || state->generation != generation || state->suppressed) return;
    state->visible = true;
    // Placed by where the pointer is when the delay ends, not where it entered the element.
    state->anchor = mouse_position_;
    refresh();
  });
}

// Voids a pending timer and takes down a visible tooltip. The owner stays, so update_tooltip()
// sees the same element on the next move and starts no new delay.
void Window::hide_tooltip() {
  TooltipState& t = *tooltip_;
  ++t.generation;
  t.suppressed = t.owner != 0;
  if (t.visible) {
    t.visible = false;
    refresh();
  }
}

void Window::build_overlays() {
  overlays_.clear();
  const Size view = viewport_size();
  if (drag_ && drag_->preview) {
    if (Element* e = drag_->preview(*this, *app_).get()) {
      const LayoutId id = e->request_layout(*this, *app_);
      layout_.compute(id, view);
      overlays_.push_back({e, id, mouse_position_ - drag_->grab_offset});
    }
  }
  TooltipState& t = *tooltip_;
  if (!t.visible) return;
  const TooltipEntry* entry = nullptr;
  // Reads the last frame, as this one has not painted its tooltips yet. There is no break, so the
  // last entry with the key wins.
  for (const TooltipEntry& c : rendered_.tooltips) {
    if (c.key == t.owner) entry = &c;
  }
  if (entry == nullptr) {
    t.visible = false;  // its element is gone
    return;
  }
  // The builder lives in the last frame's arena, which outlasts this draw.
  AnyElement content = (*entry->build)(*this, *app_);
  Element* e = AnyElement(div()
                              .id("tooltip")
                              .role(Role::Tooltip)
                              .max_w(px(std::min(kTooltipMaxWidth, view.width)))
                              .child(content))
                   .get();
  const LayoutId id = e->request_layout(*this, *app_);
  // As wide as its text needs, up to its cap: laid out in the whole window it would take all
  // of the cap even for one word.
  const float cap = std::min(kTooltipMaxWidth, view.width);
  const Size natural =
      layout_.measure(id, AvailableSpace::max_content(), AvailableSpace::max_content());
  // With a cap of 300, a natural width of 80 gives 80 and one of 500 gives 300, where the text
  // then has to fit the cap.
  layout_.compute(id, {std::min(natural.width, cap), view.height});
  const Size size = layout_.bounds(id).size;
  // Below the pointer, or above it when there is no room; always inside the window.
  constexpr float kBelow = 16, kAbove = 4;
  Point at{t.anchor.x, t.anchor.y + kBelow};
  // In a view 200 high with the pointer at 190, a tooltip 30 high would end at 190 + 16 + 30 =
  // 236, so it goes above, to 190 - 4 - 30 = 156.
  if (at.y + size.height > view.height) at.y = t.anchor.y - kAbove - size.height;
  // The inner max keeps the upper limit from dropping below the lower one, which std::clamp does
  // not allow. A tooltip wider than the window starts at its left edge.
  at.x = std::clamp(at.x, 0.0f, std::max(0.0f, view.width - size.width));
  at.y = std::clamp(at.y, 0.0f, std::max(0.0f, view.height - size.height));
  overlays_.push_back({e, id, at});
}

// --- input

bool Window::dispatch_event(const InputEvent& event) {
  if (drawing_) detail::fatal("input dispatched while a frame is drawn");
  app_->begin_update();
  dispatching_ = true;
  bool handled = false;
  // Platform positions become content positions: at zoom 2 a pointer at 100 is over content at 50.
  // Each mouse event is copied so that its listeners get the converted position.
  auto to_content = [&](Point p) { return Point{p.x / zoom_, p.y / zoom_}; };
  if (const auto* down = std::get_if<MouseDownEvent>(&event)) {
    MouseDownEvent e = *down;
    e.position = to_content(e.position);
    held_buttons_ = held_buttons_.with(e.button);
    mouse_position_ = e.position;
    update_hover(rendered_);
    hide_tooltip();
    // Disarmed before the dispatch, since the listeners of this press may arm a new drag.
    armed_drag_.reset();
    handled = dispatch_mouse(MouseKind::Down, &e);
  } else if (const auto* up = std::get_if<MouseUpEvent>(&event)) {
    MouseUpEvent e = *up;
    e.position = to_content(e.position);
    held_buttons_ = held_buttons_.without(e.button);
    mouse_position_ = e.position;
    update_hover(rendered_);
    // Dispatched before the press flags and the drag are cleared, so the listeners still find what
    // was pressed and what is being dragged.
    handled = dispatch_mouse(MouseKind::Up, &e);
    for (PressState* p : rendered_.presses) {
      if (p->pressed) {
        p->pressed = false;
        refresh();
      }
    }
    // A framework drag ends with the release, taken by a drop target or not.
    if (e.button == MouseButton::Left) {
      armed_drag_.reset();
      if (drag_ && !drag_->external) end_drag();
    }
  } else if (const auto* move = std::get_if<MouseMoveEvent>(&event)) {
    MouseMoveEvent e = *move;
    e.position = to_content(e.position);
    // A move with no button pressed clears the whole set, which also makes up for a release that
    // never reached the window.
    held_buttons_ = e.pressed ? held_buttons_.with(e.pressed_button) : MouseButtons{};
    mouse_position_ = e.position;
    update_hover(rendered_);
    // These callbacks get each move before the listeners, hovered or not, and cannot stop it.
    for (std::size_t i = 0; i < rendered_.pointer_moves.size(); ++i) {
      rendered_.pointer_moves[i](e, held_buttons_, *this, *app_);
    }
    if (armed_drag_ && !(e.pressed && e.pressed_button == MouseButton::Left)) armed_drag_.reset();
    if (armed_drag_) {
      const Point d = e.position - armed_drag_->down;
      // Measured in a straight line in content units, so a move by (3, 4) counts as 5. Below the
      // threshold the press can still become a click.
      if (std::hypot(d.x, d.y) >= kDragThreshold) {
        // Moved out before the call because begin_drag() resets armed_drag_, which would destroy
        // the function while it is running.
        ArmedDrag armed = std::move(*armed_drag_);
        armed_drag_.reset();
        armed.start(*this, *app_, armed.grab_offset);
      }
    }
    if (drag_) refresh();  // the preview follows the pointer
    handled = dispatch_mouse(MouseKind::Move, &e);
    // Comes after the dispatch, so a drag started by this move already keeps tooltips away.
    update_tooltip();
  } else if (const auto* wheel = std::get_if<ScrollWheelEvent>(&event)) {
    ScrollWheelEvent e = *wheel;
    e.position = to_content(e.position);
    mouse_position_ = e.position;
    update_hover(rendered_);
    hide_tooltip();
    handled = dispatch_mouse(MouseKind::Wheel, &e);
  } else if (const auto* key = std::get_if<KeyDownEvent>(&event)) {
    hide_tooltip();
    // A plain escape during a drag is used up here, so neither bindings nor listeners see it.
    if (drag_ && key->keystroke.key == "escape" && !key->keystroke.modifiers.any()) {
      cancel_drag();
      handled = true;
    } else {
      handled = dispatch_key(true, key, key->keystroke);
    }
  } else if (const auto* key_up = std::get_if<KeyUpEvent>(&event)) {
    handled = dispatch_key(false, key_up, key_up->keystroke);
  } else if (const auto* mods = std::get_if<ModifiersChangedEvent>(&event)) {
    handled = dispatch_modifiers(*mods);
  } else if (std::get_if<MouseExitedEvent>(&event) != nullptr) {
    // Far outside the content, so the hover empties. A drag of files from outside goes on; it ends
    // with its own drop or exit event.
    mouse_position_ = {-kHuge, -kHuge};
    update_hover(rendered_);
    armed_drag_.reset();
    if (drag_ && !drag_->external) end_drag();
    update_tooltip();
  } else if (const auto* drop = std::get_if<FileDropEvent>(&event)) {
    handled = dispatch_file_drop(*drop);
  }
  dispatching_ = false;
  app_->end_update();
  return handled;
}

// Presents a file drag from outside as an ordinary drag: entering and moving become mouse moves
// with the left button held, a drop becomes its release. Drop targets thus need no second code
// path.
bool Window::dispatch_file_drop(const FileDropEvent& event) {
  const Point at{event.position.x / zoom_, event.position.y / zoom_};
  mouse_position_ = at;
  update_hover(rendered_);
  switch (event.phase) {
    case FileDropEvent::Phase::Entered:
      begin_drag({type_tag<ExternalPaths>(),
                  std::make_shared<const ExternalPaths>(ExternalPaths{event.paths}),
                  nullptr,
                  {},
                  true});
      // Entering also counts as the first move, so a target under the entry point hears of the
      // drag at once.
      [[fallthrough]];
    case FileDropEvent::Phase::Moved: {
      if (!drag_ || !drag_->external) return false;
      // The position is already in content units, so it goes straight to dispatch_mouse();
      // dispatch_event() would divide by the zoom again.
      const MouseMoveEvent move{at, true, MouseButton::Left, {}};
      return dispatch_mouse(MouseKind::Move, &move);
    }
    case FileDropEvent::Phase::Dropped: {
      if (!drag_ || !drag_->external) return false;
      const MouseUpEvent up{MouseButton::Left, at, {}, 1};
      // The drag must still exist while the targets handle the release, so it ends afterwards.
      const bool taken = dispatch_mouse(MouseKind::Up, &up);
      end_drag();
      return taken;
    }
    case FileDropEvent::Phase::Exited:
      if (drag_ && drag_->external) end_drag();
      return false;
  }
  return false;
}

// Capture runs in the order of painting, bubble in reverse, so the last painted listener bubbles
// first. Listeners are picked by kind alone, with no test of the position here. Clearing
// propagate_ ends both phases, and the event then counts as handled.
bool Window::dispatch_mouse(MouseKind kind, const void* event) {
  propagate_ = true;
  default_prevented_ = false;
  const auto& listeners = rendered_.mouse_listeners;
  const std::size_t n = listeners.size();
  for (std::size_t i = 0; i < n && propagate_; ++i) {
    if (listeners[i].kind == kind) listeners[i].fn(event, DispatchPhase::Capture, *this, *app_);
  }
  for (std::size_t i = n; i-- > 0 && propagate_;) {
    if (listeners[i].kind == kind) listeners[i].fn(event, DispatchPhase::Bubble, *this, *app_);
  }
  return !propagate_;
}

// Fills in node indices from the root to the focused node, such as 0, 1, 4. Searching backwards
// takes the last painted node if the focus appears twice. With no focus, or one not drawn, the
// path is just node 0; before the first frame it is empty.
void Window::focus_path(std::vector<std::uint32_t>& out) const {
  out.clear();
  const auto& nodes = rendered_.nodes;
  if (nodes.empty()) return;
  std::int32_t target = 0;
  if (focus_) {
    for (std::size_t i = nodes.size(); i-- > 0;) {
      if (nodes[i].focus == *focus_) {
        target = static_cast<std::int32_t>(i);
        break;
      }
    }
  }
  for (std::int32_t n = target; n >= 0; n = nodes[static_cast<std::size_t>(n)].parent) {
    out.push_back(static_cast<std::uint32_t>(n));
  }
  std::reverse(out.begin(), out.end());
}

// A key passes through fixed stages until one takes it: interceptors, bindings with a context,
// bindings without one, key listeners, and last the focused text input. A release goes to the key
// listeners only.
bool Window::dispatch_key(bool down, const void* event, const Keystroke& keystroke) {
  if (down) {
    const auto& e = *static_cast<const KeyDownEvent*>(event);
    for (std::size_t i = 0; i < interceptors_.size(); ++i) {
      // Copied, so that an interceptor may change the list while it runs.
      auto f = interceptors_[i];
      if (f(e, *this, *app_)) return true;
    }
  }
  std::vector<std::uint32_t> path;
  focus_path(path);
  if (down) {
    const auto& bindings = app_->keymap().bindings();
    // Contexts go from the focused node outwards, and within one the latest binding is tried
    // first. An inner binding therefore beats an outer one, and a later one overrides an earlier
    // one.
    for (std::size_t d = path.size(); d-- > 0;) {
      const std::string_view context = rendered_.nodes[path[d]].context;
      if (context.empty()) continue;
      for (std::size_t b = bindings.size(); b-- > 0;) {
        const KeyBinding& binding = bindings[b];
        if (binding.context && *binding.context == context &&
            keystroke.matches(binding.keystroke)) {
          const AnyAction action = binding.action;
          // A binding whose action nobody handles does not use up the key; the search goes on.
          if (dispatch_action_on_path(action, path)) return true;
        }
      }
    }
    // Bindings without a context come after all contexts on the path, so one with a matching
    // context wins even if it was added earlier.
    for (std::size_t b = bindings.size(); b-- > 0;) {
      const KeyBinding& binding = app_->keymap().bindings()[b];
      if (!binding.context && keystroke.matches(binding.keystroke)) {
        const AnyAction action = binding.action;
        if (dispatch_action_on_path(action, path)) return true;
      }
    }
  }
  if (run_key_listeners(down ? KeyEventKind::Down : KeyEventKind::Up, event, path)) return true;
  // A key that nothing took types its text into the focused input.
  const Modifiers& m = keystroke.modifiers;
  // Shift is not in the test, so capitals are typed, while a key held with control, alt, super or
  // function types nothing.
  if (down && !keystroke.key_char.empty() && !m.control && !m.alt && !m.super && !m.function) {
    if (std::shared_ptr<InputHandler> input = focused_input_handler()) {
      input->replace_text_in_range(std::nullopt, keystroke.key_char, *this, *app_);
      return true;
    }
  }
  return false;
}

bool Window::run_key_listeners(KeyEventKind kind, const void* event,
                               std::span<const std::uint32_t> path) {
  // Marks the nodes on the path once, so that each listener is checked by index instead of by a
  // search through the path.
  on_path_.assign(rendered_.nodes.size(), false);
  for (std::uint32_t n : path) on_path_[n] = true;
  propagate_ = true;
  const auto& listeners = rendered_.key_listeners;
  const std::size_t n = listeners.size();
  for (std::size_t i = 0; i < n && propagate_; ++i) {
    const KeyListener& l = listeners[i];
    if (l.kind == kind && l.phase == DispatchPhase::Capture && on_path_[l.node])
      l.fn(event, *this, *app_);
  }
  for (std::size_t i = n; i-- > 0 && propagate_;) {
    const KeyListener& l = listeners[i];
    if (l.kind == kind && l.phase == DispatchPhase::Bubble && on_path_[l.node])
      l.fn(event, *this, *app_);
  }
  return !propagate_;
}

bool Window::dispatch_modifiers(const ModifiersChangedEvent& event) {
  std::vector<std::uint32_t> path;
  focus_path(path);
  return run_key_listeners(KeyEventKind::ModifiersChanged, &event, path);
}

bool Window::dispatch_action(const AnyAction& action) {
  app_->begin_update();
  std::vector<std::uint32_t> path;
  focus_path(path);
  const bool handled = dispatch_action_on_path(action, path);
  app_->end_update();
  return handled;
}

// Offers the action to the nodes on the path, capture then bubble, then to the window's own
// actions, and last to the app's global ones. Unlike mouse and key events, an action stops at the
// first handler unless that handler lets it go on.
bool Window::dispatch_action_on_path(const AnyAction& action, std::span<const std::uint32_t> path) {
  on_path_.assign(rendered_.nodes.size(), false);
  for (std::uint32_t n : path) on_path_[n] = true;
  const auto& listeners = rendered_.action_listeners;
  const std::size_t n = listeners.size();
  auto run = [&](const ActionListener& l) {
    propagate_ = false;  // a handler that runs handles the action unless it propagates
    l.fn(action, *this, *app_);
    return !propagate_;
  };
  for (std::size_t i = 0; i < n; ++i) {
    const ActionListener& l = listeners[i];
    if (l.type == action.type() && l.phase == DispatchPhase::Capture && on_path_[l.node] &&
        run(l)) {
      return true;
    }
  }
  for (std::size_t i = n; i-- > 0;) {
    const ActionListener& l = listeners[i];
    if (l.type == action.type() && l.phase == DispatchPhase::Bubble && on_path_[l.node] && run(l)) {
      return true;
    }
  }
  propagate_ = true;
  for (std::size_t i = 0; i < window_actions_.size(); ++i) {
    if (window_actions_[i].type == action.type()) {
      // Copied, since the handler may change window_actions_. A window action has no way to
      // decline: once it runs, the action is handled.
      auto handler = window_actions_[i].handler;
      handler(action, *this, *app_);
      return true;
    }
  }
  return app_->dispatch_global_action(action);
}

// --- focus

void Window::set_focus(std::optional<FocusId> focus) {
  if (focus == focus_) return;
  focus_ = focus;
  focus_stepped_ = false;
  refresh();
  // Observers run from a copy, because one of them may add another or move the focus again.
  auto observers = focus_observers_;
  for (auto& f : observers) f(*this, *app_);
}

void Window::focus(const FocusHandle& handle) {
  if (handle.valid()) set_focus(handle.id());
}

void Window::blur() { set_focus(std::nullopt); }

// Accepts only a focus that the last frame drew. Nodes that take no focus carry 0, so 0 is
// refused.
bool Window::focus_id(FocusId id) {
  for (const DispatchNode& n : rendered_.nodes) {
    if (id != 0 && n.focus == id) {
      set_focus(id);
      return true;
    }
  }
  return false;
}

// Climbs from the descendant's last painted node to the root. An id contains itself, even when it
// is not drawn; a descendant that is not drawn is inside nothing else.
bool Window::focus_contains(FocusId ancestor, FocusId descendant) const {
  if (ancestor == descendant) return true;
  const auto& nodes = rendered_.nodes;
  for (std::size_t i = nodes.size(); i-- > 0;) {
    if (nodes[i].focus != descendant) continue;
    for (std::int32_t n = nodes[i].parent; n >= 0; n = nodes[static_cast<std::size_t>(n)].parent) {
      if (nodes[static_cast<std::size_t>(n)].focus == ancestor) return true;
    }
    return false;
  }
  return false;
}

std::vector<FocusId> Window::tab_stops() const {
  std::vector<std::pair<std::int32_t, FocusId>> stops;
  const auto& slots = app_->focus_map().slots;
  for (const DispatchNode& n : rendered_.nodes) {
    if (n.focus == 0) continue;
    auto it = slots.find(n.focus);
    if (it == slots.end() || !it->second.tab_stop) continue;
    // A focus drawn twice is listed once. Otherwise step_focus(), which stops at the first match,
    // could circle among the stops before the repeat and never get past it.
    if (std::any_of(stops.begin(), stops.end(),
                    [&](const auto& s) { return s.second == n.focus; })) {
      continue;
    }
    stops.push_back({it->second.tab_index, n.focus});
  }
  // Ordered by tab index, with ties in painting order: a with 1, b with 0 and c with 1 give b, a,
  // c.
  std::stable_sort(stops.begin(), stops.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<FocusId> ids;
  ids.reserve(stops.size());
  for (const auto& s : stops) ids.push_back(s.second);
  return ids;
}

void Window::step_focus(std::vector<FocusId> stops, bool forward) {
  if (stops.empty()) return;
  const std::size_t n = stops.size();
  // With no focus, or one outside the stops, stepping starts at the first stop going forward and
  // at the last going back.
  std::size_t to = forward ? 0 : n - 1;
  for (std::size_t i = 0; i < n; ++i) {
    if (focus_ && stops[i] == *focus_) {
      // Wraps at both ends: of three stops, 2 leads forward to 0, and 0 leads back to (0 + 3 - 1)
      // % 3 = 2. Adding n first keeps the unsigned index from passing below zero.
      to = forward ? (i + 1) % n : (i + n - 1) % n;
      break;
    }
  }
  const bool moved = !focus_ || *focus_ != stops[to];
  set_focus(stops[to]);
  // Set after set_focus(), which clears the flag on each change. With a single stop that already
  // has the focus, nothing moves and the flag keeps its value.
  if (moved) focus_stepped_ = true;
}

void Window::focus_next() { step_focus(tab_stops(), true); }

void Window::focus_prev() { step_focus(tab_stops(), false); }

void Window::focus_next_within(FocusId scope) {
  std::vector<FocusId> stops = tab_stops();
  // The scope is excluded by name because focus_contains() counts it as part of itself. The step
  // then wraps inside the scope, and does nothing if no stop is left.
  std::erase_if(stops, [&](FocusId id) { return id == scope || !focus_contains(scope, id); });
  step_focus(std::move(stops), true);
}

void Window::focus_prev_within(FocusId scope) {
  std::vector<FocusId> stops = tab_stops();
  std::erase_if(stops, [&](FocusId id) { return id == scope || !focus_contains(scope, id); });
  step_focus(std::move(stops), false);
}

}  // namespace marvek::ui
