/*
 * Drives the FileChooser and Settings portals over D-Bus. open_file, save_file and
 * watch_color_scheme each put their conversation into a work lambda and hand it to with_portal,
 * which opens a connection and a Portal for that one call. The pickers fill an options dictionary,
 * wait for the Response through Portal::request and turn its URIs into local paths. The watcher
 * subscribes, reads the current value, then loops until the portal goes. The picker lambdas hold a
 * reference to the caller's request, so it must outlive the awaitable.
 */
#include "bus/portal/file_chooser.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <memory>
#include <utility>

#include "base/runtime.hpp"

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace marvek::bus::portal {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kFileChooser = "org.freedesktop.portal.FileChooser";
constexpr std::string_view kSettings = "org.freedesktop.portal.Settings";
constexpr std::string_view kAppearance = "org.freedesktop.appearance";
constexpr std::string_view kColorScheme = "color-scheme";

// Gives -1 for anything that is not a hex digit, which lets file_uri_path refuse a bad escape: 'f'
// and 'F' give 15, 'g' gives -1.
int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A NUL-terminated byte array, as the portal takes paths.
std::vector<std::uint8_t> path_bytes(const std::filesystem::path& path) {
  const std::string& s = path.native();
  std::vector<std::uint8_t> out(s.begin(), s.end());
  out.push_back(0);
  return out;
}

// A missing "uris" entry, or one of another type, gives an empty list and not an error. URIs that
// file_uri_path cannot decode are dropped, so the list can be shorter than what the portal sent.
std::vector<std::filesystem::path> uris_of(const Response& response) {
  std::vector<std::filesystem::path> out;
  auto it = response.results.find("uris");
  if (it == response.results.end() || !it->second.containsValueOfType<std::vector<std::string>>()) {
    return out;
  }
  for (const auto& uri : it->second.get<std::vector<std::string>>()) {
    if (auto path = file_uri_path(uri)) out.push_back(std::move(*path));
  }
  return out;
}

constexpr std::string_view kNoPortal = "no desktop portal is running";
constexpr std::string_view kNoChooser = "the desktop portal has no file chooser";

// Backends end a picker closed by its window or by Escape, rather than by its Cancel button,
// without an answer: the user dismissed it all the same.
PortalError as_dismissal(PortalError e) {
  // Portal::request reports Ended for response codes other than 0 and 1, so a code 2 reaches the
  // picker's caller as Cancelled. The other kinds pass unchanged.
  return e.kind() == PortalError::Kind::Ended ? PortalError::cancelled() : std::move(e);
}

// Opens a connection and the portal, and runs `work` with the pump beside it.
template <class T, class F>
asio::awaitable<Result<T, PortalError>> with_portal(F work) {
  auto executor = co_await asio::this_coro::executor;
  auto connection = Connection::open_session(executor);
  if (!connection) co_return fail(PortalError::bus(connection.error()));
  std::shared_ptr<Connection> bus = *connection;
  // Takes both arguments by value, so the coroutine's own frame keeps the connection and the work
  // alive while it is suspended. The Portal lives in that frame too and is destroyed when the work
  // is done, so the work must not let references to it escape.
  auto body = [](std::shared_ptr<Connection> c, F w) -> asio::awaitable<Result<T, PortalError>> {
    auto portal = co_await Portal::open(c);
    if (!portal) co_return fail(PortalError::bus(portal.error()));
    co_return co_await w(**portal);
  };
  co_return co_await with_bus(bus, body(bus, std::move(work)));
}

// Unwraps until it meets a uint32: a variant holding 1 gives 1, and a variant holding a variant
// holding 1 gives 1 after one recursion. Other content gives nothing, and the watcher then makes
// no report.
std::optional<std::uint32_t> scheme_of(const sdbus::Variant& value) {
  if (value.containsValueOfType<std::uint32_t>()) return value.get<std::uint32_t>();
  // The older Read wraps the value in one more variant.
  if (value.containsValueOfType<sdbus::Variant>()) return scheme_of(value.get<sdbus::Variant>());
  return std::nullopt;
}

}  // namespace

std::string chooser_error_text(const PortalError& error) {
  const BusError& bus = error.bus_error();
  // For kinds other than Bus, bus_error() is only the closed() filler, so the kind is checked
  // before any name is compared.
  if (error.kind() == PortalError::Kind::Bus && bus.kind() == BusError::Kind::Method) {
    const std::string& name = bus.name();
    if (name == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
        name == "org.freedesktop.DBus.Error.ServiceUnknown") {
      return std::string(kNoPortal);
    }
    if (name == "org.freedesktop.DBus.Error.UnknownMethod" ||
        name == "org.freedesktop.DBus.Error.UnknownInterface" ||
        name == "org.freedesktop.DBus.Error.UnknownObject") {
      return std::string(kNoChooser);
    }
  }
  return error.message();
}

