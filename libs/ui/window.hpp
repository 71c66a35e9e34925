#pragma once

// A window: its root view, the frames it draws and the input it dispatches.
//
// draw() renders the root view into an element tree, lays it out, prepaints it (bounds, hit
// areas) and paints it into the display list. The drawn frame stays until the next one: input
// is hit-tested against its hit areas and dispatched to the listeners its elements registered,
// mouse events in a capture phase from the root down and a bubble phase back up, key events and
// actions along the path from the root to the focused element.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ui/action.hpp"
#include "ui/app.hpp"
#include "ui/arena.hpp"
#include "ui/display_list.hpp"
#include "ui/element.hpp"
#include "ui/focus.hpp"
#include "ui/input.hpp"
#include "ui/layout.hpp"
#include "ui/style.hpp"
#include "ui/text/input_handler.hpp"
#include "ui/type_tag.hpp"

namespace marvek::ui {

// Accessible roles of elements.
enum class Role : std::uint8_t {
  None,
  Button,
  CheckBox,
  Dialog,
  Group,
  Heading,
  Image,
  List,
  ListItem,
  Menu,
  MenuItem,
  ScrollArea,
  Slider,
  Status,
  Text,
  TextInput,
  Tooltip,
  TreeItem,
  PasswordField,
};

// What an element tells assistive technology beyond its role and name.
struct AccessibleStates {
  std::optional<bool> checked;   // nothing: not checkable
  std::optional<bool> expanded;  // nothing: not expandable
  bool disabled = false;
  bool read_only = false;
  // Shown to assistive technology as the focused object, whatever holds the keyboard focus (an
  // entry of a list that moves a cursor of its own).
  bool focus_mark = false;
  friend bool operator==(const AccessibleStates&, const AccessibleStates&) = default;
};

// The actions assistive technology may ask of an element beyond a press, numbered as the
// accessibility tree numbers them.
enum class AccessibleAction : std::uint8_t {
  Focus = 1,
  Decrement = 6,
  Increment = 7,
  ScrollIntoView = 15,
  SetValue = 20,
};
inline constexpr std::uint8_t accessible_action_bit(AccessibleAction a) {
  switch (a) {
    case AccessibleAction::Focus:
      return 1;
    case AccessibleAction::ScrollIntoView:
      return 2;
    case AccessibleAction::Increment:
      return 4;
    case AccessibleAction::Decrement:
      return 8;
    case AccessibleAction::SetValue:
      return 16;
  }
  return 0;
}
// The handler of an action: `data` is the number that came with it (SetValue's new value), if
// any; other data reaches it as none.
using AccessibleActionFn = ArenaFn<void(std::optional<double> data, Window&, App&)>;

// The value of a slider or a like control.
struct AccessibleValue {
  double now = 0;
  double min = 0;
  double max = 0;
  double step = 0;
  friend bool operator==(const AccessibleValue&, const AccessibleValue&) = default;
};

// The text of an input as shown (masks for a masked one) with its caret and selection anchor
// in UTF-16 code units of that text, and whether it takes line breaks (a text area does before it
// holds any).
struct InspectedInput {
  std::string text;
  std::uint32_t caret = 0;
  std::uint32_t anchor = 0;
  bool multi_line = false;
  friend bool operator==(const InspectedInput&, const InspectedInput&) = default;
};

// A type-erased view: an entity with AnyElement render(Window&, Context<V>&).
class AnyView {
 public:
  AnyView() = default;
  template <class V>
  AnyView(const Entity<V>& view)  // NOLINT(google-explicit-constructor)
      : cell_(view.cell_), render_(&render_thunk<V>) {}

  EntityId id() const { return cell_ ? cell_->id : 0; }
  explicit operator bool() const { return cell_ != nullptr; }
  AnyElement render(Window& window, App& app) const { return render_(cell_, window, app); }

