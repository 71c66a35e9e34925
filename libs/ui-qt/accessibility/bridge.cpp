#include "ui-qt/accessibility/bridge.hpp"

#include <QAccessibleObject>
#include <QGuiApplication>
#include <QTimer>
#include <QVariant>
#include <algorithm>
#include <mutex>
#include <utility>

#include "ui-qt/window/window_host.hpp"

namespace marvek::ui_qt::accessibility {

namespace {

bool is_input(const ui::InspectedElement& e) { return e.input.has_value(); }

// Roles whose name, without a label, is the text inside.
bool named_by_content(ui::Role role) {
  switch (role) {
    case ui::Role::Button:
    case ui::Role::CheckBox:
    case ui::Role::Heading:
    case ui::Role::ListItem:
    case ui::Role::MenuItem:
    case ui::Role::Status:
    case ui::Role::Text:
    case ui::Role::Tooltip:
    case ui::Role::TreeItem:
      return true;
    default:
      return false;
  }
}

constexpr std::uint8_t own_focus = ui::accessible_action_bit(ui::AccessibleAction::Focus);
constexpr std::uint8_t own_scroll = ui::accessible_action_bit(ui::AccessibleAction::ScrollIntoView);
constexpr std::uint8_t own_increment = ui::accessible_action_bit(ui::AccessibleAction::Increment);
constexpr std::uint8_t own_decrement = ui::accessible_action_bit(ui::AccessibleAction::Decrement);

// The number a value set carries; a text or any other kind is no number.
std::optional<double> number_of(const QVariant& v) {
  switch (v.metaType().id()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
      return v.toDouble();
    default:
      return std::nullopt;
  }
}

bool pressable(const ui::InspectedElement& e) {
  switch (e.role) {
    case ui::Role::Button:
    case ui::Role::CheckBox:
    case ui::Role::ListItem:
    case ui::Role::MenuItem:
    case ui::Role::TreeItem:
      return true;
    default:
      return false;
  }
}

// An edit between two texts: the common start and end kept, in UTF-16 units, never splitting
// a surrogate pair.
struct TextChange {
  int position;
  QString removed;
  QString inserted;
};

TextChange text_change(const QString& before, const QString& after) {
  const qsizetype shorter = std::min(before.size(), after.size());
  qsizetype head = 0;
  while (head < shorter && before[head] == after[head]) ++head;
  if (head > 0 && before[head - 1].isHighSurrogate()) --head;
  qsizetype tail = 0;
  while (tail < shorter - head &&
         before[before.size() - 1 - tail] == after[after.size() - 1 - tail]) {
    ++tail;
  }
  if (tail > 0 && before[before.size() - tail].isLowSurrogate()) --tail;
  return {static_cast<int>(head), before.mid(head, before.size() - head - tail),
          after.mid(head, after.size() - head - tail)};
}

// The selected range of an input, none while the selection is empty.
std::optional<std::pair<std::uint32_t, std::uint32_t>> selected(const ui::InspectedInput& in) {
  if (in.caret == in.anchor) return std::nullopt;
  return std::pair(std::min(in.caret, in.anchor), std::max(in.caret, in.anchor));
}

}  // namespace

QAccessible::Role qt_role(ui::Role role) {
  switch (role) {
    case ui::Role::None:
      return QAccessible::Client;
    case ui::Role::Button:
      return QAccessible::Button;
    case ui::Role::CheckBox:
      return QAccessible::CheckBox;
    case ui::Role::Dialog:
      return QAccessible::Dialog;
    case ui::Role::Group:
      return QAccessible::Grouping;
    case ui::Role::Heading:
      return QAccessible::Heading;
    case ui::Role::Image:
      return QAccessible::Graphic;
    case ui::Role::List:
      return QAccessible::List;
    case ui::Role::ListItem:
      return QAccessible::ListItem;
    case ui::Role::Menu:
      return QAccessible::PopupMenu;
    case ui::Role::MenuItem:
      return QAccessible::MenuItem;
    case ui::Role::ScrollArea:
      return QAccessible::Pane;
    case ui::Role::Slider:
      return QAccessible::Slider;
    case ui::Role::Status:
      return QAccessible::StatusBar;
    case ui::Role::Text:
      return QAccessible::StaticText;
    case ui::Role::TextInput:
    case ui::Role::PasswordField:
      return QAccessible::EditableText;
    case ui::Role::Tooltip:
      return QAccessible::ToolTip;
    case ui::Role::TreeItem:
      return QAccessible::TreeItem;
  }
  return QAccessible::Client;
}

QString accessible_name(const Bridge::Node& node) {
  if (!node.label.empty()) return QString::fromStdString(node.label);
  if (node.static_text) return QString::fromStdString(node.element.text);
  if (is_input(node.element) || !named_by_content(node.element.role)) return {};
  return QString::fromStdString(node.element.text);
}

namespace {

// The part of an element that its scroll areas and other clipping ancestors let show: what lies
// at a point outside it is whatever shows there, not the hidden element.
ui::Bounds shown_bounds(const ui::InspectedElement& e) { return e.bounds.intersect(e.clip); }

}  // namespace

// One element of the last frame.
class ElementAccessible final : public QAccessibleInterface,
                                public QAccessibleActionInterface,
                                public QAccessibleTextInterface,
                                public QAccessibleValueInterface {
 public:
  explicit ElementAccessible(Bridge& bridge) : bridge_(&bridge) {}
  void forget() { bridge_ = nullptr; }

  // --- QAccessibleInterface
  bool isValid() const override { return node() != nullptr; }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override {
    return bridge_ != nullptr ? static_cast<QWindow*>(&bridge_->host()) : nullptr;
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    const Bridge::Node* n = node();
    if (n == nullptr) return nullptr;
    // Children are in paint order: the last one there is the one on top.
    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) {
      if (bridge_->screen_rect(shown_bounds((*it)->element)).contains(x, y)) return (*it)->iface;
    }
    return nullptr;
  }
  QAccessibleInterface* parent() const override {
    const Bridge::Node* n = node();
    if (n == nullptr) return nullptr;
    return n->parent != nullptr ? n->parent->iface : bridge_->window_interface();
  }
  QAccessibleInterface* child(int index) const override {
    const Bridge::Node* n = node();
    if (n == nullptr || index < 0 || static_cast<std::size_t>(index) >= n->children.size())
      return nullptr;
    return n->children[static_cast<std::size_t>(index)]->iface;
  }
  int childCount() const override {
    const Bridge::Node* n = node();
    return n == nullptr ? 0 : static_cast<int>(n->children.size());
  }
  int indexOfChild(const QAccessibleInterface* child_iface) const override {
    const Bridge::Node* n = node();
    if (n == nullptr) return -1;
    const Bridge::Node* c = bridge_->node(child_iface);
    if (c == nullptr || c->parent != n || c->slot >= n->children.size() ||
        n->children[c->slot] != c) {
      return -1;
    }
    return static_cast<int>(c->slot);
  }
  QString text(QAccessible::Text t) const override {
    const Bridge::Node* n = node();
    if (n == nullptr) return {};
    switch (t) {
      case QAccessible::Name:
        return accessible_name(*n);
      case QAccessible::Value:
        if (n->element.input) return QString::fromStdString(n->element.input->text);
        if (n->element.value) return QString::number(n->element.value->now);
        return {};
      case QAccessible::Description:
        // An empty input's placeholder.
        if (n->element.input && n->element.input->text.empty())
          return QString::fromStdString(n->element.text);
        return {};
      default:
        return {};
    }
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    const Bridge::Node* n = node();
    return n == nullptr ? QRect() : bridge_->screen_rect(n->element.bounds);
  }
  QAccessible::Role role() const override {
    const Bridge::Node* n = node();
    if (n == nullptr) return QAccessible::NoRole;
    return n->static_text ? QAccessible::StaticText : qt_role(n->element.role);
  }
  QAccessible::State state() const override {
    QAccessible::State s;
    const Bridge::Node* n = node();
    if (n == nullptr) {
      s.invalid = true;
      return s;
    }
    const ui::InspectedElement& e = n->element;
    s.focusable = e.focus != 0 || (e.actions & own_focus) != 0;
    s.focused = bridge_->focused() == n;
    s.disabled = e.states.disabled;
    s.readOnly = e.states.read_only;
    s.editable = e.input.has_value() && !e.states.read_only && !e.states.disabled;
    s.passwordEdit = e.role == ui::Role::PasswordField;
    // From the field's kind, not its text: an empty text area takes line breaks too. (Qt has no
    // single-line state; a field without this one is single-line.)
    s.multiLine = e.input.has_value() && e.input->multi_line;
    s.checkable = e.states.checked.has_value();
    s.checked = e.states.checked.value_or(false);
    s.expandable = e.states.expanded.has_value();
    s.expanded = e.states.expanded.value_or(false);
    s.collapsed = e.states.expanded.has_value() && !*e.states.expanded;
    s.active = bridge_->host().isActive();
    return s;
  }
  void* interface_cast(QAccessible::InterfaceType t) override {
    const Bridge::Node* n = node();
    if (n == nullptr) return nullptr;
    switch (t) {
      case QAccessible::ActionInterface:
        return static_cast<QAccessibleActionInterface*>(this);
      case QAccessible::TextInterface:
        return n->element.input ? static_cast<QAccessibleTextInterface*>(this) : nullptr;
      case QAccessible::ValueInterface:
        return n->element.value ? static_cast<QAccessibleValueInterface*>(this) : nullptr;
      default:
        return nullptr;
    }
  }

