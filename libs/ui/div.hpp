#pragma once

// The container element: a styled box with children, listeners, focus and scrolling.
//
//   div("welcome-add-server").flex().padding_x(rem(0.75)).rounded(px(6)).cursor_pointer()
//       .bg(accent).hover([](StyleRefiner& s) { s.bg(accent_hover); })
//       .on_activate(cx.listener([](Desktop& d, Context<Desktop>& cx) { open_dialog(d, cx); }))
//       .child(div("button-label").child("Add a server"))
//
// Listeners receive (const Event&, Window&, App&); Context::listener makes one that runs inside
// an update of an entity, from f(State&, const Event&), f(State&, Context&) or the longer forms.
// Clicks, pressed styles and tooltips keep their state under the element's id, so they need
// one, given first: div("save").on_click(...).

#include <optional>
#include <string_view>
#include <type_traits>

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
    ModifiersChanged,
    Action,
    AfterLayout,
    DragStart,  // fn gets a DragPress
  };
  Kind kind;
  DispatchPhase phase = DispatchPhase::Bubble;
  std::optional<MouseButton> button;  // nothing: any button
  ActionTypeId action = nullptr;
  ArenaFn<void(const void*, Window&, App&)> fn;
  DivListener* next = nullptr;
};

struct DragPress {
  const MouseDownEvent* down;
  Point origin;  // of the element's hit area
};

// An accessibility action's handler of a div.
struct DivAccessibleAction {
  AccessibleAction action;
  AccessibleActionFn fn;
  DivAccessibleAction* next = nullptr;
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
  // A second handler of the same action replaces the first.
  void set_accessible_action(AccessibleAction action, AccessibleActionFn fn);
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
  AccessibleStates* states = nullptr;                 // in the frame arena
  AccessibleValue* value = nullptr;                   // in the frame arena
  DivAccessibleAction* accessible_actions = nullptr;  // in the frame arena
  Element* last = nullptr;
  DivListener* listeners_tail = nullptr;
  ArenaFn<AnyElement(Window&, App&)> tooltip;

  Style style;
};

}  // namespace detail

// Which listener list an event type goes to, for Div::listen<E>.
template <class E>
struct ListenerKindOf;
template <>
struct ListenerKindOf<MouseDownEvent> {
  static constexpr detail::DivListener::Kind kind = detail::DivListener::Kind::MouseDown;
};
template <>
struct ListenerKindOf<MouseUpEvent> {
  static constexpr detail::DivListener::Kind kind = detail::DivListener::Kind::MouseUp;
};
template <>
struct ListenerKindOf<MouseMoveEvent> {
  static constexpr detail::DivListener::Kind kind = detail::DivListener::Kind::MouseMove;
};
template <>
struct ListenerKindOf<ScrollWheelEvent> {
  static constexpr detail::DivListener::Kind kind = detail::DivListener::Kind::Wheel;
};
template <>
struct ListenerKindOf<ClickEvent> {
  static constexpr detail::DivListener::Kind kind = detail::DivListener::Kind::Click;
};
template <>
struct ListenerKindOf<KeyDownEvent> {
  static constexpr detail::DivListener::Kind kind = detail::DivListener::Kind::KeyDown;
};
template <>
struct ListenerKindOf<KeyUpEvent> {
  static constexpr detail::DivListener::Kind kind = detail::DivListener::Kind::KeyUp;
};
template <>
struct ListenerKindOf<ModifiersChangedEvent> {
  static constexpr detail::DivListener::Kind kind = detail::DivListener::Kind::ModifiersChanged;
};

// What on_activate listeners get: a click, or Enter or Space while the element is focused.
struct ActivateEvent {
  enum class Source : std::uint8_t { Pointer, Key };
  Source source = Source::Pointer;
};