 private:
  template <class V>
  static AnyElement render_thunk(const std::shared_ptr<detail::EntityCellBase>& cell,
                                 Window& window, App& app);
  std::shared_ptr<detail::EntityCellBase> cell_;
  AnyElement (*render_)(const std::shared_ptr<detail::EntityCellBase>&, Window&, App&) = nullptr;
};

// The window's light or dark scheme, as the desktop reports it.
enum class WindowAppearance : std::uint8_t { Light, Dark };

struct ActivationChanged {
  bool active;
};
struct AppearanceChanged {
  WindowAppearance appearance;
};

// The payload of files dragged in from outside the application.
struct ExternalPaths {
  std::vector<std::filesystem::path> paths;
};

// How far (logical px) the pointer moves with the button held before a press becomes a drag.
inline constexpr float kDragThreshold = 4.0f;
// How long the pointer rests on an element before its tooltip shows, and the tooltip's widest.
inline constexpr Duration kTooltipDelay = std::chrono::milliseconds(500);
inline constexpr float kTooltipMaxWidth = 320.0f;

using HitboxId = std::uint32_t;
inline constexpr HitboxId kNoHitbox = 0;

// The pressed state of a clickable element, kept in its element state.
struct PressState {
  bool pressed = false;
  MouseDownEvent down;
};

// What the window records of an element with an id while it paints with inspection on: the
// headless harness and the accessibility bridge read it.
struct InspectedElement {
  ElementId id;
  Bounds bounds;
  Role role = Role::None;
  std::string_view label;
  std::int32_t parent = -1;
  std::string text;   // the texts inside it, joined in paint order
  FocusId focus = 0;  // the focus it tracks, 0 for none
  AccessibleStates states;
  std::optional<AccessibleValue> value;
  std::optional<InspectedInput> input;
  std::uint8_t actions = 0;  // accessible_action_bit of each action with a handler
  // What the clipping ancestors (scroll areas and other overflow-hidden elements) let show, in
  // window coordinates: the bounds are not clipped. Unbounded without such an ancestor.
  Bounds clip;
};

class Window {
 public:
  Window(App& app, const WindowOptions& options);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  App& app() const { return *app_; }
  void set_root(AnyView root);
  const AnyView& root() const { return root_; }

  // --- geometry and time
  // The platform's size of the window; the content is laid out at size / zoom.
  Size size() const { return size_; }
  void resize(Size size);
  float zoom() const { return zoom_; }
  void set_zoom(float zoom);
  Size viewport_size() const { return {size_.width / zoom_, size_.height / zoom_}; }
  float rem_size() const { return kRemPx; }
  float line_height() const { return kRemPx * 1.25f; }
  Instant now() const { return app_->now(); }

  // --- frames
  void refresh();
  bool needs_draw() const { return dirty_; }
  // Called whenever the window wants a frame; the backend schedules draw().
  void set_frame_requester(std::function<void()> requester) {
    frame_requester_ = std::move(requester);
  }
  // Runs at the start of the next draw.
  void on_next_frame(std::function<void(Window&, App&)> f);
  // Runs after the current event dispatch (or update) has ended.
  void defer(std::function<void(Window&, App&)> f);
  void draw();
  const DisplayList& display_list() const { return rendered_.display; }
  CursorStyle cursor_style() const { return rendered_.cursor; }
  Point mouse_position() const { return mouse_position_; }
  std::uint64_t frame_count() const { return frame_count_; }
  // Drawing a frame or dispatching an event: the window must not go away now.
  bool busy() const { return drawing_ || dispatching_; }
  // Where the last frame's time went, for frame-budget diagnostics.
  struct FrameTimings {
    Duration render;    // the views' render functions: building the elements
    Duration layout;    // layout nodes and the solver
    Duration prepaint;  // bounds, hit areas, scroll offsets
    Duration paint;     // the display list and the listeners
  };
  const FrameTimings& frame_timings() const { return timings_; }