  // --- actions
  QStringList actionNames() const override {
    QStringList names;
    const Bridge::Node* n = node();
    if (n == nullptr || n->element.states.disabled) return names;
    if (pressable(n->element)) names << pressAction();
    if (n->element.focus != 0 || (n->element.actions & own_focus) != 0) names << setFocusAction();
    if ((n->element.actions & own_scroll) != 0) names << scroll_into_view_action();
    if ((n->element.actions & own_increment) != 0) names << increaseAction();
    if ((n->element.actions & own_decrement) != 0) names << decreaseAction();
    return names;
  }
  void doAction(const QString& name) override {
    const Bridge::Node* n = node();
    if (n == nullptr || !actionNames().contains(name)) return;
    if (name == pressAction()) {
      bridge_->press(*n);
    } else if (name == setFocusAction()) {
      if (!bridge_->perform(*n, ui::AccessibleAction::Focus)) bridge_->focus(*n);
    } else if (name == scroll_into_view_action()) {
      bridge_->perform(*n, ui::AccessibleAction::ScrollIntoView);
    } else if (name == increaseAction()) {
      bridge_->perform(*n, ui::AccessibleAction::Increment);
    } else if (name == decreaseAction()) {
      bridge_->perform(*n, ui::AccessibleAction::Decrement);
    }
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

  // --- text, in UTF-16 units of the text as shown
  void selection(int index, int* start, int* end) const override {
    *start = *end = 0;
    const ui::InspectedInput* in = input();
    if (in == nullptr || index != 0 || in->caret == in->anchor) return;
    *start = static_cast<int>(std::min(in->caret, in->anchor));
    *end = static_cast<int>(std::max(in->caret, in->anchor));
  }
  int selectionCount() const override {
    const ui::InspectedInput* in = input();
    return in != nullptr && in->caret != in->anchor ? 1 : 0;
  }
  void addSelection(int, int) override {}
  void removeSelection(int) override {}
  void setSelection(int, int, int) override {}
  int cursorPosition() const override {
    const ui::InspectedInput* in = input();
    return in == nullptr ? 0 : static_cast<int>(in->caret);
  }
  void setCursorPosition(int) override {}
  QString text(int start, int end) const override {
    const QString all = full_text();
    start = std::clamp(start, 0, static_cast<int>(all.size()));
    end = std::clamp(end < 0 ? static_cast<int>(all.size()) : end, start,
                     static_cast<int>(all.size()));
    return all.mid(start, end - start);
  }
  int characterCount() const override { return static_cast<int>(full_text().size()); }
  QRect characterRect(int) const override { return rect(); }
  int offsetAtPoint(const QPoint&) const override { return cursorPosition(); }
  void scrollToSubstring(int, int) override {}
  QString attributes(int offset, int* start, int* end) const override {
    *start = *end = offset;
    return {};
  }

  // --- value
  QVariant currentValue() const override { return value().now; }
  // The element's own SetValue handler decides; the shown value follows with the next frame.
  void setCurrentValue(const QVariant& v) override {
    const Bridge::Node* n = node();
    if (n != nullptr && !n->element.states.disabled)
      bridge_->perform(*n, ui::AccessibleAction::SetValue, number_of(v));
  }
  QVariant maximumValue() const override { return value().max; }
  QVariant minimumValue() const override { return value().min; }
  QVariant minimumStepSize() const override { return value().step; }

 private:
  const Bridge::Node* node() const { return bridge_ == nullptr ? nullptr : bridge_->node(this); }
  const ui::InspectedInput* input() const {
    const Bridge::Node* n = node();
    return n != nullptr && n->element.input ? &*n->element.input : nullptr;
  }
  QString full_text() const {
    const ui::InspectedInput* in = input();
    return in == nullptr ? QString() : QString::fromStdString(in->text);
  }
  ui::AccessibleValue value() const {
    const Bridge::Node* n = node();
    return n != nullptr && n->element.value ? *n->element.value : ui::AccessibleValue{};
  }
  Bridge* bridge_;
};

// The window: its children are the frame's top objects.
class WindowAccessible final : public QAccessibleObject {
 public:
  explicit WindowAccessible(WindowHost& host) : QAccessibleObject(&host), host_(&host) {}

