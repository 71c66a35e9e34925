/*
 * Drives an app and its windows without a display by feeding synthetic events to
 * Window::dispatch_event. Around that input, settle runs the ready work and redraws a stale
 * window, so the next lookup sees the result. Lookups read the window's list of inspected
 * elements, and their bounds feed the pointer calls. Positions are given in content pixels and
 * scaled by the zoom just before dispatch.
 */
#include "ui/headless.hpp"

#include <cctype>

namespace marvek::ui {

HeadlessApp::HeadlessApp()
    : text_(std::make_shared<FixedAdvanceTextSystem>()),
      platform_(std::make_shared<RecordingPlatform>()),
      app_(std::make_unique<App>(executor_, text_, platform_)) {}

// The app goes first, while the executor, text system and platform it was built on still exist.
HeadlessApp::~HeadlessApp() { app_.reset(); }

void HeadlessApp::run_until_parked() { executor_.run_until_parked(); }

void HeadlessApp::advance_clock(Duration delay) {
  executor_.advance_clock(delay);
  // Stale windows are drawn once here, after the whole delay has run and not at each timer stop.
  for (const auto& w : app_->windows()) {
    if (w->needs_draw()) w->draw();
  }
}

// Work runs before the check because it may be what makes the window stale. There is one pass
// only: work posted by the draw itself waits for the next call.
void HeadlessWindow::settle() {
  harness_->run_until_parked();
  if (window_->needs_draw()) window_->draw();
}

// Unlike settle, this draws even when the window does not ask for it.
void HeadlessWindow::draw() {
  harness_->run_until_parked();
  window_->draw();
}

const DisplayList& HeadlessWindow::display_list() {
  settle();
  return window_->display_list();
}

void HeadlessWindow::resize(Size size) {
  window_->resize(size);
  settle();
}

Point HeadlessWindow::to_window(Point p) const {
  // At zoom 2, the content point (10, 5) becomes the window point (20, 10).
  return {p.x * window_->zoom(), p.y * window_->zoom()};
}

std::optional<FoundElement> HeadlessWindow::find(std::string_view id,
                                                 std::optional<std::uint64_t> number) {
  settle();
  for (const InspectedElement& e : window_->inspected()) {
    // The number must match exactly: leaving it out finds only an element whose id has no number,
    // not the first of a numbered series. find_all is the call that ignores numbers.
    if (e.id.name() != id || e.id.number() != number) continue;
    return FoundElement{std::string(e.id.name()), e.id.number(), e.bounds, e.text, e.role,
                        std::string(e.label)};
  }
  return std::nullopt;
}

bool HeadlessWindow::accessible_action(std::string_view id, AccessibleAction action,
                                       std::optional<std::uint64_t> number,
                                       std::optional<double> data) {
  settle();
  const std::vector<InspectedElement>& all = window_->inspected();
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].id.name() != id || all[i].id.number() != number) continue;
    // The window takes the element's index in the inspected list, so nothing may redraw between
    // the search and this call.
    const bool ran = window_->perform_accessible_action(i, action, data);
    settle();
    return ran;
  }
  return false;
}

std::vector<FoundElement> HeadlessWindow::find_all(std::string_view id) {
  settle();
  std::vector<FoundElement> out;
  for (const InspectedElement& e : window_->inspected()) {
    if (e.id.name() == id) {
      out.push_back({std::string(e.id.name()), e.id.number(), e.bounds, e.text, e.role,
                     std::string(e.label)});
    }
  }
  return out;
}

std::string HeadlessWindow::text(std::string_view id, std::optional<std::uint64_t> number) {
  auto found = find(id, number);
  // An empty result can mean a missing element or one without text; use find to tell them apart.
  return found ? found->text : std::string();
}

bool HeadlessWindow::click(std::string_view id, std::optional<std::uint64_t> number,
                           MouseButton button, Modifiers modifiers, std::uint32_t click_count) {
  auto found = find(id, number);
  if (!found) return false;
  // The centre is taken once. If the hover or the press changes the layout, the release still
  // lands on this point, even when the element has moved away from it.
  const Point at = found->bounds.center();
  mouse_move(at);
  window_->dispatch_event(MouseDownEvent{button, to_window(at), modifiers, click_count});
  settle();
  window_->dispatch_event(MouseUpEvent{button, to_window(at), modifiers, click_count});
  settle();
  return true;
}