  // --- input
  // Returns whether a listener handled the event (stopped it, or an action ran).
  bool dispatch_event(const InputEvent& event);
  void stop_propagation() { propagate_ = false; }
  bool propagation_stopped() const { return !propagate_; }
  // For action handlers: let the action go on to the next handler.
  void propagate() { propagate_ = true; }
  void prevent_default() { default_prevented_ = true; }
  bool default_prevented() const { return default_prevented_; }

  // --- focus
  // When a frame no longer draws the focused element that the frame before drew, the focus moves
  // to the focus the root element tracks, or to none, and the focus observers hear of it once.
  std::optional<FocusId> focused() const { return focus_; }
  void focus(const FocusHandle& handle);
  void blur();
  // Focuses a focus id of the last drawn frame (the accessibility bridge's focus action);
  // false when no element of that frame tracks it.
  bool focus_id(FocusId id);
  bool focus_contains(FocusId ancestor, FocusId descendant) const;
  // Moves the focus to the next or previous tab stop of the last drawn frame.
  void focus_next();
  void focus_prev();
  // The same among the tab stops drawn inside the element that tracks `scope` (a focus trap);
  // nothing when it holds none.
  void focus_next_within(FocusId scope);
  void focus_prev_within(FocusId scope);
  // Whether the focus last came by one of those steps, rather than by a press or a call.
  bool focus_stepped() const { return focus_stepped_; }
  void on_focus_changed(std::function<void(Window&, App&)> f) {
    focus_observers_.push_back(std::move(f));
  }
  // A rectangle the focused element asks its scrolling ancestors to bring into view.
  void set_focus_reveal(Bounds bounds) { focus_reveal_ = bounds; }
  std::optional<Bounds> take_focus_reveal() { return std::exchange(focus_reveal_, std::nullopt); }

  // --- actions and keys
  bool dispatch_action(const AnyAction& action);
  // A handler for the whole window, for actions that no element on the focus path handled.
  template <ActionType A, class F>
  void on_action(F f) {
    window_actions_.push_back(
        {action_type_id<A>(),
         [f = std::move(f)](const AnyAction& a, Window& w, App& app) { f(*a.as<A>(), w, app); }});
  }
  // Runs before key bindings and listeners; returning true consumes the key.
  void intercept_keystrokes(std::function<bool(const KeyDownEvent&, Window&, App&)> f) {
    interceptors_.push_back(std::move(f));
  }

  // --- activation and appearance: the backend reports them, views subscribe
  bool is_active() const { return active_; }
  void set_active(bool active);
  WindowAppearance appearance() const { return appearance_; }
  void set_appearance(WindowAppearance appearance);
  // f(Window&, App&) after each change, until the subscription is dropped.
  Subscription observe_activation(std::function<void(Window&, App&)> f);
  Subscription observe_appearance(std::function<void(Window&, App&)> f);
  // The same bound to an entity: f(T&, Window&, Context<T>&) while it lives.
  template <class T, class F>
  Subscription observe_activation(const Context<T>& cx, F f) {
    return observe_activation(bind_entity(cx, std::move(f)));
  }
  template <class T, class F>
  Subscription observe_appearance(const Context<T>& cx, F f) {
    return observe_appearance(bind_entity(cx, std::move(f)));
  }

  // --- window-level pointer moves: f(const MouseMoveEvent&, MouseButtons held, Window&, App&)
  // sees every move over the window, whatever lies under the pointer, before any element
  // does. Registered while a frame is built, for that frame.
  template <class F>
  void on_pointer_move(F f) {
    next_.pointer_moves.push_back([f = std::move(f)](const MouseMoveEvent& e, MouseButtons held,
                                                     Window& w, App& app) { f(e, held, w, app); });
  }
  // The buttons pressed over the window and not yet released (a move without a button held
  // forgets them: the release happened outside).
  MouseButtons held_buttons() const { return held_buttons_; }

