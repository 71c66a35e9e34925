/*
 * Joins one QWindow to one UI window in both directions. Qt's events arrive in event() and the
 * handlers after it, are translated and go to the UI window through dispatch(). The UI window's
 * wish for a frame goes out as requestUpdate() and comes back as an UpdateRequest, which runs
 * present() to draw, paint the display list into the backing store and flush it. The shared state
 * is window_: detach() makes it null, after which frames and input stop here. Cursor and input
 * method are brought into step after input and again after a frame, since either can change them.
 */
#include "ui-qt/window/window_host.hpp"

#include <QCursor>
#include <QExposeEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyleHints>
#include <QUrl>
#include <QWheelEvent>
#include <algorithm>
#include <filesystem>

#include "ui-qt/accessibility/bridge.hpp"
#include "ui/screen_scale.hpp"
#include "ui/text/input_kind.hpp"

namespace marvek::ui_qt {

namespace {

// Qt's states are flags that can be set together, so the order decides: a window minimised while
// maximised carries both flags and counts as Minimized.
WindowState state_of(Qt::WindowStates s) {
  if (s.testFlag(Qt::WindowMinimized)) return WindowState::Minimized;
  if (s.testFlag(Qt::WindowFullScreen)) return WindowState::FullScreen;
  if (s.testFlag(Qt::WindowMaximized)) return WindowState::Maximized;
  return WindowState::Normal;
}

ui::Point point(QPointF p) { return {static_cast<float>(p.x()), static_cast<float>(p.y())}; }

}  // namespace

namespace {

// Accessibility switched on later (a screen reader started): draw a frame to inspect.
class ActivationObserver final : public QAccessible::ActivationObserver {
 public:
  explicit ActivationObserver(WindowHost& host) : host_(&host) {}
  // The new value is not needed: present() asks accessibility::active() itself and switches
  // inspection on or off to match.
  void accessibilityActiveChanged(bool) override { host_->accessibility_changed(); }