bool HeadlessWindow::double_click(std::string_view id, std::optional<std::uint64_t> number) {
  if (!click(id, number, MouseButton::Left, {}, 1)) return false;
  // The element is looked up again, so the result is false when the first click made it disappear.
  // Handlers see two full clicks, with counts 1 and 2.
  return click(id, number, MouseButton::Left, {}, 2);
}

bool HeadlessWindow::hover(std::string_view id, std::optional<std::uint64_t> number) {
  auto found = find(id, number);
  if (!found) return false;
  mouse_move(found->bounds.center());
  return true;
}

void HeadlessWindow::mouse_move(Point position, bool left_pressed) {
  window_->dispatch_event(MouseMoveEvent{to_window(position), left_pressed, MouseButton::Left, {}});
  settle();
}

void HeadlessWindow::mouse_down(Point position, MouseButton button, std::uint32_t click_count) {
  window_->dispatch_event(MouseDownEvent{button, to_window(position), {}, click_count});
  settle();
}

void HeadlessWindow::mouse_up(Point position, MouseButton button, std::uint32_t click_count) {
  window_->dispatch_event(MouseUpEvent{button, to_window(position), {}, click_count});
  settle();
}

void HeadlessWindow::scroll(Point position, Point delta, bool in_lines) {
  // Only the position is scaled by the zoom; the delta is passed on as given.
  window_->dispatch_event(ScrollWheelEvent{to_window(position), in_lines, delta, {}});
  settle();
}

bool HeadlessWindow::key_down(std::string_view keystroke) {
  auto k = Keystroke::parse(keystroke);
  if (!k) detail::fatal("HeadlessWindow::key_down: the keystroke does not parse");
  // A one-byte key types itself unless ctrl, alt or super is held: "a" types "a", while "ctrl-a"
  // and "enter" type nothing. Space is stricter and types only with no modifier at all.
  if (k->key.size() == 1 && !k->modifiers.control && !k->modifiers.alt && !k->modifiers.super) {
    k->key_char = k->key;
  } else if (k->key == "space" && !k->modifiers.any()) {
    k->key_char = " ";
  }
  // Earlier input is settled first, so the key meets the state and frame that input led to.
  settle();
  const bool handled = window_->dispatch_event(KeyDownEvent{*k, false});
  settle();
  return handled;
}

void HeadlessWindow::key_up(std::string_view keystroke) {
  auto k = Keystroke::parse(keystroke);
  if (!k) detail::fatal("HeadlessWindow::key_up: the keystroke does not parse");
  window_->dispatch_event(KeyUpEvent{*k});
  settle();
}

bool HeadlessWindow::modifiers_changed(Modifiers held) {
  settle();
  const bool handled = window_->dispatch_event(ModifiersChangedEvent{held});
  settle();
  return handled;
}

void HeadlessWindow::type(std::string_view text) {
  for (char c : text) {
    Keystroke k;
    if (c == ' ') {
      k.key = "space";
    } else if (c == '\n') {
      k.key = "enter";
    } else {
      // The key name is lower case and shift records the capital: "A" becomes key "a" with shift
      // held, and types "A".
      k.key = std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
      k.modifiers.shift = std::isupper(static_cast<unsigned char>(c)) != 0;
    }
    // A newline is sent as the enter key with no text, so inserting a line break is left to
    // whoever handles the key.
    if (c != '\n') k.key_char = std::string(1, c);
    settle();
    window_->dispatch_event(KeyDownEvent{k, false});
    window_->dispatch_event(KeyUpEvent{k});
    settle();
  }
}

void HeadlessWindow::mouse_exit() {
  settle();
  // The exit is reported at the last known pointer position, with no buttons or modifiers held.
  window_->dispatch_event(MouseExitedEvent{to_window(window_->mouse_position()), {}, {}});
  settle();
}

void HeadlessWindow::drop_files(Point position, std::vector<std::filesystem::path> paths) {
  settle();
  window_->dispatch_event(
      FileDropEvent{FileDropEvent::Phase::Entered, to_window(position), std::move(paths)});
  settle();
  // The drop carries no paths; a receiver has to keep those that came with the Entered event.
  window_->dispatch_event(FileDropEvent{FileDropEvent::Phase::Dropped, to_window(position), {}});
  settle();
}

void HeadlessWindow::set_active(bool active) {
  window_->set_active(active);
  settle();
}

void HeadlessWindow::set_appearance(WindowAppearance appearance) {
  window_->set_appearance(appearance);
  settle();
}

}  // namespace marvek::ui