  // --- text input: the focused element's handler for the input method, registered while a
  // frame is built.
  void handle_input(const FocusHandle& focus, std::shared_ptr<InputHandler> handler);
  // The handler of the focused element in the last drawn frame, or null.
  std::shared_ptr<InputHandler> focused_input_handler() const;

  // --- drags: the window holds at most one framework drag, of a typed payload. Divs start
  // them (on_drag), follow them (on_drag_move) and take them (on_drop); the preview is drawn
  // above everything at the pointer. Escape, a release with no taker and the pointer leaving
  // the window end it; files dragged in from outside are a drag of ExternalPaths.
  bool has_active_drag() const { return drag_.has_value(); }
  template <class T>
  const T* active_drag() const {
    return drag_ && drag_->type == type_tag<T>() ? static_cast<const T*>(drag_->payload.get())
                                                 : nullptr;
  }
  // Starts a drag at once, ending any other; `preview` (optional) draws it, `grab_offset` is
  // where the pointer holds the preview.
  template <class T>
  void start_drag(T payload, std::function<AnyElement(const T&, Window&, App&)> preview = nullptr,
                  Point grab_offset = {}) {
    auto held = std::make_shared<const T>(std::move(payload));
    std::function<AnyElement(Window&, App&)> draw;
    if (preview) {
      draw = [held, preview = std::move(preview)](Window& w, App& app) {
        return preview(*held, w, app);
      };
    }
    begin_drag({type_tag<T>(), held, std::move(draw), grab_offset, false});
  }
  void cancel_drag();
  // A press that becomes a drag once the pointer moves kDragThreshold away with the left
  // button held: start(window, app, offset of the press inside `origin`'s element).
  void arm_drag(Point down, Point origin, std::function<void(Window&, App&, Point)> start);
  // The bounds of a hit area of the last drawn frame.
  std::optional<Bounds> hitbox_bounds(HitboxId hitbox) const;

  // --- tooltips: a div with a tooltip registers it while it paints (an id is needed); the
  // window shows one at a time after kTooltipDelay of hover, and hides it on leave, press,
  // scroll and key.
  void register_tooltip(HitboxId hitbox, const ArenaFn<AnyElement(Window&, App&)>* build);
  bool tooltip_visible() const { return tooltip_->visible; }

  // --- inspection (headless harness, accessibility)
  void set_inspection(bool on) { inspecting_ = on; }
  bool inspecting() const { return inspecting_; }
  const std::vector<InspectedElement>& inspected() const { return rendered_.inspected; }
  // Runs the handler the element `index` of inspected() gave for `action` with `data`; false
  // without one.
  bool perform_accessible_action(std::size_t index, AccessibleAction action,
                                 std::optional<double> data = std::nullopt);

  // --- used by elements while a frame is built
  LayoutEngine& layout_engine() { return layout_; }
  LayoutId request_layout(const Style& style, std::span<const LayoutId> children) {
    return layout_.add_node(&style, children);
  }
  LayoutId request_measured_layout(const Style& style, MeasureFn measure, void* context) {
    return layout_.add_leaf(&style, measure, context);
  }
  // Scratch storage for the child ids of one element; release with pop_layout_children.
  std::vector<LayoutId>& layout_children() { return layout_children_; }
  Bounds layout_bounds(LayoutId id) const {
    Bounds b = layout_.bounds(id);
    b.origin = b.origin + offsets_.back();
    return b;
  }
  Size layout_content_size(LayoutId id) const { return layout_.content_size(id); }
  std::vector<TextLine>& text_lines_scratch() { return text_lines_; }
  TextSystem& text_system() const { return app_->text_system(); }