// The container builder. It is used up when added to a parent (or returned as the element):
// setters hand it on as an rvalue, a named one is added with std::move, and a builder added
// twice stops the program where it is added.
class Div : public Styled<Div> {
 public:
  Div() : d_(current_arena().make<detail::DivElement>()) {}
  Div(Div&& o) noexcept : d_(std::exchange(o.d_, nullptr)) {}
  Div& operator=(Div&& o) noexcept {
    d_ = std::exchange(o.d_, nullptr);
    return *this;
  }
  Div(const Div&) = delete;
  Div& operator=(const Div&) = delete;

  Style& style_ref() { return el().style; }

  Div&& id(const ElementId& id) {
    el().id = id;
    el().has_id = true;
    return std::move(*this);
  }
  Div&& child(AnyElement e) {
    if (e) el().add_child(e.get());
    return std::move(*this);
  }
  template <class Range>
  Div&& children(Range&& range) {
    for (auto&& e : range) child(AnyElement(std::move(e)));
    return std::move(*this);
  }
  // Runs f(*this) when `condition` holds: optional styles and children inline.
  template <class F>
  Div&& when(bool condition, F&& f) {
    if (condition) f(*this);
    return std::move(*this);
  }

  // Refinements of the painted look (colours, borders, shadows, opacity, cursor); they do not
  // change the layout. An active style keeps the pressed state under the id: it needs one.
  template <class F>
  Div&& hover(F f) {
    el().hover = ArenaFn<void(StyleRefiner&)>(std::move(f));
    return std::move(*this);
  }
  template <class F>
  Div&& active(F f) {
    need_id("an element with an active style needs an id");
    el().active = ArenaFn<void(StyleRefiner&)>(std::move(f));
    return std::move(*this);
  }
  // Names a hover group: descendants refine their look while the pointer is over this element.
  Div&& group(std::string_view name) {
    el().group = arena_text(name);
    el().has_group = !el().group.empty();
    return std::move(*this);
  }
  template <class F>
  Div&& group_hover(std::string_view group, F f) {
    auto* g = current_arena().make<detail::GroupHover>();
    g->group = arena_text(group);
    g->refine = ArenaFn<void(StyleRefiner&)>(std::move(f));
    g->next = el().group_hovers;
    el().group_hovers = g;
    return std::move(*this);
  }

  // f(const E&, Window&, App&) for an event type E: mouse events while the pointer is over the
  // element (`button`: only that button's presses and releases), keys while it or a
  // descendant holds the focus, clicks (left press and release over it; it needs an id).
  template <class E, class F>
  Div&& listen(F f, std::optional<MouseButton> button = std::nullopt,
               DispatchPhase phase = DispatchPhase::Bubble) {
    constexpr auto kind = ListenerKindOf<E>::kind;
    if constexpr (kind == detail::DivListener::Kind::Click) {
      need_id("an element with click listeners needs an id");
      el().has_clicks = true;
    }
    auto* l = current_arena().make<detail::DivListener>();
    l->kind = kind;
    l->button = button;
    l->phase = phase;
    l->fn = [f = std::move(f)](const void* e, Window& w, App& app) {
      f(*static_cast<const E*>(e), w, app);
    };
    el().add_listener(l);
    return std::move(*this);
  }

