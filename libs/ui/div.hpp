#pragma once

// The container element: a styled box with children, listeners, focus and scrolling.
//
//   div().id("welcome-add-server").flex().padding_x(rem(0.75)).rounded(px(6)).cursor_pointer()
//       .bg(accent).hover([](StyleRefiner& s) { s.bg(accent_hover); })
//       .on_click(cx.listener([](Desktop& d, const ClickEvent&, Window& w, Context<Desktop>& cx) {
//         open_server_dialog(d, cx);
//       }))
//       .child(div().id("button-label").child("Add a server"))
//
// Listeners receive (const Event&, Window&, App&); Context::listener makes one that runs inside
// an update of an entity. Clicks and pressed styles keep their state under the element's id, so
// an element with click listeners or an active style needs an id.

#include <optional>
#include <string_view>

#include "ui/arena.hpp"
#include "ui/element.hpp"
#include "ui/focus.hpp"
#include "ui/input.hpp"
#include "ui/scroll.hpp"
#include "ui/styled.hpp"
#include "ui/window.hpp"

namespace marvek::ui {

// A drag of a T moving over an element.
template <class T>
struct DragMoveEvent {
  const MouseMoveEvent& event;
  const T& payload;
};

namespace detail {

struct DivListener {
  enum class Kind : std::uint8_t {
    MouseDown,
    MouseUp,
    MouseMove,
    Wheel,
    Click,
    KeyDown,
    KeyUp,
    Action,
    AfterLayout,
    DragStart,  // fn gets a DragPress
  };
  Kind kind;
  DispatchPhase phase = DispatchPhase::Bubble;
  bool any_button = true;
  MouseButton button = MouseButton::Left;
  ActionTypeId action = nullptr;
  ArenaFn<void(const void*, Window&, App&)> fn;
  DivListener* next = nullptr;
};

struct DragPress {
  const MouseDownEvent* down;
  Point origin;  // of the element's hit area
};

struct GroupHover {
  std::string_view group;
  ArenaFn<void(StyleRefiner&)> refine;
  GroupHover* next = nullptr;
};

class alignas(64) DivElement final : public Element {
 public:
  LayoutId request_layout(Window& window, App& app) override;
  void prepaint(Window& window, App& app) override;
  void paint(Window& window, App& app) override;
  Element* first_child() const override { return first; }

  void add_child(Element* e);
  void add_listener(DivListener* l);
  bool needs_hitbox() const;
  void paint_look(Window& w, const Style& s, bool& faded, Corners<float>& radii,
                  Edges<float>& border);

  // What every pass reads comes first, in the element's first two cache lines; what only some
  // elements use follows, the style (whose layout lengths only the solver reads) last, so that
  // prepaint and paint touch as few cache lines as they can.
  bool has_id = false;
  bool has_clicks = false;
  bool blocks_mouse = false;
  bool has_group = false;        // `group` is not empty
  bool has_key_context = false;  // `key_context` is not empty
  // What prepaint and paint ask of the style, read once while the layout is requested (the
  // style sits at the far end of the element, its look behind a pointer).
  enum StyleBit : std::uint8_t {
    kHidden = 1,      // display: none
    kText = 2,        // refines the text style
    kClips = 4,       // overflow other than visible
    kScrolls = 8,     // overflow: scroll
    kCursor = 16,     // sets a cursor
    kPlainLook = 32,  // paints nothing of its own: no fade, shadow, background or border
  };
  std::uint8_t style_bits = 0;
  Role role = Role::None;
  HitboxId hitbox = kNoHitbox;  // filled while the frame is built
  Element* first = nullptr;
  DivListener* listeners = nullptr;
  ArenaFn<void(StyleRefiner&)> hover;
  ArenaFn<void(StyleRefiner&)> active;
  GroupHover* group_hovers = nullptr;
  FocusHandle* focus = nullptr;  // in the frame arena
  // Filled while the frame is built.
  Bounds bounds;
  ScrollHandle* active_scroll = nullptr;

  ElementId id;
  std::string_view group;
  std::string_view key_context;
  std::string_view label;
  ScrollHandle* scroll = nullptr;
  Element* last = nullptr;
  DivListener* listeners_tail = nullptr;
  ArenaFn<AnyElement(Window&, App&)> tooltip;

  Style style;
};

}  // namespace detail

class Div : public Styled<Div> {
 public:
  Div() : d_(current_arena().make<detail::DivElement>()) {}
  Style& style_ref() { return d_->style; }