  void push_id(const ElementId& id);
  void pop_id();
  std::span<const ElementId> id_path() const { return id_stack_; }
  // The state of type S kept under the current id path plus `id`; init() makes it the first
  // time. A state that is not asked for in a frame is dropped when the frame ends.
  template <class S, class Init>
  S& element_state(const ElementId& id, Init&& init);
  // The same, under the current id path itself (an element's own state).
  template <class S, class Init>
  S& own_state(Init&& init);

  const TextStyle& text_style() const { return text_styles_.back(); }
  void push_text_style(const TextStyleRefinement& refinement);
  void pop_text_style() { text_styles_.pop_back(); }

  Point element_offset() const { return offsets_.back(); }
  void push_element_offset(Point offset) { offsets_.push_back(offsets_.back() + offset); }
  void pop_element_offset() { offsets_.pop_back(); }

  // Clips painting and hit areas until the matching pop.
  void push_content_mask(Bounds bounds, Corners<float> radii = {});
  void pop_content_mask();
  Bounds content_mask() const { return masks_.back(); }

  float opacity() const { return opacities_.back(); }
  void push_opacity(float opacity) { opacities_.push_back(opacities_.back() * opacity); }
  void pop_opacity() { opacities_.pop_back(); }

  // Hit areas, in prepaint; the area is clipped by the content mask. A blocking area hides the
  // areas beneath it from the pointer.
  HitboxId insert_hitbox(Bounds bounds, bool blocks_pointer);
  bool is_hovered(HitboxId hitbox) const;
  void set_cursor(HitboxId hitbox, CursorStyle cursor);
  void push_group(std::string_view name, HitboxId hitbox);
  void pop_group();
  HitboxId group_hitbox(std::string_view name) const;

  // Listeners, in paint. Mouse listeners see every event of their type in both phases and
  // check the hit areas themselves.
  template <class E, class F>
  void on_mouse_event(F f);
  void begin_dispatch_node(FocusId focus, std::string_view key_context);
  void end_dispatch_node();
  template <class F>
  void on_key_down(F f, DispatchPhase phase = DispatchPhase::Bubble);
  template <class F>
  void on_key_up(F f, DispatchPhase phase = DispatchPhase::Bubble);
  template <ActionType A, class F>
  void on_action_listener(F f, DispatchPhase phase = DispatchPhase::Bubble);
  void on_action_listener(ActionTypeId type, ArenaFn<void(const AnyAction&, Window&, App&)> f,
                          DispatchPhase phase);
  void on_key_listener(bool down, ArenaFn<void(const void*, Window&, App&)> f, DispatchPhase phase);
  // A listener of ModifiersChangedEvent on the current dispatch node.
  void on_modifiers_listener(ArenaFn<void(const void*, Window&, App&)> f, DispatchPhase phase);
  void register_press(PressState* press) { next_.presses.push_back(press); }

  // Prepaints and paints `element` after everything else, above it.
  void defer_draw(Element* element, int priority);

  void paint_quad(const QuadPrim& quad);
  void paint_shadow(const ShadowPrim& shadow);
  void paint_text_run(const TextRunPrim& run);
  void paint_image(const ImagePrim& image);
  void paint_icon(const IconPrim& icon);

  std::int32_t begin_inspect(const ElementId& id, Bounds bounds, Role role, std::string_view label);
  void end_inspect();
  void inspect_text(std::string_view text);
  // Fill in the element being inspected (the innermost begun and not ended).
  void inspect_focus(FocusId focus);
  void inspect_states(const AccessibleStates& states);
  void inspect_value(const AccessibleValue& value);
  void inspect_input(InspectedInput input);
  // The handler lives in the frame's arena, as long as the frame is the window's last.
  void inspect_action(AccessibleAction action, const AccessibleActionFn* handler);

  // Framework internals.
  void note_drawn(EntityId id) { drawn_next_.insert(id); }
  void entity_notified(EntityId id);

 private:
  enum class MouseKind : std::uint8_t { Down, Up, Move, Wheel };
  template <class E>
  static constexpr MouseKind mouse_kind();