  // The usual listeners by name.
  template <class F>
  Div&& on_mouse_down(MouseButton button, F f) {
    return listen<MouseDownEvent>(std::move(f), button);
  }
  template <class F>
  Div&& capture_mouse_down(MouseButton button, F f) {
    return listen<MouseDownEvent>(std::move(f), button, DispatchPhase::Capture);
  }
  template <class F>
  Div&& on_any_mouse_down(F f) {
    return listen<MouseDownEvent>(std::move(f));
  }
  template <class F>
  Div&& capture_any_mouse_down(F f) {
    return listen<MouseDownEvent>(std::move(f), std::nullopt, DispatchPhase::Capture);
  }
  template <class F>
  Div&& on_mouse_up(MouseButton button, F f) {
    return listen<MouseUpEvent>(std::move(f), button);
  }
  template <class F>
  Div&& on_mouse_move(F f) {
    return listen<MouseMoveEvent>(std::move(f));
  }
  template <class F>
  Div&& on_scroll_wheel(F f) {
    return listen<ScrollWheelEvent>(std::move(f));
  }
  template <class F>
  Div&& on_click(F f) {
    return listen<ClickEvent>(std::move(f), MouseButton::Left);
  }
  template <class F>
  Div&& on_key_down(F f) {
    return listen<KeyDownEvent>(std::move(f));
  }
  template <class F>
  Div&& capture_key_down(F f) {
    return listen<KeyDownEvent>(std::move(f), std::nullopt, DispatchPhase::Capture);
  }
  template <class F>
  Div&& on_key_up(F f) {
    return listen<KeyUpEvent>(std::move(f));
  }
  // f(const ModifiersChangedEvent&, Window&, App&), in the bubble phase like a key.
  template <class F>
  Div&& on_modifiers_changed(F f) {
    return listen<ModifiersChangedEvent>(std::move(f));
  }
  // A button's one action: f(const ActivateEvent&, Window&, App&) on a click, and on Enter
  // or Space (without modifiers) while the element holds the focus (track_focus). Needs an id.
  template <class F>
  Div&& on_activate(F f) {
    auto shared = current_arena().make<F>(std::move(f));
    on_click([shared](const ClickEvent&, Window& w, App& app) {
      (*shared)(ActivateEvent{ActivateEvent::Source::Pointer}, w, app);
    });
    return on_key_down([shared](const KeyDownEvent& e, Window& w, App& app) {
      const Keystroke& k = e.keystroke;
      if (k.modifiers.any() || (k.key != keys::kEnter && k.key != keys::kSpace)) return;
      (*shared)(ActivateEvent{ActivateEvent::Source::Key}, w, app);
      w.stop_propagation();
    });
  }
  // f(const A&, Window&, App&). The first handler that runs handles the action, unless it
  // calls window.propagate().
  template <ActionType A, class F>
  Div&& on_action(F f) {
    auto* l = current_arena().make<detail::DivListener>();
    l->kind = detail::DivListener::Kind::Action;
    l->action = action_type_id<A>();
    l->fn = [f = std::move(f)](const void* a, Window& w, App& app) {
      f(*static_cast<const AnyAction*>(a)->as<A>(), w, app);
    };
    el().add_listener(l);
    return std::move(*this);
  }
  template <ActionType A, class F>
  Div&& capture_action(F f) {
    on_action<A>(std::move(f));
    el().listeners_tail->phase = DispatchPhase::Capture;
    return std::move(*this);
  }
  // f(Bounds, Window&, App&) once the element's bounds are known, before anything paints.
  template <class F>
  Div&& on_after_layout(F f) {
    auto* l = current_arena().make<detail::DivListener>();
    l->kind = detail::DivListener::Kind::AfterLayout;
    l->fn = [f = std::move(f)](const void* b, Window& w, App& app) {
      f(*static_cast<const Bounds*>(b), w, app);
    };
    el().add_listener(l);
    return std::move(*this);
  }