 private:
  // Not owned. The host owns this observer and takes it out of Qt in its destructor, so the
  // pointer holds for as long as Qt can call it.
  WindowHost* host_;
};

}  // namespace

// Sizes and places the window but does not show it. The UI window, renderer and text system are
// kept as plain pointers: the last two must outlive the host, the UI window must live until
// detach().
WindowHost::WindowHost(ui::Window& window, Renderer& renderer, QtTextSystem& text,
                       const HostOptions& options)
    : window_(&window),
      renderer_(&renderer),
      text_(&text),
      options_(options),
      clicks_(QGuiApplication::styleHints()->mouseDoubleClickInterval(),
              QGuiApplication::styleHints()->mouseDoubleClickDistance()) {
  accessibility::install();
  activation_ = std::make_unique<ActivationObserver>(*this);
  QAccessible::installActivationObserver(activation_.get());
  // The backing store is painted with QPainter in memory, which calls for a raster surface.
  setSurfaceType(QSurface::RasterSurface);
  if (options.decorations == Decorations::Client) setFlag(Qt::FramelessWindowHint, true);
  store_ = std::make_unique<QBackingStore>(this);
  if (!options.title.empty()) setTitle(QString::fromStdString(options.title));
  if (!options.app_id.empty()) {
    // This name belongs to the whole application, not to the window: the last host made with an id
    // sets it for all.
    QGuiApplication::setDesktopFileName(QString::fromStdString(options.app_id));
  }
  if (options.icon && options.icon->width > 0 && options.icon->height > 0) {
    // This QImage only borrows the pixels, four bytes each with no padding between rows. The
    // copy() below gives the icon pixels of its own, whatever happens to the image later.
    const QImage view(options.icon->rgba.data(), static_cast<int>(options.icon->width),
                      static_cast<int>(options.icon->height),
                      static_cast<qsizetype>(options.icon->width) * 4, QImage::Format_RGBA8888);
    setIcon(QIcon(QPixmap::fromImage(view.copy())));
  }
  QSize size(static_cast<int>(options.size.width), static_cast<int>(options.size.height));
  QSize least(0, 0);
  if (options.min_size) {
    least = QSize(static_cast<int>(options.min_size->width),
                  static_cast<int>(options.min_size->height));
  }
  // A window larger than its screen would open with its title bar and controls out of reach:
  // it takes what the screen has. So does its minimum on a screen smaller than that (a small
  // screen with scaled-up text), which the layout's compact forms then serve.
  const QRect area = screen() != nullptr ? screen()->availableGeometry() : QRect();
  if (!area.isEmpty()) {
    // The minimum is cut to the screen first, so that growing the size to it cannot pass the
    // screen again. On an 800x600 area, 1024x768 with a minimum of 900x120 gives a minimum of
    // 800x120 and a size of 800x600.
    least = least.boundedTo(area.size());
    size = size.boundedTo(area.size()).expandedTo(least);
  }
  resize(size);
  // The reduced minimum, not the one in the options, which could force the window past its screen.
  if (options.min_size) setMinimumSize(least);
  if (options.centered && !area.isEmpty()) {
    QRect frame(QPoint(0, 0), size);
    frame.moveCenter(area.center());
    const QPoint at(std::max(frame.left(), area.left()), std::max(frame.top(), area.top()));
    // A frame the window manager draws lies around the window: placed by the window's own
    // corner, a window as large as the screen would have its title bar above it.
    if (options.decorations == Decorations::Server) {
      setFramePosition(at);
      // Only an X window manager's frame is learned after the window is shown.
      fit_frame_ = QGuiApplication::platformName() == QLatin1String("xcb");
    } else {
      setPosition(at);
    }
  }
  // The UI window learns its size here, without waiting for the first resize event.
  window.resize({static_cast<float>(size.width()), static_cast<float>(size.height())});
  // The callback holds this host, so detach() has to clear it before the host goes. The request
  // comes back to event() as an UpdateRequest.
  window.set_frame_requester([this] { requestUpdate(); });
  // The signal's own argument is left aside: it names a single state, while state() weighs all the
  // flags that are set.
  QObject::connect(this, &QWindow::windowStateChanged, this, [this](Qt::WindowState) {
    const WindowState s = state();
    if (window_ != nullptr) window_->refresh();  // the title bar shows the state
    if (state_listener_) state_listener_(s);
  });
}

// Qt holds the observer by plain pointer, so it is taken out first. The bridge was built on this
// host and goes while window_ is still set; detach() comes last.
WindowHost::~WindowHost() {
  if (activation_) QAccessible::removeActivationObserver(activation_.get());
  accessibility_.reset();
  detach();
}

void WindowHost::accessibility_changed() {
  if (window_ != nullptr) window_->refresh();
}

// Qt's query takes a non-const object, though this override is const.
QAccessibleInterface* WindowHost::accessibleRoot() const {
  return QAccessible::queryAccessibleInterface(const_cast<WindowHost*>(this));
}

// Until the first call there is no bridge and present() skips it; from then on each draw is
// reported to it.
accessibility::Bridge& WindowHost::accessibility() {
  if (!accessibility_) {
    accessibility_ = std::make_unique<accessibility::Bridge>(*this);
    accessibility_->frame_drawn();  // the frame already on screen
  }
  return *accessibility_;
}

// The requester is cleared while the pointer is still at hand. A second call, such as the
// destructor's after an earlier detach, finds null and does nothing.
void WindowHost::detach() {
  if (window_ != nullptr) window_->set_frame_requester(nullptr);
  window_ = nullptr;
}

// The platform carries the move on from here. Qt's answer whether it can do so is not passed on.
void WindowHost::start_move() { startSystemMove(); }

// Qt takes either one edge or two adjacent ones, so a corner is the union of its two sides.
void WindowHost::start_resize(ResizeEdge edge) {
  Qt::Edges e;
  switch (edge) {
    case ResizeEdge::Top:
      e = Qt::TopEdge;
      break;
    case ResizeEdge::Bottom:
      e = Qt::BottomEdge;
      break;
    case ResizeEdge::Left:
      e = Qt::LeftEdge;
      break;
    case ResizeEdge::Right:
      e = Qt::RightEdge;
      break;
    case ResizeEdge::TopLeft:
      e = Qt::TopEdge | Qt::LeftEdge;
      break;
    case ResizeEdge::TopRight:
      e = Qt::TopEdge | Qt::RightEdge;
      break;
    case ResizeEdge::BottomLeft:
      e = Qt::BottomEdge | Qt::LeftEdge;
      break;
    case ResizeEdge::BottomRight:
      e = Qt::BottomEdge | Qt::RightEdge;
      break;
  }
  startSystemResize(e);
}

// Added to the states, not in place of them: showMinimized() would drop a maximised state, so
// the window would come back at its normal size.
void WindowHost::minimize() { setWindowStates(windowStates() | Qt::WindowMinimized); }

// Asks for the flag rather than state(), which would answer Minimized or FullScreen for a window
// that is maximised as well.
void WindowHost::toggle_maximize() {
  if (windowStates().testFlag(Qt::WindowMaximized)) {
    showNormal();
  } else {
    showMaximized();
  }
}

// Goes the way of a close by the user: Qt sends a Close event, and event() tells the listener.
void WindowHost::close_window() { close(); }

WindowState WindowHost::state() const { return state_of(windowStates()); }

// Takes the events that have no handler of their own in QWindow or need more than it does. The
// rest go to QWindow::event(), which calls the expose, resize, mouse, key and focus handlers
// below.
bool WindowHost::event(QEvent* e) {
  switch (e->type()) {
    case QEvent::UpdateRequest:
      present();
      return true;
    case QEvent::Leave:
      if (window_ != nullptr) {
        // A Leave event carries neither position nor modifiers, so the last known position and the
        // current keyboard state stand in.
        dispatch(ui::MouseExitedEvent{window_->mouse_position(), window_->held_buttons(),
                                      modifiers_from(QGuiApplication::keyboardModifiers())});
      }
      break;
    case QEvent::DragEnter: {
      auto* d = static_cast<QDragEnterEvent*>(e);
      std::vector<std::filesystem::path> paths;
      if (d->mimeData() != nullptr) {
        for (const QUrl& url : d->mimeData()->urls()) {
          if (auto path = dropped_file_path(url)) paths.push_back(std::move(*path));
        }
      }
      if (paths.empty()) {
        d->ignore();
        return true;
      }
      // Set from an accepted entry until the drag leaves or drops. The later phases test it, so
      // the UI window hears of no drag whose entry it was not told of.
      dragging_files_ = true;
      d->acceptProposedAction();
      dispatch(ui::FileDropEvent{ui::FileDropEvent::Phase::Entered, point(d->position()),
                                 std::move(paths)});
      return true;
    }
    case QEvent::DragMove: {
      auto* d = static_cast<QDragMoveEvent*>(e);
      if (!dragging_files_) {
        d->ignore();
        return true;
      }
      d->acceptProposedAction();
      dispatch(ui::FileDropEvent{ui::FileDropEvent::Phase::Moved, point(d->position()), {}});
      return true;
    }
    case QEvent::DragLeave:
      if (dragging_files_) {
        dragging_files_ = false;
        // The event is built before dispatch() looks at window_, so a detached window has to be
        // allowed for here too.
        dispatch(ui::FileDropEvent{ui::FileDropEvent::Phase::Exited,
                                   window_ != nullptr ? window_->mouse_position() : ui::Point{},
                                   {}});
      }
      return true;
    case QEvent::Drop: {
      auto* d = static_cast<QDropEvent*>(e);
      if (!dragging_files_) {
        d->ignore();
        return true;
      }
      dragging_files_ = false;
      d->acceptProposedAction();
      dispatch(ui::FileDropEvent{ui::FileDropEvent::Phase::Dropped, point(d->position()), {}});
      return true;
    }
    case QEvent::InputMethodQuery:
      return input_method_query(*static_cast<QInputMethodQueryEvent*>(e));
    case QEvent::InputMethod:
      return input_method_event(*static_cast<QInputMethodEvent*>(e));
    case QEvent::Close: {
      // The base class goes first, since the event can still be refused there; the listener hears
      // only of a close that stayed accepted.
      const bool handled = QWindow::event(e);
      if (e->isAccepted() && closed_listener_) closed_listener_(*this);
      return handled;
    }
    default:
      break;
  }
  return QWindow::event(e);
}

void WindowHost::exposeEvent(QExposeEvent*) {
  // Qt also sends this event when the window becomes hidden, and then there is nothing to show.
  if (!isExposed()) return;
  if (fit_frame_) {
    // Cleared before the attempt, so the fit is tried once: a window the user enlarges later is
    // left alone.
    fit_frame_ = false;
    // Drawn once at the size it takes, not first at the one it leaves.
    if (fit_frame_on_screen()) {
      requestUpdate();
      return;
    }
  }
  present();
}

bool WindowHost::fit_frame_on_screen() {
  const QMargins margins = frameMargins();
  // Without margins there is no frame to allow for, and a maximised, minimised or full-screen
  // window does not choose its own size.
  if (margins.isNull() || screen() == nullptr || windowStates() != Qt::WindowNoState) return false;
  const QRect area = screen()->availableGeometry();
  // What is left for the content inside the frame. On a 1280x800 area with a 30 pixel title bar
  // the room is 1280x770, so a 1280x800 window shrinks to that and, with its frame, fills the area
  // exactly.
  const QSize room = area.size().shrunkBy(margins);
  if (room.isEmpty() || (width() <= room.width() && height() <= room.height())) return false;
  // The minimum is bounded by the room as well; otherwise it could push the size back out of it.
  const QSize fitted = size().boundedTo(room).expandedTo(minimumSize().boundedTo(room));
  resize(fitted);
  QRect frame(QPoint(0, 0), fitted.grownBy(margins));
  frame.moveCenter(area.center());
  setFramePosition(QPoint(std::max(frame.left(), area.left()), std::max(frame.top(), area.top())));
  return true;
}

void WindowHost::resizeEvent(QResizeEvent*) {
  if (window_ == nullptr) return;
  store_->resize(size());
  window_->resize({static_cast<float>(width()), static_cast<float>(height())});
}

// Runs for a requested frame and for an expose. Inspection and screen scale are settled before
// needs_draw() is asked, so that a change in them is part of this very frame.
void WindowHost::present() {
  if (!isExposed() || window_ == nullptr) return;
  if (window_->busy()) {
    // A busy UI window cannot be drawn now. The frame is asked for again, since this request is
    // already used up.
    requestUpdate();
    return;
  }
  // Inspection costs a little each frame: only while assistive technology listens.
  const bool listening = accessibility::active();
  if (listening && !window_->inspecting()) {
    window_->set_inspection(true);
    // Remembers who switched inspection on: when it was on already, for another purpose, it is not
    // switched off below.
    inspecting_for_accessibility_ = true;
    window_->refresh();
  } else if (!listening && inspecting_for_accessibility_) {
    window_->set_inspection(false);
    inspecting_for_accessibility_ = false;
  }
  // The screen's density, for the pictures that the next layout asks for.
  if (const auto ratio = static_cast<float>(devicePixelRatio());
      ui::screen_scale(window_->app()) != ratio) {
    // The scale is held by the app, not by the window, so a window sets its own ratio before it
    // draws. Comparing first keeps an unchanged ratio from asking for a refresh at each frame.
    window_->app().set_global(ui::ScreenScale{ratio});
    window_->refresh();
  }
  // After a plain expose nothing has changed: the last display list is painted again without a
  // draw, so more frames can be presented than drawn.
  if (window_->needs_draw()) {
    window_->draw();
    if (accessibility_) accessibility_->frame_drawn();
  }
  const QRect area(QPoint(0, 0), size());
  // The store has to cover the whole window before painting begins; where resizeEvent() has seen
  // to that, this does nothing.
  if (store_->size() != area.size()) store_->resize(area.size());
  store_->beginPaint(area);
  {
    // The painter lives in a block of its own because it must be finished before endPaint().
    QPainter p(store_->paintDevice());
    // Source replaces what the last frame left in the store instead of blending with it; the
    // display list is then blended over the background.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(area, ui::light_theme() ? QColor(255, 255, 255) : QColor(30, 30, 30));
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    renderer_->paint(p, window_->display_list(), static_cast<float>(devicePixelRatio()));
  }
  store_->endPaint();
  store_->flush(area);
  renderer_->end_frame();
  text_->end_frame();
  ++presented_;
  // A new frame can put something else under a resting pointer or move the focus, with no input
  // event to tell of it.
  update_cursor();
  ime_.check(*window_, window_->app());
}

void WindowHost::dispatch(const ui::InputEvent& event) {
  if (window_ == nullptr) return;
  window_->dispatch_event(event);
  update_cursor();
  // A handler may have closed the window, so window_ is tested again. While it is busy the check
  // is left to a later event or frame.
  if (window_ != nullptr && !window_->busy()) ime_.check(*window_, window_->app());
}

void WindowHost::update_cursor() {
  if (window_ == nullptr) return;
  const Qt::CursorShape shape = cursor_shape(window_->cursor_style());
  // The empty initial value matches no shape, so the first call sets the cursor; later ones reach
  // Qt only on a change.
  if (cursor_ == shape) return;
  cursor_ = shape;
  setCursor(QCursor(shape));
}

void WindowHost::mousePressEvent(QMouseEvent* e) {
  const auto button = button_from(e->button());
  // Buttons without a counterpart in the UI layer, such as ExtraButton5, are dropped.
  if (!button) return;
  last_click_count_ = clicks_.press(*button, e->position(), e->timestamp());
  dispatch(ui::MouseDownEvent{*button, point(e->position()), modifiers_from(e->modifiers()),
                              last_click_count_});
}

void WindowHost::mouseReleaseEvent(QMouseEvent* e) {
  const auto button = button_from(e->button());
  if (!button) return;
  // The release repeats the count of the last press: the one that ends a triple click also says 3.
  dispatch(ui::MouseUpEvent{*button, point(e->position()), modifiers_from(e->modifiers()),
                            last_click_count_});
}

void WindowHost::mouseMoveEvent(QMouseEvent* e) {
  ui::MouseMoveEvent m;
  m.position = point(e->position());
  m.modifiers = modifiers_from(e->modifiers());
  const Qt::MouseButtons held = e->buttons();
  // One held button is reported, the first in this order: with left and right both down it is the
  // left. Each button listed must be one that button_from() maps, since its result is used
  // unchecked.
  for (Qt::MouseButton b :
       {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton, Qt::BackButton, Qt::ForwardButton}) {
    if (held.testFlag(b)) {
      m.pressed = true;
      m.pressed_button = *button_from(b);
      break;
    }
  }
  dispatch(m);
}

void WindowHost::wheelEvent(QWheelEvent* e) {
  ui::ScrollWheelEvent w;
  w.position = point(e->position());
  w.modifiers = modifiers_from(e->modifiers());
  // A device that reports exact pixels is taken at its word, and the delta is then not marked as
  // lines.
  if (!e->pixelDelta().isNull()) {
    w.delta = point(QPointF(e->pixelDelta()));
  } else {
    // 120 units are one notch, which scrolls the platform's number of lines.
    const float lines = static_cast<float>(QGuiApplication::styleHints()->wheelScrollLines());
    w.in_lines = true;
    // With 3 lines to a notch, a full notch of 120 gives 3 lines and a fine wheel's 60 gives 1.5.
    w.delta = {static_cast<float>(e->angleDelta().x()) / 120.0f * lines,
               static_cast<float>(e->angleDelta().y()) / 120.0f * lines};
  }
  dispatch(w);
}

void WindowHost::keyPressEvent(QKeyEvent* e) {
  // A value comes back only for a modifier key, which therefore becomes a change of the held set
  // and not a key press. Its repeats change nothing and are swallowed.
  if (auto held = modifiers_after(e->key(), e->modifiers(), true)) {
    if (!e->isAutoRepeat()) dispatch(ui::ModifiersChangedEvent{*held});
    return;
  }
  ui::Keystroke k = keystroke_from(e->key(), e->modifiers(), e->text(), e->nativeScanCode());
  if (k.key.empty()) return;
  // Stored before the keystroke is moved away. Repeats leave the first name in place, and code 0
  // means no scan code, under which unrelated keys would share one entry.
  if (!e->isAutoRepeat() && e->nativeScanCode() != 0) pressed_keys_[e->nativeScanCode()] = k.key;
  dispatch(ui::KeyDownEvent{std::move(k), e->isAutoRepeat()});
}

void WindowHost::keyReleaseEvent(QKeyEvent* e) {
  // Auto-repeat sends a release before each repeated press; only the last one is a release.
  if (e->isAutoRepeat()) return;
  if (auto held = modifiers_after(e->key(), e->modifiers(), false)) {
    dispatch(ui::ModifiersChangedEvent{*held});
    return;
  }
  ui::Keystroke k = keystroke_from(e->key(), e->modifiers(), e->text(), e->nativeScanCode());
  // The release is named as its press was: with Shift or AltGr let go first, the same key
  // would now name another symbol ("1" for the "!" that was pressed).
  if (const auto it = pressed_keys_.find(e->nativeScanCode());
      e->nativeScanCode() != 0 && it != pressed_keys_.end()) {
    k.key = std::move(it->second);
    pressed_keys_.erase(it);
  }
  // Tested after the stored name is put in, so a release that has no name of its own still ends
  // the press it belongs to.
  if (k.key.empty()) return;
  dispatch(ui::KeyUpEvent{std::move(k)});
}

void WindowHost::focusInEvent(QFocusEvent*) {
  active_ = true;
  if (window_ != nullptr) window_->set_active(true);
}

void WindowHost::focusOutEvent(QFocusEvent*) {
  active_ = false;
  // Keys held now are let go outside the window; a later release here must not take their names.
  pressed_keys_.clear();
  if (window_ != nullptr) window_->set_active(false);
}

bool WindowHost::input_method_query(QInputMethodQueryEvent& query) {
  if (window_ == nullptr) {
    // With the UI window gone, the input method is told that nothing here takes text.
    query.setValue(Qt::ImEnabled, false);
    query.accept();
    return true;
  }
  const std::shared_ptr<ui::InputHandler> handler = window_->focused_input_handler();
  // What the input method is told of the input beyond its text: masked, multi-line.
  InputHints hints;
  // Without a focused input the cast yields null and the hints keep their defaults.
  if (auto* kind = dynamic_cast<ui::InputKind*>(handler.get())) {
    if (const auto options = kind->input_options(window_->app())) {
      // The second hint is the reverse of the option: a masked single-line field gives {true,
      // false}.
      hints = {options->masked, !options->single_line};
    }
  }
  answer_input_method_query(query, handler.get(), hints, *window_, window_->app());
  query.accept();
  return true;
}

bool WindowHost::input_method_event(const QInputMethodEvent& event) {
  if (window_ == nullptr || window_->busy()) return false;
  const std::shared_ptr<ui::InputHandler> handler = ime_.target(*window_);
  if (!handler) return false;
  // Must be paired with end_update(), so no return may come between them. The tracker is told of
  // the change only after the update has ended.
  window_->app().begin_update();
  apply_input_method_event(event, *handler, *window_, window_->app());
  window_->app().end_update();
  update_cursor();
  ime_.applied(*window_, window_->app());
  return true;
}

}  // namespace marvek::ui_qt