  struct Hitbox {
    HitboxId id;
    Bounds bounds;
    bool blocks;
  };
  struct MouseListener {
    MouseKind kind;
    ArenaFn<void(const void*, DispatchPhase, Window&, App&)> fn;
  };
  struct DispatchNode {
    std::int32_t parent;
    FocusId focus;
    std::string_view context;
  };
  enum class KeyEventKind : std::uint8_t { Down, Up, ModifiersChanged };
  struct KeyListener {
    std::uint32_t node;
    KeyEventKind kind;
    DispatchPhase phase;
    ArenaFn<void(const void*, Window&, App&)> fn;
  };
  struct ActionListener {
    std::uint32_t node;
    ActionTypeId type;
    DispatchPhase phase;
    ArenaFn<void(const AnyAction&, Window&, App&)> fn;
  };
  struct CursorRegion {
    HitboxId hitbox;
    CursorStyle cursor;
  };
  struct Group {
    std::string_view name;
    HitboxId hitbox;
  };
  struct DeferredDraw {
    Element* element;
    int priority;
    std::uint32_t sequence;
    Point offset;
    std::span<ElementId> ids;
    TextStyle text_style;
    float opacity;
  };
  struct InputHandlerEntry {
    FocusId focus;
    std::shared_ptr<InputHandler> handler;
  };
  struct TooltipEntry {
    HitboxId hitbox;
    std::uint64_t key;
    const ArenaFn<AnyElement(Window&, App&)>* build;
  };
  struct ActiveDrag {
    TypeTag type;
    std::shared_ptr<const void> payload;
    std::function<AnyElement(Window&, App&)> preview;
    Point grab_offset;
    bool external;
  };
  struct ArmedDrag {
    Point down;
    Point grab_offset;
    std::function<void(Window&, App&, Point)> start;
  };
  struct TooltipState {
    std::uint64_t owner = 0;  // the key of the hovered element with a tooltip
    std::uint64_t generation = 0;
    bool visible = false;
    bool suppressed = false;  // after a press, scroll or key, until the pointer leaves
    Point anchor;
  };
  struct Overlay {
    Element* element;
    LayoutId layout;
    Point origin;
  };
  struct Frame {
    std::vector<ArenaFn<void(const MouseMoveEvent&, MouseButtons, Window&, App&)>> pointer_moves;
    std::vector<InputHandlerEntry> input_handlers;
    std::vector<TooltipEntry> tooltips;
    std::vector<Hitbox> hitboxes;
    std::vector<HitboxId> hovered;  // topmost first
    std::vector<MouseListener> mouse_listeners;
    std::vector<DispatchNode> nodes;
    std::vector<KeyListener> key_listeners;
    std::vector<ActionListener> action_listeners;
    std::vector<CursorRegion> cursors;
    std::vector<PressState*> presses;
    std::vector<InspectedElement> inspected;
    struct ActionEntry {
      std::size_t element = 0;
      AccessibleAction action = AccessibleAction::Focus;
      const AccessibleActionFn* handler = nullptr;
    };
    std::vector<ActionEntry> accessible_actions;
    DisplayList display;
    CursorStyle cursor = CursorStyle::Arrow;
    void clear();
  };
  struct StateEntry {
    std::vector<OwnedElementId> path;
    TypeTag type;
    std::shared_ptr<void> value;
  };
  struct WindowAction {
    ActionTypeId type;
    std::function<void(const AnyAction&, Window&, App&)> handler;
  };