  QWindow* window() const override { return host(); }
  QAccessibleInterface* parent() const override {
    return QAccessible::queryAccessibleInterface(qApp);
  }
  QAccessibleInterface* child(int index) const override {
    const Bridge* b = bridge();
    if (b == nullptr || index < 0 || static_cast<std::size_t>(index) >= b->roots().size())
      return nullptr;
    return b->roots()[static_cast<std::size_t>(index)]->iface;
  }
  int childCount() const override {
    const Bridge* b = bridge();
    return b == nullptr ? 0 : static_cast<int>(b->roots().size());
  }
  int indexOfChild(const QAccessibleInterface* c) const override {
    const Bridge* b = bridge();
    const Bridge::Node* n = b == nullptr ? nullptr : b->node(c);
    if (n == nullptr || n->parent != nullptr || n->slot >= b->roots().size() ||
        b->roots()[n->slot] != n) {
      return -1;
    }
    return static_cast<int>(n->slot);
  }
  QAccessibleInterface* focusChild() const override {
    const Bridge* b = bridge();
    return b != nullptr && b->focused() != nullptr ? b->focused()->iface : nullptr;
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    const Bridge* b = bridge();
    if (b == nullptr) return nullptr;
    const std::vector<Bridge::Node*>& roots = b->roots();
    for (auto it = roots.rbegin(); it != roots.rend(); ++it) {
      if (b->screen_rect(shown_bounds((*it)->element)).contains(x, y)) return (*it)->iface;
    }
    return nullptr;
  }
  QString text(QAccessible::Text t) const override {
    WindowHost* h = host();
    return t == QAccessible::Name && h != nullptr ? h->title() : QString();
  }
  QRect rect() const override {
    WindowHost* h = host();
    return h == nullptr ? QRect() : QRect(h->mapToGlobal(QPoint(0, 0)), h->size());
  }
  QAccessible::Role role() const override { return QAccessible::Window; }
  QAccessible::State state() const override {
    QAccessible::State s;
    WindowHost* h = host();
    if (h == nullptr) {
      s.invalid = true;
      return s;
    }
    s.active = h->isActive();
    s.focusable = true;
    s.focused = h->isActive();
    s.invisible = !h->isVisible();
    return s;
  }