  Div& id(const ElementId& id) {
    d_->id = id;
    d_->has_id = true;
    return *this;
  }
  Div& child(AnyElement e) {
    if (e) d_->add_child(e.get());
    return *this;
  }
  template <class Range>
  Div& children(Range&& range) {
    for (auto&& e : range) child(AnyElement(e));
    return *this;
  }
  // Runs f(*this) when `condition` holds: optional styles and children inline.
  template <class F>
  Div& when(bool condition, F&& f) {
    if (condition) f(*this);
    return *this;
  }

  // Refinements of the painted look (colours, borders, shadows, opacity, cursor); they do not
  // change the layout.
  template <class F>
  Div& hover(F f) {
    d_->hover = ArenaFn<void(StyleRefiner&)>(std::move(f));
    return *this;
  }
  template <class F>
  Div& active(F f) {
    d_->active = ArenaFn<void(StyleRefiner&)>(std::move(f));
    return *this;
  }
  // Names a hover group: descendants refine their look while the pointer is over this element.
  Div& group(std::string_view name) {
    d_->group = arena_text(name);
    d_->has_group = !d_->group.empty();
    return *this;
  }
  template <class F>
  Div& group_hover(std::string_view group, F f) {
    auto* g = current_arena().make<detail::GroupHover>();
    g->group = arena_text(group);
    g->refine = ArenaFn<void(StyleRefiner&)>(std::move(f));
    g->next = d_->group_hovers;
    d_->group_hovers = g;
    return *this;
  }

  // Pointer listeners; they run while the pointer is over the element.
  template <class F>
  Div& on_mouse_down(MouseButton button, F f) {
    return mouse<MouseDownEvent>(detail::DivListener::Kind::MouseDown, false, button,
                                 DispatchPhase::Bubble, std::move(f));
  }
  template <class F>
  Div& capture_mouse_down(MouseButton button, F f) {
    return mouse<MouseDownEvent>(detail::DivListener::Kind::MouseDown, false, button,
                                 DispatchPhase::Capture, std::move(f));
  }
  template <class F>
  Div& on_any_mouse_down(F f) {
    return mouse<MouseDownEvent>(detail::DivListener::Kind::MouseDown, true, MouseButton::Left,
                                 DispatchPhase::Bubble, std::move(f));
  }
  template <class F>
  Div& capture_any_mouse_down(F f) {
    return mouse<MouseDownEvent>(detail::DivListener::Kind::MouseDown, true, MouseButton::Left,
                                 DispatchPhase::Capture, std::move(f));
  }
  template <class F>
  Div& on_mouse_up(MouseButton button, F f) {
    return mouse<MouseUpEvent>(detail::DivListener::Kind::MouseUp, false, button,
                               DispatchPhase::Bubble, std::move(f));
  }
  template <class F>
  Div& on_mouse_move(F f) {
    return mouse<MouseMoveEvent>(detail::DivListener::Kind::MouseMove, true, MouseButton::Left,
                                 DispatchPhase::Bubble, std::move(f));
  }
  template <class F>
  Div& on_scroll_wheel(F f) {
    return mouse<ScrollWheelEvent>(detail::DivListener::Kind::Wheel, true, MouseButton::Left,
                                   DispatchPhase::Bubble, std::move(f));
  }
  // A left-button press and release over the element.
  template <class F>
  Div& on_click(F f) {
    d_->has_clicks = true;
    return mouse<ClickEvent>(detail::DivListener::Kind::Click, false, MouseButton::Left,
                             DispatchPhase::Bubble, std::move(f));
  }

  // Keys and actions reach the element while it or a descendant holds the focus.
  template <class F>
  Div& on_key_down(F f) {
    return mouse<KeyDownEvent>(detail::DivListener::Kind::KeyDown, true, MouseButton::Left,
                               DispatchPhase::Bubble, std::move(f));
  }
  template <class F>
  Div& capture_key_down(F f) {
    return mouse<KeyDownEvent>(detail::DivListener::Kind::KeyDown, true, MouseButton::Left,
                               DispatchPhase::Capture, std::move(f));
  }
  template <class F>
  Div& on_key_up(F f) {
    return mouse<KeyUpEvent>(detail::DivListener::Kind::KeyUp, true, MouseButton::Left,
                             DispatchPhase::Bubble, std::move(f));
  }
  // f(const A&, Window&, App&). The first handler that runs handles the action, unless it
  // calls window.propagate().
  template <ActionType A, class F>
  Div& on_action(F f) {
    auto* l = current_arena().make<detail::DivListener>();
    l->kind = detail::DivListener::Kind::Action;
    l->action = action_type_id<A>();
    l->fn = [f = std::move(f)](const void* a, Window& w, App& app) {
      f(*static_cast<const AnyAction*>(a)->as<A>(), w, app);
    };
    d_->add_listener(l);
    return *this;
  }
  // f(Bounds, Window&, App&) once the element's bounds are known, before anything paints.
  template <class F>
  Div& on_after_layout(F f) {
    auto* l = current_arena().make<detail::DivListener>();
    l->kind = detail::DivListener::Kind::AfterLayout;
    l->fn = [f = std::move(f)](const void* b, Window& w, App& app) {
      f(*static_cast<const Bounds*>(b), w, app);
    };
    d_->add_listener(l);
    return *this;
  }