  void begin_frame_state();
  void update_hover(Frame& frame);
  std::vector<HitboxId> hit_test(const Frame& frame, Point position) const;
  void run_deferred_draws(bool paint);
  StateEntry* find_state(std::uint64_t hash, TypeTag type);
  bool path_matches(const StateEntry& e) const;
  // Hashed only when state is looked up: most elements with ids keep none.
  std::uint64_t path_hash() const;
  bool dispatch_mouse(MouseKind kind, const void* event);
  bool dispatch_file_drop(const FileDropEvent& event);
  bool dispatch_key(bool down, const void* event, const Keystroke& keystroke);
  bool dispatch_modifiers(const ModifiersChangedEvent& event);
  // Capture then bubble along `path`; whether a listener stopped the event.
  bool run_key_listeners(KeyEventKind kind, const void* event, std::span<const std::uint32_t> path);
  bool dispatch_action_on_path(const AnyAction& action, std::span<const std::uint32_t> path);
  void focus_path(std::vector<std::uint32_t>& out) const;
  std::vector<FocusId> tab_stops() const;
  void step_focus(std::vector<FocusId> stops, bool forward);
  void set_focus(std::optional<FocusId> focus);
  bool drawn_focus(FocusId id) const;
  void request_frame_from_platform();
  void begin_drag(ActiveDrag drag);
  void end_drag();
  void update_tooltip();
  void hide_tooltip();
  void build_overlays();
  template <class T, class F>
  static std::function<void(Window&, App&)> bind_entity(const Context<T>& cx, F f) {
    return [weak = cx.weak_entity(), f = std::move(f)](Window& w, App& app) {
      (void)weak.update(app, [&](T& self, Context<T>& c) { f(self, w, c); });
    };
  }
  Hsla fade(Hsla c) const { return c.fade(opacities_.back()); }

  App* app_;
  AnyView root_;
  Size size_;
  float zoom_ = 1;
  bool dirty_ = true;
  bool drawing_ = false;
  bool painting_ = false;
  bool dispatching_ = false;
  bool inspecting_ = false;
  bool propagate_ = true;
  bool default_prevented_ = false;
  std::uint64_t frame_count_ = 0;
  FrameTimings timings_{};
  std::function<void()> frame_requester_;
  std::vector<std::function<void(Window&, App&)>> next_frame_callbacks_;

  FrameArena arenas_[2];
  int next_arena_ = 0;
  LayoutEngine layout_;
  Frame rendered_;
  Frame next_;
  std::unordered_multimap<std::uint64_t, StateEntry> states_;
  std::unordered_multimap<std::uint64_t, StateEntry> next_states_;
  std::unordered_set<EntityId> drawn_;
  std::unordered_set<EntityId> drawn_next_;

  std::vector<ElementId> id_stack_;
  // The hashes of the first path_hashes_.size() - 1 ids of the id stack, filled lazily.
  mutable std::vector<std::uint64_t> path_hashes_;
  std::vector<TextStyle> text_styles_;
  std::vector<Point> offsets_;
  std::vector<Bounds> masks_;
  std::vector<float> opacities_;
  std::vector<Group> groups_;
  std::vector<std::int32_t> node_stack_;
  std::vector<std::int32_t> inspect_stack_;
  std::vector<DeferredDraw> deferred_;
  std::vector<LayoutId> layout_children_;
  std::vector<TextLine> text_lines_;
  std::vector<std::uint32_t> path_scratch_;
  std::vector<bool> on_path_;
  std::uint32_t deferred_sequence_ = 0;