std::optional<std::filesystem::path> file_uri_path(std::string_view uri) {
  constexpr std::string_view kScheme = "file://";
  if (!uri.starts_with(kScheme)) return std::nullopt;
  std::string_view rest = uri.substr(kScheme.size());
  // Only local files: an empty authority or "localhost".
  if (rest.starts_with("localhost/")) rest.remove_prefix(9);
  if (!rest.starts_with('/')) return std::nullopt;
  std::string path;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path.push_back(rest[i]);
      continue;
    }
    // Both digits must be present: in "/a%2" the '%' is at index 2 and the size is 4, so 4 >= 4
    // refuses the URI.
    if (i + 2 >= rest.size()) return std::nullopt;
    const int hi = hex(rest[i + 1]);
    const int lo = hex(rest[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // Each escape gives one byte, not one character: "%C3%A9" becomes 12 * 16 + 3 = 195 and 10 *
    // 16 + 9 = 169, which together are one UTF-8 character.
    const char c = static_cast<char>(hi * 16 + lo);
    // A NUL inside the path would cut it short in system calls that take C strings, so the whole
    // URI is refused.
    if (c == '\0') return std::nullopt;
    path.push_back(c);
    i += 2;
  }
  return std::filesystem::path(path);
}

asio::awaitable<Result<std::vector<std::filesystem::path>, PortalError>> open_file(
    const OpenFileRequest& request) {
  auto work = [&request](Portal& portal)
      -> asio::awaitable<Result<std::vector<std::filesystem::path>, PortalError>> {
    auto response = co_await portal.request(
        kFileChooser, "OpenFile", [&](sdbus::MethodCall& m, const std::string& token) {
          Vardict options;
          options.emplace("handle_token", sdbus::Variant(token));
          if (!request.accept_label.empty()) {
            options.emplace("accept_label", sdbus::Variant(request.accept_label));
          }
          options.emplace("multiple", sdbus::Variant(request.multiple));
          options.emplace("directory", sdbus::Variant(request.directory));
          m << std::string() << request.title << options;
        });
    if (!response) co_return fail(as_dismissal(response.error()));
    // A successful answer without usable URIs is an empty list here, where save_file makes it an
    // error.
    co_return uris_of(*response);
  };
  co_return co_await with_portal<std::vector<std::filesystem::path>>(work);
}

asio::awaitable<Result<std::filesystem::path, PortalError>> save_file(
    const SaveFileRequest& request) {
  auto work =
      [&request](Portal& portal) -> asio::awaitable<Result<std::filesystem::path, PortalError>> {
    auto response = co_await portal.request(
        kFileChooser, "SaveFile", [&](sdbus::MethodCall& m, const std::string& token) {
          Vardict options;
          options.emplace("handle_token", sdbus::Variant(token));
          if (!request.current_name.empty()) {
            options.emplace("current_name", sdbus::Variant(request.current_name));
          }
          if (!request.current_folder.empty()) {
            options.emplace("current_folder", sdbus::Variant(path_bytes(request.current_folder)));
          }
          m << std::string() << request.title << options;
        });
    if (!response) co_return fail(as_dismissal(response.error()));
    auto paths = uris_of(*response);
    // This error does not go through as_dismissal, so a successful answer without a usable path
    // stays Ended and is not taken for a cancel.
    if (paths.empty()) co_return fail(PortalError::ended());
    co_return std::move(paths.front());
  };
  co_return co_await with_portal<std::filesystem::path>(work);
}

ui::WindowAppearance appearance_of_color_scheme(std::uint32_t scheme) {
  return scheme == 1 ? ui::WindowAppearance::Dark : ui::WindowAppearance::Light;
}

asio::awaitable<PortalError> watch_color_scheme(std::function<void(ui::WindowAppearance)> report) {
  auto work = [&report](Portal& portal) -> asio::awaitable<Result<bool, PortalError>> {
    using namespace asio::experimental::awaitable_operators;
    // Subscribed before the read, so a change in between is not missed.
    auto changes = portal.signals(kSettings, "SettingChanged");
    if (!changes) co_return fail(PortalError::bus(changes.error()));
    const std::string ns(kAppearance);
    const std::string key(kColorScheme);
    Reply value =
        co_await portal.call(kSettings, "ReadOne", [&](sdbus::MethodCall& m) { m << ns << key; });
    // Only an unknown ReadOne leads to the older Read. After any other failure the first report is
    // left out, but the watch still goes on.
    if (!value && value.error().kind() == BusError::Kind::Method &&
        value.error().name() == kUnknownMethod) {
      value =
          co_await portal.call(kSettings, "Read", [&](sdbus::MethodCall& m) { m << ns << key; });
    }
    if (value) {
      sdbus::Variant v;
      try {
        *value >> v;
        if (auto scheme = scheme_of(v)) report(appearance_of_color_scheme(*scheme));
      } catch (const sdbus::Error&) {
      }
    }
    for (;;) {
      auto done = co_await (changes->next() || portal.gone());
      // Index 0 is a signal or the end of its stream, index 1 is gone(); whichever finishes first
      // cancels the other.
      if (done.index() == 1) co_return fail(PortalError::closed());
      std::optional<HeldMessage> message = std::move(std::get<0>(done));
      if (!message) co_return fail(PortalError::closed());
      std::string got_ns, got_key;
      sdbus::Variant v;
      try {
        *message >> got_ns >> got_key >> v;
      } catch (const sdbus::Error&) {
        continue;
      }
      // The subscription covers the changes of all settings, so other namespaces and keys are
      // skipped here.
      if (got_ns != ns || got_key != key) continue;
      if (auto scheme = scheme_of(v)) report(appearance_of_color_scheme(*scheme));
    }
  };
  // The bool only fills in with_portal's result type: the work has no path that returns a value,
  // just errors.
  auto ended = co_await with_portal<bool>(work);
  co_return ended ? PortalError::closed() : ended.error();
}

}  // namespace marvek::bus::portal