  // Drags. on_drag makes a press of the left button a drag of `payload` (copied) once the
  // pointer moves kDragThreshold away; preview(const T&, Window&, App&) -> AnyElement draws
  // it at the pointer, held where the element was pressed. on_drag_move gets
  // f(const DragMoveEvent<T>&, Window&, App&) while a T is dragged over the element, and
  // on_drop f(const T&, Window&, App&) when one is released over it and can_drop(const T&,
  // Window&, App&) agrees. Files from outside are a drag of ExternalPaths.
  template <class T, class F>
  Div&& on_drag(T payload, F preview) {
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
    el().add_listener(l);
    return std::move(*this);
  }
  template <class T, class F>
  Div&& on_drag_move(F f) {
    return on_mouse_move([f = std::move(f)](const MouseMoveEvent& e, Window& w, App& app) {
      if (const T* payload = w.active_drag<T>()) f(DragMoveEvent<T>{e, *payload}, w, app);
    });
  }
  template <class T, class F>
  Div&& on_drop(F f) {
    return on_drop<T>(std::move(f), [](const T&, Window&, App&) { return true; });
  }
  template <class T, class F, class P>
  Div&& on_drop(F f, P can_drop) {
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
  Div&& tooltip(F build) {
    need_id("an element with a tooltip needs an id");
    el().tooltip = ArenaFn<AnyElement(Window&, App&)>(std::move(build));
    return std::move(*this);
  }

  // The element takes the focus when pressed, and the keys while focused.
  Div&& track_focus(const FocusHandle& handle) {
    el().focus = current_arena().make<FocusHandle>(handle);
    return std::move(*this);
  }
  Div&& key_context(std::string_view context) {
    el().key_context = arena_text(context);
    el().has_key_context = !el().key_context.empty();
    return std::move(*this);
  }
  // Scrolls with this handle (with overflow scroll); without one the offset is kept under the
  // element's id.
  Div&& track_scroll(const ScrollHandle& handle) {
    el().scroll = current_arena().make<ScrollHandle>(handle);
    return std::move(*this);
  }
  // Elements beneath get no hover and no pointer events where this element is.
  Div&& block_mouse() {
    el().blocks_mouse = true;
    return std::move(*this);
  }
  Div&& role(Role r) {
    el().role = r;
    return std::move(*this);
  }
  Div&& aria_label(std::string_view label) {
    el().label = arena_text(label);
    return std::move(*this);
  }
  // States and values for assistive technology (the element needs an id to be inspected).
  Div&& aria_checked(bool checked) {
    a11y().checked = checked;
    return std::move(*this);
  }
  Div&& aria_expanded(bool expanded) {
    a11y().expanded = expanded;
    return std::move(*this);
  }
  Div&& aria_disabled(bool disabled) {
    a11y().disabled = disabled;
    return std::move(*this);
  }
  Div&& aria_read_only(bool read_only) {
    a11y().read_only = read_only;
    return std::move(*this);
  }
  // The object is the focused one for assistive technology (see AccessibleStates::focus_mark).
  Div&& aria_focus_mark(bool marked) {
    a11y().focus_mark = marked;
    return std::move(*this);
  }
  // f(Window&, App&), or f(std::optional<double> data, Window&, App&) for an action that
  // carries a number (SetValue), when assistive technology asks for the action (the element
  // needs an id).
  template <class F>
  Div&& on_accessible_action(AccessibleAction action, F f) {
    if constexpr (std::is_invocable_v<F&, std::optional<double>, Window&, App&>) {
      el().set_accessible_action(action, AccessibleActionFn(std::move(f)));
    } else {
      el().set_accessible_action(
          action, AccessibleActionFn([f = std::move(f)](std::optional<double>, Window& w,
                                                        App& app) mutable { f(w, app); }));
    }
    return std::move(*this);
  }
  Div&& aria_value(AccessibleValue value) {
    el().value = current_arena().make<AccessibleValue>(value);
    return std::move(*this);
  }

  // Uses the builder up.
  operator AnyElement() && {  // NOLINT(google-explicit-constructor)
    return AnyElement(&take());
  }
  detail::DivElement* element() const { return d_; }

 private:
  detail::DivElement& el() {
    if (d_ == nullptr) detail::fatal("a div builder used after it was added");
    return *d_;
  }
  detail::DivElement& take() {
    detail::DivElement& e = el();
    d_ = nullptr;
    return e;
  }
  AccessibleStates& a11y() {
    if (el().states == nullptr) el().states = current_arena().make<AccessibleStates>();
    return *el().states;
  }
  void need_id(const char* what) {
    if (!el().has_id) detail::fatal(what);
  }
  detail::DivElement* d_;
};

inline Div div() { return Div(); }
// The usual start of an element that listens, keeps state or is found by tests.
inline Div div(const ElementId& id) { return Div().id(id); }

// Corner radii in px for a box: fractions are of the shorter side, and no radius exceeds half
// of it (so 9999 px makes a pill or a disc).
Corners<float> resolve_radii(const Corners<Length>& radii, Size size, float rem_px);
Edges<float> resolve_edges(const Edges<Length>& edges, float basis, float rem_px);

}  // namespace marvek::ui