  Point mouse_position_{-1e9f, -1e9f};
  EntityId event_source_ = 0;  // what activation and appearance subscribers are keyed by
  bool active_ = false;
  MouseButtons held_buttons_;
  std::optional<ActiveDrag> drag_;
  std::optional<ArmedDrag> armed_drag_;
  std::shared_ptr<TooltipState> tooltip_ = std::make_shared<TooltipState>();
  std::vector<Overlay> overlays_;
  bool overlay_hitboxes_off_ = false;
  WindowAppearance appearance_ = WindowAppearance::Light;
  std::optional<FocusId> focus_;
  bool focus_stepped_ = false;
  std::optional<Bounds> focus_reveal_;
  std::vector<std::function<void(Window&, App&)>> focus_observers_;
  std::vector<WindowAction> window_actions_;
  std::vector<std::function<bool(const KeyDownEvent&, Window&, App&)>> interceptors_;
};

// --- templates

template <class V>
AnyElement AnyView::render_thunk(const std::shared_ptr<detail::EntityCellBase>& cell,
                                 Window& window, App& app) {
  Entity<V> view(std::static_pointer_cast<detail::EntityCell<V>>(cell));
  return view.update(app, [&](V& v, Context<V>& cx) { return v.render(window, cx); });
}

template <class E>
constexpr Window::MouseKind Window::mouse_kind() {
  if constexpr (std::is_same_v<E, MouseDownEvent>) {
    return MouseKind::Down;
  } else if constexpr (std::is_same_v<E, MouseUpEvent>) {
    return MouseKind::Up;
  } else if constexpr (std::is_same_v<E, MouseMoveEvent>) {
    return MouseKind::Move;
  } else {
    static_assert(std::is_same_v<E, ScrollWheelEvent>, "not a mouse event");
    return MouseKind::Wheel;
  }
}

template <class E, class F>
void Window::on_mouse_event(F f) {
  next_.mouse_listeners.push_back(
      {mouse_kind<E>(),
       [f = std::move(f)](const void* e, DispatchPhase phase, Window& w, App& app) {
         f(*static_cast<const E*>(e), phase, w, app);
       }});
}

template <class F>
void Window::on_key_down(F f, DispatchPhase phase) {
  next_.key_listeners.push_back({static_cast<std::uint32_t>(node_stack_.back()), KeyEventKind::Down,
                                 phase, [f = std::move(f)](const void* e, Window& w, App& app) {
                                   f(*static_cast<const KeyDownEvent*>(e), w, app);
                                 }});
}

template <class F>
void Window::on_key_up(F f, DispatchPhase phase) {
  next_.key_listeners.push_back({static_cast<std::uint32_t>(node_stack_.back()), KeyEventKind::Up,
                                 phase, [f = std::move(f)](const void* e, Window& w, App& app) {
                                   f(*static_cast<const KeyUpEvent*>(e), w, app);
                                 }});
}

template <ActionType A, class F>
void Window::on_action_listener(F f, DispatchPhase phase) {
  next_.action_listeners.push_back(
      {static_cast<std::uint32_t>(node_stack_.back()), action_type_id<A>(), phase,
       [f = std::move(f)](const AnyAction& a, Window& w, App& app) { f(*a.as<A>(), w, app); }});
}

template <class S, class Init>
S& Window::element_state(const ElementId& id, Init&& init) {
  push_id(id);
  S& state = own_state<S>(std::forward<Init>(init));
  pop_id();
  return state;
}

template <class S, class Init>
S& Window::own_state(Init&& init) {
  const TypeTag type = type_tag<S>();
  const std::uint64_t hash =
      path_hash() ^ (reinterpret_cast<std::uintptr_t>(type) * 0x9E3779B97F4A7C15ull);
  StateEntry* entry = find_state(hash, type);
  if (entry == nullptr) {
    StateEntry fresh;
    fresh.path.reserve(id_stack_.size());
    for (const ElementId& e : id_stack_) {
      fresh.path.push_back({std::string(e.name()), e.number().value_or(0), e.number().has_value()});
    }
    fresh.type = type;
    fresh.value = std::make_shared<S>(std::forward<Init>(init)());
    entry = &next_states_.emplace(hash, std::move(fresh))->second;
  }
  return *static_cast<S*>(entry->value.get());
}

template <class V, class Build>
Window& App::open_window(const WindowOptions& options, Build&& build) {
  windows_.push_back(std::make_unique<Window>(*this, options));
  Window& window = *windows_.back();
  Entity<V> root = std::forward<Build>(build)(window, *this);
  window.set_root(AnyView(root));
  return window;
}

}  // namespace marvek::ui
