#pragma once

// The accessibility bridge: the element tree of a window's last frame shown to assistive
// technology through Qt's accessibility (QAccessibleInterface, reached through the factory
// that install() puts in place, and events through QAccessible::updateAccessibility).
//
// Objects come from the window's inspection of its last frame (which runs only while
// accessibility is active) and are kept from frame to frame by their id path, so a redraw that
// keeps the ids gives the same objects. Elements with a role, a label or an input become
// objects; the others pass their children on to the nearest object above them, except the
// innermost ones that hold text, which become static texts named by it (unless the object above
// is already named by that text), so that no shown text is hidden from assistive technology.
// A press runs the same dispatch as a click at the centre of what shows of the element within
// the window and the clip of the elements around it (nothing when none of it shows), unless a
// dialog drawn after it lies outside it (a modal one: the click would land on it or on its
// backdrop) or a menu drawn over the element covers that point; focusable elements take the focus.
// Inputs have the text interface (their text as shown, so a masked one gives masks), sliders the
// value interface, whose setting and the increase and decrease actions go to the element's own
// handlers. After each frame the bridge reports focus moves, and changes of names, states,
// values, texts (each as the edit between the old and new text), carets and selections.

#include <QAccessible>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ui/window.hpp"

class QAccessibleInterface;

namespace marvek::ui_qt {

class WindowHost;

namespace accessibility {

// Puts the factory and the activation observer in place, once per process.
void install();
// Whether assistive technology listens: what the platform last reported to the observer,
// before that QAccessible::isActive().
bool active();
// Sees every event the bridges send, before Qt passes it on (which it does only while a platform
// accessibility back end is active); for tests. Null removes it.
void observe_events(std::function<void(const QAccessibleEvent&)> observer);

// The action name of an element's scroll-into-view handler (Qt names no such action).
QString scroll_into_view_action();

// Qt's role for an element's role (the window itself is QAccessible::Window).
QAccessible::Role qt_role(ui::Role role);

class ElementAccessible;

class Bridge {
 public:
  explicit Bridge(WindowHost& host);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // After each frame the window drew.
  void frame_drawn();

  struct Node {
    std::string key;  // the id path
    ui::InspectedElement element;
    std::string name;        // the element id's name, kept past the frame
    std::string label;       // kept past the frame
    Node* parent = nullptr;  // null: the window
    std::vector<Node*> children;
    ElementAccessible* iface = nullptr;
    QAccessible::Id id = 0;
    bool seen = false;
    bool static_text = false;  // an element with no role that holds text: named by it
    std::size_t index = 0;     // in the last frame's inspected elements
    std::size_t slot = 0;      // among the parent's children (or the window's)
  };

  WindowHost& host() const { return *host_; }
  const std::vector<Node*>& roots() const { return roots_; }
  Node* focused() const { return focused_; }
  // The node of an interface of this bridge, or null once it is gone (or for any other).
  Node* node(const ElementAccessible* iface) const;
  Node* node(const QAccessibleInterface* iface) const;
  QAccessibleInterface* window_interface() const;
  // Screen rectangle of window-logical bounds.
  QRect screen_rect(const ui::Bounds& bounds) const;

  // Actions. A press on an element scrolled out of sight asks its scroll areas to bring it in,
  // as a focused element does, and lands once a frame shows it.
  void press(const Node& node);
  bool focus(const Node& node);
  // The element's own handler of an action, with the number it carries; false without one.
  bool perform(const Node& node, ui::AccessibleAction action,
               std::optional<double> data = std::nullopt);

 private:
  WindowHost* host_;
  std::unordered_map<std::string, std::unique_ptr<Node>> nodes_;
  std::unordered_map<const ElementAccessible*, Node*> by_iface_;
  std::vector<Node*> roots_;
  Node* focused_ = nullptr;
  std::optional<std::string> focused_key_;
  // A press that waits for its element to be scrolled into view: its node's key and the frames
  // it still waits.
  struct WaitingPress {
    std::string key;
    int frames = 0;
  };
  std::optional<WaitingPress> waiting_press_;
  void click(const Node& node, bool reveal);
};

// Names an element gives: its label, else the texts inside it (never for inputs, whose text is
// their value).
QString accessible_name(const Bridge::Node& node);

}  // namespace accessibility
}  // namespace marvek::ui_qt
