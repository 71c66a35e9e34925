#pragma once

// Reads and drives a program's window as assistive technology does: over AT-SPI, through a
// small python reader (atspi_reader.py) on the session's bus, and with synthetic X input from
// xdotool. For end-to-end tests that know the program only by its window.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fd.hpp"
#include "sandbox/process.hpp"
#include "support/desktop_session.hpp"

namespace marvek::test {

// One object of the window as AT-SPI shows it.
struct AccessibleNode {
  int index = -1;
  int parent = -1;   // -1: the application
  std::string role;  // AT-SPI's role name: "push button", "label", "list item", ...
  std::string name;
  std::string description;
  std::optional<std::string> text;  // the text interface's content, for inputs
  std::vector<std::string> states;  // "focused", "editable", ...
  std::vector<std::string> actions;
  int x = 0, y = 0, width = 0, height = 0;  // on the screen

  bool has_state(std::string_view state) const;
};

// The objects of one reading, depth first.
struct WindowTree {
  std::vector<AccessibleNode> nodes;

  // The first object with that role and name.
  const AccessibleNode* find(std::string_view role, std::string_view name) const;
  const AccessibleNode* find_if(const std::function<bool(const AccessibleNode&)>& test) const;
  // The first object below `ancestor` (at any depth) that passes.
  const AccessibleNode* find_below(const AccessibleNode& ancestor,
                                   const std::function<bool(const AccessibleNode&)>& test) const;
  bool is_below(const AccessibleNode& node, const AccessibleNode& ancestor) const;
  // One line an object, indented by depth, for failure messages.
  std::string dump() const;
};

class WindowReader {
 public:
  static std::unique_ptr<WindowReader> start(const DesktopSession& session, std::string& error);
  ~WindowReader();

  // The window of the program with that pid; nothing while it is not on the bus. The reason of a
  // failed reading is kept in error().
  std::optional<WindowTree> read(pid_t pid);
  // Reads every `every` until `done` holds or `wait` ran out; the last reading is kept in last().
  // `tick` runs between readings (a peer's keep-alive).
  bool wait_until(pid_t pid, const std::function<bool(const WindowTree&)>& done,
                  std::chrono::milliseconds wait, const std::function<void()>& tick = {});
  const WindowTree& last() const { return last_; }
  const std::string& error() const { return error_; }

  // Runs an action ("Press", "SetFocus") of an object of the last reading.
  bool act(const AccessibleNode& node, std::string_view action);

 private:
  WindowReader() = default;
  std::optional<std::string> ask(const std::string& command);

  sandbox::ChildProcess child_;
  UniqueFd to_, from_;
  std::string buffer_;
  WindowTree last_;
  std::string error_;
};

// Synthetic input on the session's display, as a user gives it.
bool click(const DesktopSession& session, const AccessibleNode& node);
bool type_text(const DesktopSession& session, const std::string& text);
bool press_key(const DesktopSession& session, const std::string& key);

}  // namespace marvek::test