  // Drags. on_drag makes a press of the left button a drag of `payload` (copied) once the
  // pointer moves kDragThreshold away; preview(const T&, Window&, App&) -> AnyElement draws
  // it at the pointer, held where the element was pressed. on_drag_move gets
  // f(const DragMoveEvent<T>&, Window&, App&) while a T is dragged over the element, and
  // on_drop f(const T&, Window&, App&) when one is released over it and can_drop(const T&,
  // Window&, App&) agrees. Files from outside are a drag of ExternalPaths.
  template <class T, class F>
  Div& on_drag(T payload, F preview) {
    auto* l = current_arena().make<detail::DivListener>();
    l->kind = detail::DivListener::Kind::DragStart;
    l->fn = [payload = std::move(payload), preview = std::move(preview)](const void* p, Window& w,
                                                                         App&) {
      const auto& press = *static_cast<const detail::DragPress*>(p);
      w.arm_drag(press.down->position, press.origin,
                 [payload, preview](Window& win, App&, Point offset) {
                   win.start_drag<T>(payload, preview, offset);
                 });
    };
    d_->add_listener(l);
    return *this;
  }
  template <class T, class F>
  Div& on_drag_move(F f) {
    return on_mouse_move([f = std::move(f)](const MouseMoveEvent& e, Window& w, App& app) {
      if (const T* payload = w.active_drag<T>()) f(DragMoveEvent<T>{e, *payload}, w, app);
    });
  }
  template <class T, class F>
  Div& on_drop(F f) {
    return on_drop<T>(std::move(f), [](const T&, Window&, App&) { return true; });
  }
  template <class T, class F, class P>
  Div& on_drop(F f, P can_drop) {
    return on_mouse_up(MouseButton::Left, [f = std::move(f), can_drop = std::move(can_drop)](
                                              const MouseUpEvent&, Window& w, App& app) {
      const T* payload = w.active_drag<T>();
      if (payload == nullptr || !can_drop(*payload, w, app)) return;
      f(*payload, w, app);
      w.stop_propagation();
    });
  }

  // build(Window&, App&) -> AnyElement, shown (as a Tooltip) after the pointer rests on the
  // element for kTooltipDelay. The element needs an id.
  template <class F>
  Div& tooltip(F build) {
    d_->tooltip = ArenaFn<AnyElement(Window&, App&)>(std::move(build));
    return *this;
  }

  // The element takes the focus when pressed, and the keys while focused.
  Div& track_focus(const FocusHandle& handle) {
    d_->focus = current_arena().make<FocusHandle>(handle);
    return *this;
  }
  Div& key_context(std::string_view context) {
    d_->key_context = arena_text(context);
    d_->has_key_context = !d_->key_context.empty();
    return *this;
  }
  // Scrolls with this handle (with overflow scroll); without one the offset is kept under the
  // element's id.
  Div& track_scroll(const ScrollHandle& handle) {
    d_->scroll = current_arena().make<ScrollHandle>(handle);
    return *this;
  }
  // Elements beneath get no hover and no pointer events where this element is.
  Div& block_mouse() {
    d_->blocks_mouse = true;
    return *this;
  }
  Div& role(Role r) {
    d_->role = r;
    return *this;
  }
  Div& aria_label(std::string_view label) {
    d_->label = arena_text(label);
    return *this;
  }

  operator AnyElement() const { return AnyElement(d_); }  // NOLINT(google-explicit-constructor)
  detail::DivElement* element() const { return d_; }

 private:
  template <class E, class F>
  Div& mouse(detail::DivListener::Kind kind, bool any, MouseButton button, DispatchPhase phase,
             F f) {
    auto* l = current_arena().make<detail::DivListener>();
    l->kind = kind;
    l->any_button = any;
    l->button = button;
    l->phase = phase;
    l->fn = [f = std::move(f)](const void* e, Window& w, App& app) {
      f(*static_cast<const E*>(e), w, app);
    };
    d_->add_listener(l);
    return *this;
  }
  detail::DivElement* d_;
};

inline Div div() { return Div(); }

// Corner radii in px for a box: fractions are of the shorter side, and no radius exceeds half
// of it (so 9999 px makes a pill or a disc).
Corners<float> resolve_radii(const Corners<Length>& radii, Size size, float rem_px);
Edges<float> resolve_edges(const Edges<Length>& edges, float basis, float rem_px);

}  // namespace marvek::ui
