#include "ui-qt/app/qt_application.hpp"

#include <QTimer>
#include <algorithm>

#include "ui-qt/accessibility/bridge.hpp"
#include "ui-qt/app/platform_check.hpp"

namespace marvek::ui_qt {

Result<std::unique_ptr<QtApplication>, QtError> QtApplication::create(AppOptions options) {
  if (QGuiApplication::instance() == nullptr) MARVEK_TRY_VOID(check_platform());
  return std::unique_ptr<QtApplication>(new QtApplication(std::move(options)));
}

QtApplication::QtApplication(AppOptions options) : options_(std::move(options)) {
  argv0_ = options_.name;
  argv_[0] = argv0_.data();
  if (QGuiApplication::instance() == nullptr) {
    qt_ = std::make_unique<QGuiApplication>(argc_, argv_);
  }
  QGuiApplication::setApplicationName(QString::fromStdString(options_.name));
  // Before the platform can report assistive technology starting.
  accessibility::install();
  // Closing the last window quits through closed(), after the UI window has gone.
  QGuiApplication::setQuitOnLastWindowClosed(false);
  executor_ = std::make_unique<QtExecutor>();
  text_ = std::make_unique<QtTextSystem>();
  icons_ = std::make_unique<IconCache>(options_.assets);
  renderer_ = std::make_unique<Renderer>(*text_, *icons_);
  // The UI application only sees the text system, which this object outlives.
  platform_ = std::make_shared<QtPlatform>();
  app_ = std::make_unique<ui::App>(
      *executor_, std::shared_ptr<ui::TextSystem>(text_.get(), [](auto*) {}), platform_);
}

QtApplication::~QtApplication() {
  for (WindowHost* h : hosts_) {
    h->detach();
    delete h;
  }
  hosts_.clear();
  app_.reset();
}

int QtApplication::run(std::function<void(QtApplication&)> launch) {
  QTimer::singleShot(0, QGuiApplication::instance(), [this, launch = std::move(launch)] {
    if (launch) launch(*this);
  });
  return QGuiApplication::exec();
}

void QtApplication::exit(int code) { QGuiApplication::exit(code); }

std::string QtApplication::platform_name() const {
  return QGuiApplication::platformName().toStdString();
}

WindowHost& QtApplication::attach(ui::Window& window, const HostOptions& options) {
  auto* host = new WindowHost(window, *renderer_, *text_, options);
  hosts_.push_back(host);
  host->on_closed([this](WindowHost& h) { closed(h); });
  if (options.start_minimized) {
    host->showMinimized();
  } else {
    host->show();
    host->requestActivate();
    show_again_until_mapped(*host);
  }
  return *host;
}

void QtApplication::show_again_until_mapped(WindowHost& host) {
  // An X window manager that takes over while the window is being shown can drop its map
  // request (it discards what was queued before it started): the window would never appear,
  // as when the program starts with the session. Shown again, it is managed.
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
  for (const int after : {2000, 6000}) {
    QTimer::singleShot(after, &host, [&host] {
      if (host.isExposed() || !host.isVisible() || (host.windowStates() & Qt::WindowMinimized))
        return;
      host.hide();
      host.show();
    });
  }
}

WindowHost* QtApplication::host_of(const ui::Window& window) const {
  for (WindowHost* h : hosts_) {
    if (h->window() == &window) return h;
  }
  return nullptr;
}

void QtApplication::closed(WindowHost& host) {
  auto it = std::find(hosts_.begin(), hosts_.end(), &host);
  if (it == hosts_.end()) return;
  hosts_.erase(it);
  ui::Window* window = host.window();
  host.detach();
  // The close event is still being delivered to the host: it goes once that is over.
  host.deleteLater();
  if (window != nullptr) app_->close_window(*window);
  for (auto& f : closed_listeners_) f(*this);
  if (hosts_.empty() && options_.quit_when_last_window_closes) quit();
}

}  // namespace marvek::ui_qt