 private:
  WindowHost* host() const { return object() != nullptr ? host_ : nullptr; }
  Bridge* bridge() const {
    WindowHost* h = host();
    return h == nullptr ? nullptr : &h->accessibility();
  }
  WindowHost* host_;
};

namespace {

QAccessibleInterface* factory(const QString&, QObject* object) {
  if (auto* host = dynamic_cast<WindowHost*>(object)) return new WindowAccessible(*host);
  return nullptr;
}

std::function<void(const QAccessibleEvent&)>& event_observer() {
  static std::function<void(const QAccessibleEvent&)> f;
  return f;
}

void post(QAccessibleEvent& e) {
  if (event_observer()) event_observer()(e);
  QAccessible::updateAccessibility(&e);
}

void send(QAccessibleInterface* iface, QAccessible::Event type) {
  QAccessibleEvent e(iface, type);
  post(e);
}

// Reported on the UI thread; read on it too.
std::optional<bool> g_told;

class ActiveObserver final : public QAccessible::ActivationObserver {
 public:
  void accessibilityActiveChanged(bool on) override { g_told = on; }
};

}  // namespace

void install() {
  static std::once_flag once;
  std::call_once(once, [] {
    QAccessible::installFactory(&factory);
    static ActiveObserver observer;
    QAccessible::installActivationObserver(&observer);
  });
}

bool active() { return g_told.value_or(QAccessible::isActive()); }

void observe_events(std::function<void(const QAccessibleEvent&)> observer) {
  event_observer() = std::move(observer);
}

Bridge::Bridge(WindowHost& host) : host_(&host) {}

Bridge::~Bridge() {
  for (auto& [key, n] : nodes_) {
    n->iface->forget();
    QAccessible::deleteAccessibleInterface(n->id);
  }
}

Bridge::Node* Bridge::node(const ElementAccessible* iface) const {
  auto it = by_iface_.find(iface);
  return it == by_iface_.end() ? nullptr : it->second;
}

Bridge::Node* Bridge::node(const QAccessibleInterface* iface) const {
  const auto* element = dynamic_cast<const ElementAccessible*>(iface);
  return element == nullptr ? nullptr : node(element);
}

QAccessibleInterface* Bridge::window_interface() const {
  return QAccessible::queryAccessibleInterface(host_);
}

QRect Bridge::screen_rect(const ui::Bounds& b) const {
  const ui::Window* w = host_->window();
  const float z = w == nullptr ? 1.0f : w->zoom();
  const QPoint origin = host_->mapToGlobal(
      QPoint(static_cast<int>(b.left() * z + 0.5f), static_cast<int>(b.top() * z + 0.5f)));
  return {origin, QSize(static_cast<int>(b.size.width * z + 0.5f),
                        static_cast<int>(b.size.height * z + 0.5f))};
}

namespace {

// Whether a surface painted after the element stands in the way of a click at the point: any
// dialog outside the element (it is modal, and what the pointer would hit around its panel is
// a backdrop that closes it), or a menu over the point.
bool covered_at(const std::vector<ui::InspectedElement>& inspected, std::size_t index,
                ui::Point at) {
  if (index >= inspected.size()) return true;
  std::vector<bool> inside(inspected.size(), false);  // the element and what lies within it
  inside[index] = true;
  for (std::size_t i = index + 1; i < inspected.size(); ++i) {
    const ui::InspectedElement& e = inspected[i];
    if (e.parent >= 0 && inside[static_cast<std::size_t>(e.parent)]) {
      inside[i] = true;
      continue;
    }
    if (e.role == ui::Role::Dialog) return true;
    if (e.role == ui::Role::Menu && e.bounds.contains(at)) return true;
  }
  return false;
}

// What shows of the element: its bounds within the window and within the clip of its scroll
// areas and other clipping ancestors (inspected bounds are not clipped, the pointer's hit areas
// are).
ui::Bounds shown_part(const ui::Window& w, std::size_t index) {
  const std::vector<ui::InspectedElement>& inspected = w.inspected();
  if (index >= inspected.size()) return {};
  const ui::InspectedElement& e = inspected[index];
  return e.bounds.intersect({{0, 0}, w.viewport_size()}).intersect(e.clip);
}

}  // namespace

// The frames a press waits for the scroll areas to bring its element in.
constexpr int kRevealFrames = 4;

void Bridge::press(const Node& n) { click(n, true); }

void Bridge::click(const Node& n, bool reveal) {
  ui::Window* w = host_->window();
  if (w == nullptr || w->busy()) return;
  // Scrolled or clipped out of sight, a click would land on whatever shows there instead.
  const ui::Bounds shown = shown_part(*w, n.index);
  if (shown.empty()) {
    if (!reveal || n.index >= w->inspected().size()) return;
    // Into view as the keys bring it: a scroll area follows the focus that rises inside it, and
    // a request of no element's own may be taken for one from outside. Without a focus or a
    // scroll-into-view handler of its own, the nearest element around it with such a handler
    // (a list's entry) brings it in; else the scroll areas are asked directly.
    bool brought = perform(n, ui::AccessibleAction::Focus) ||
                   (n.element.focus != 0 && w->focus_id(n.element.focus)) ||
                   perform(n, ui::AccessibleAction::ScrollIntoView);
    const std::vector<ui::InspectedElement>& inspected = w->inspected();
    const std::uint8_t scroll = ui::accessible_action_bit(ui::AccessibleAction::ScrollIntoView);
    for (int i = inspected[n.index].parent; !brought && i >= 0;
         i = inspected[static_cast<std::size_t>(i)].parent) {
      if ((inspected[static_cast<std::size_t>(i)].actions & scroll) != 0) {
        brought = w->perform_accessible_action(static_cast<std::size_t>(i),
                                               ui::AccessibleAction::ScrollIntoView, std::nullopt);
      }
    }
    if (!brought) w->set_focus_reveal(inspected[n.index].bounds);
    w->refresh();
    waiting_press_ = WaitingPress{n.key, kRevealFrames};
    return;
  }
  const ui::Point at = shown.center();
  if (covered_at(w->inspected(), n.index, at)) return;
  // The same way as a click of the pointer: hit-tested and dispatched, in window pixels, which
  // the window takes back to content coordinates by its zoom.
  const ui::Point pixel{at.x * w->zoom(), at.y * w->zoom()};
  w->dispatch_event(ui::MouseMoveEvent{pixel, false, ui::MouseButton::Left, {}});
  w->dispatch_event(ui::MouseDownEvent{ui::MouseButton::Left, pixel, {}, 1});
  w->dispatch_event(ui::MouseUpEvent{ui::MouseButton::Left, pixel, {}, 1});
}

bool Bridge::perform(const Node& n, ui::AccessibleAction action, std::optional<double> data) {
  ui::Window* w = host_->window();
  if (w == nullptr || w->busy() || (n.element.actions & ui::accessible_action_bit(action)) == 0) {
    return false;
  }
  return w->perform_accessible_action(n.index, action, data);
}

QString scroll_into_view_action() { return QStringLiteral("scrollIntoView"); }

bool Bridge::focus(const Node& n) {
  ui::Window* w = host_->window();
  return w != nullptr && !w->busy() && w->focus_id(n.element.focus);
}

void Bridge::frame_drawn() {
  ui::Window* w = host_->window();
  if (w == nullptr || !w->inspecting()) return;
  const std::vector<ui::InspectedElement>& inspected = w->inspected();
  for (auto& [key, n] : nodes_) {
    n->seen = false;
    n->children.clear();
  }
  roots_.clear();

  struct Changes {
    Node* node;
    bool created, name, states, value, text, caret, selection;
    std::string old_text;  // while `text`
  };
  std::vector<Changes> changes;
  std::vector<std::string> paths(inspected.size());
  std::vector<Node*> owner(inspected.size(), nullptr);  // the nearest object at or above
  std::unordered_map<std::string, int> repeats;
  // Elements with a child that holds text; a child comes after its parent.
  std::vector<bool> texted_below(inspected.size(), false);
  for (const ui::InspectedElement& e : inspected) {
    if (e.parent >= 0 && !e.text.empty()) texted_below[static_cast<std::size_t>(e.parent)] = true;
  }
  for (std::size_t i = 0; i < inspected.size(); ++i) {
    const ui::InspectedElement& e = inspected[i];
    const auto parent = static_cast<std::size_t>(e.parent);
    std::string path = (e.parent >= 0 ? paths[parent] : std::string()) + "/" + e.id.text();
    // Siblings that share an id are told apart by their order.
    if (const int k = repeats[path]++; k > 0) path += "~" + std::to_string(k);
    paths[i] = path;
    Node* above = e.parent >= 0 ? owner[parent] : nullptr;
    owner[i] = above;
    const bool plain = e.role == ui::Role::None && e.label.empty() && !e.input && !e.value;
    // An object above named by this same text already says it.
    const bool named_above =
        above != nullptr && !above->static_text &&
        (above->label == e.text || (above->label.empty() && named_by_content(above->element.role)));
    const bool static_text = plain && !e.text.empty() && !texted_below[i] && !named_above;
    if (plain && !static_text) continue;

    auto [it, created] = nodes_.try_emplace(path);
    if (created) {
      it->second = std::make_unique<Node>();
      Node& fresh = *it->second;
      fresh.key = path;
      fresh.iface = new ElementAccessible(*this);
      fresh.id = QAccessible::registerAccessibleInterface(fresh.iface);
      by_iface_[fresh.iface] = &fresh;
    }
    Node& n = *it->second;
    Changes c{&n, created, false, false, false, false, false, false, {}};
    if (!created) {
      const std::string label(e.label);
      c.name = n.label != label || (n.element.text != e.text && label.empty());
      c.states = n.element.states != e.states || n.element.focus != e.focus;
      c.value = n.element.value != e.value;
      if (n.element.input && e.input) {
        c.text = n.element.input->text != e.input->text;
        if (c.text) c.old_text = std::move(n.element.input->text);
        c.caret = n.element.input->caret != e.input->caret;
        c.selection = selected(*n.element.input) != selected(*e.input);
      }
    }
    n.element = e;
    n.name = std::string(e.id.name());
    n.label = std::string(e.label);
    // The copies must not point into the frame.
    n.element.label = n.label;
    n.element.id = ui::ElementId();
    n.parent = above;
    n.index = i;
    n.seen = true;
    n.static_text = static_text;
    std::vector<Node*>& siblings = above != nullptr ? above->children : roots_;
    n.slot = siblings.size();
    siblings.push_back(&n);
    owner[i] = &n;
    changes.push_back(std::move(c));
  }

  // Objects gone from the frame. Each is told while all of them still stand: whoever hears of
  // one may ask for its parent, which may be going too.
  for (const auto& [key, n] : nodes_) {
    if (!n->seen) send(n->iface, QAccessible::ObjectDestroyed);
  }
  for (auto it = nodes_.begin(); it != nodes_.end();) {
    Node& n = *it->second;
    if (n.seen) {
      ++it;
      continue;
    }
    if (focused_ == &n) focused_ = nullptr;
    by_iface_.erase(n.iface);
    n.iface->forget();
    QAccessible::deleteAccessibleInterface(n.id);
    it = nodes_.erase(it);
  }

  const std::optional<std::string> old_text_key = focused_key_;
  focused_ = nullptr;
  if (const std::optional<ui::FocusId> f = w->focused()) {
    for (Changes& c : changes) {
      if (c.node->element.focus == *f) focused_ = c.node;
    }
  }
  // A marked entry is the one focused while the keys are with its list: the nearest element
  // above it that tracks a focus holds them (or nothing holds them). That element need not be
  // an object of its own, so the walk is over the frame's elements; the window's own fallback
  // focus, above every list, leaves the marks unfocused.
  const std::optional<ui::FocusId> keys = w->focused();
  std::vector<ui::FocusId> focus_at_or_above(inspected.size(), 0);
  for (std::size_t i = 0; i < inspected.size(); ++i) {
    const ui::InspectedElement& e = inspected[i];
    focus_at_or_above[i] = e.focus != 0    ? e.focus
                           : e.parent >= 0 ? focus_at_or_above[static_cast<std::size_t>(e.parent)]
                                           : 0;
  }
  for (std::size_t i = 0; i < inspected.size(); ++i) {
    const int parent = inspected[i].parent;
    const auto up = static_cast<std::size_t>(parent);
    const bool object = owner[i] != nullptr && (parent < 0 || owner[i] != owner[up]);
    if (!inspected[i].states.focus_mark || !object) continue;
    const ui::FocusId list = parent >= 0 ? focus_at_or_above[up] : 0;
    if (!keys || list == *keys) focused_ = owner[i];
    break;
  }
  focused_key_ = focused_ ? std::optional<std::string>(focused_->key) : std::nullopt;

  for (const Changes& c : changes) {
    if (c.created) {
      send(c.node->iface, QAccessible::ObjectCreated);
      continue;
    }
    if (c.name) send(c.node->iface, QAccessible::NameChanged);
    if (c.states) {
      QAccessible::State changed;
      changed.checked = changed.expanded = changed.disabled = changed.readOnly = true;
      QAccessibleStateChangeEvent e(c.node->iface, changed);
      post(e);
    }
    if (c.value && c.node->element.value) {
      QAccessibleValueChangeEvent e(c.node->iface, c.node->element.value->now);
      post(e);
    }
    if (c.text) {
      const TextChange t = text_change(QString::fromStdString(c.old_text),
                                       QString::fromStdString(c.node->element.input->text));
      QAccessibleTextUpdateEvent e(c.node->iface, t.position, t.removed, t.inserted);
      post(e);
    }
    if (c.caret) {
      QAccessibleTextCursorEvent e(c.node->iface, static_cast<int>(c.node->element.input->caret));
      post(e);
    }
    if (c.selection) {
      const ui::InspectedInput& in = *c.node->element.input;
      QAccessibleTextSelectionEvent e(c.node->iface,
                                      static_cast<int>(std::min(in.caret, in.anchor)),
                                      static_cast<int>(std::max(in.caret, in.anchor)));
      post(e);
    }
  }
  if (focused_key_ != old_text_key && focused_ != nullptr)
    send(focused_->iface, QAccessible::Focus);

  if (waiting_press_) {
    const auto it = nodes_.find(waiting_press_->key);
    if (it == nodes_.end() || !it->second->seen) {
      waiting_press_.reset();
    } else if (!shown_part(*w, it->second->index).empty()) {
      // After this frame is painted, as a click of the pointer comes between frames.
      QTimer::singleShot(0, host_, [this, key = waiting_press_->key] {
        if (const auto found = nodes_.find(key); found != nodes_.end() && found->second->seen) {
          click(*found->second, false);
        }
      });
      waiting_press_.reset();
    } else if (--waiting_press_->frames <= 0) {
      waiting_press_.reset();  // nothing scrolls it in
    }
  }
}

}  // namespace marvek::ui_qt::accessibility
