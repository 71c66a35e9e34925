#include "bus/notify/notifier.hpp"

#include <boost/asio/this_coro.hpp>
#include <map>
#include <utility>

#include "base/runtime.hpp"
#include "base/unicode.hpp"

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace marvek::bus::notify {

namespace asio = boost::asio;

namespace {

const MethodSpec kNotify{"org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "Notify"};
const MethodSpec kCapabilities{"org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                               "org.freedesktop.Notifications", "GetCapabilities"};
const MethodSpec kAddNotification{"org.freedesktop.portal.Desktop",
                                  "/org/freedesktop/portal/desktop",
                                  "org.freedesktop.portal.Notification", "AddNotification"};

const std::string kOwnerChanges =
    "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
    "member='NameOwnerChanged',path='/org/freedesktop/DBus',arg0='org.freedesktop.Notifications'";

bool no_server(const BusError& e) {
  return e.kind() == BusError::Kind::Method &&
         (e.name() == kServiceUnknown || e.name() == kNameHasNoOwner);
}

asio::awaitable<Result<void, BusError>> send_to_portal(Connection& connection,
                                                       const DesktopNotification& request,
                                                       const std::string& app_id) {
  const std::string title = clean_text(request.title);
  const std::string body = clean_body(request.body, false);
  // Built inside the writer: a variant serialises its value as it is made, and a text the bus
  // refuses must fail this request only, as any refused argument does.
  Reply reply = co_await connection.call(kAddNotification, [&](sdbus::MethodCall& m) {
    std::map<std::string, sdbus::Variant> notification;
    notification.emplace("title", sdbus::Variant(title));
    notification.emplace("body", sdbus::Variant(body));
    notification.emplace("priority", sdbus::Variant(std::string("normal")));
    sdbus::Struct<std::string, sdbus::Variant> icon(
        std::string("themed"), sdbus::Variant(std::vector<std::string>{app_id}));
    notification.emplace("icon", sdbus::Variant(icon));
    m << request.key << notification;
  });
  if (!reply) co_return fail(reply.error());
  co_return Result<void, BusError>{};
}

// Whether the server renders markup in bodies; a server that does not would show "&amp;".
// With the unique name of the server that answered.
struct Markup {
  bool markup = true;
  std::string server;
};

asio::awaitable<Result<Markup, BusError>> server_has_markup(Connection& connection) {
  Reply reply = co_await connection.call(kCapabilities, [](sdbus::MethodCall&) {});
  if (!reply) co_return fail(reply.error());
  std::vector<std::string> capabilities;
  try {
    *reply >> capabilities;
  } catch (const sdbus::Error& e) {
    co_return fail(decode_error(e));
  }
  Markup out{false, reply->getSender()};
  for (const auto& c : capabilities) {
    if (c == "body-markup") out.markup = true;
  }
  co_return out;
}

struct Shown {
  std::uint32_t id = 0;
  std::string server;
};

// What the notification server told us: the ids it gave and whether it renders markup. Both hold
// for that one server: one started anew counts its ids from 1 again, so a kept id would make
// another key's notification replace this one, and it may render markup otherwise.
class ServerMemory {
 public:
  std::optional<bool> markup;
  ShownIds shown;

  // A reply of `server`. Another server than the remembered one answers once the old one went
  // before its NameOwnerChanged was read.
  void answered_by(const std::string& server) {
    if (!owner_.empty() && server != owner_) forget();
    owner_ = server;
  }
  // A NameOwnerChanged of the server's name. The one that made an activated server own it comes
  // after that server answered, and changes nothing.
  void owner_changed(const std::string& old_owner, const std::string& new_owner) {
    if (!owner_.empty() && old_owner == owner_ && new_owner != owner_) forget();
  }

 private:
  void forget() {
    markup.reset();
    shown = ShownIds{};
    owner_.clear();
  }
  std::string owner_;
};

// Takes the owner changes that arrived so far.
void read_owner_changes(SignalStream& changes, ServerMemory& memory) {
  for (;;) {
    Result<HeldMessage, sync::ChannelError> message = changes.try_next();
    if (!message) return;
    std::string name, old_owner, new_owner;
    try {
      *message >> name >> old_owner >> new_owner;
    } catch (const sdbus::Error&) {
      continue;
    }
    if (message->getSender() == "org.freedesktop.DBus") memory.owner_changed(old_owner, new_owner);
  }
}

asio::awaitable<Result<Shown, BusError>> notify_server(Connection& connection,
                                                       const DesktopNotification& request,
                                                       std::uint32_t replaces, bool markup,
                                                       const std::string& app_id) {
  const std::string summary = clean_text(request.title);
  const std::string body = clean_body(request.body, markup);
  std::map<std::string, sdbus::Variant> hints;
  hints.emplace("desktop-entry", sdbus::Variant(app_id));
  hints.emplace("category", sdbus::Variant(std::string("im.received")));
  if (request.image) {
    const auto& image = *request.image;
    sdbus::Struct<std::int32_t, std::int32_t, std::int32_t, bool, std::int32_t, std::int32_t,
                  std::vector<std::uint8_t>>
        data(static_cast<std::int32_t>(image.width), static_cast<std::int32_t>(image.height),
             static_cast<std::int32_t>(image.width * 4), true, 8, 4, image.rgba);
    hints.emplace("image-data", sdbus::Variant(data));
  }
  const std::string app_name = "Marvek";
  const std::vector<std::string> actions;
  const std::int32_t expire = -1;
  Reply reply = co_await connection.call(kNotify, [&](sdbus::MethodCall& m) {
    m << app_name << replaces << app_id << summary << body << actions << hints << expire;
  });
  if (!reply) co_return fail(reply.error());
  Shown shown{0, reply->getSender()};
  try {
    *reply >> shown.id;
  } catch (const sdbus::Error& e) {
    co_return fail(decode_error(e));
  }
  co_return shown;
}

// The bus refuses these in a string (and a message holding one is never sent), so a text
// keeping one would lose its whole notification.
constexpr bool is_noncharacter(char32_t c) noexcept {
  return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
}

// The bytes of one decoded scalar as the bus takes them: U+FFFD for a noncharacter or for bytes
// that are not UTF-8.
void append_sendable(std::string& out, const unicode::Decoded& d, std::string_view bytes) {
  if (!d.valid || is_noncharacter(d.scalar)) {
    unicode::append_utf8(out, unicode::kReplacement);
  } else {
    out.append(bytes);
  }
}

void warn_failed(const NotifierOptions& options, const BusError& e) {
  emit(options.log,
       {LogLevel::Warn, std::string(kTarget), "desktop notification failed", "error", e.message()});
}

}  // namespace

std::string clean_text(std::string_view title) {
  std::string spaced;
  spaced.reserve(title.size());
  for (std::size_t pos = 0; pos < title.size();) {
    const unicode::Decoded d = unicode::decode(title, pos);
    if (unicode::is_control(d.scalar)) {
      spaced.push_back(' ');
    } else {
      append_sendable(spaced, d, title.substr(pos, d.size));
    }
    pos += d.size;
  }
  std::string_view trimmed = unicode::trim_white_space(spaced);
  std::size_t end = 0;
  for (std::size_t n = 0; n < kTitleChars && end < trimmed.size(); ++n) {
    end += unicode::decode(trimmed, end).size;
  }
  return std::string(trimmed.substr(0, end));
}

std::string clean_body(std::string_view body, bool markup) {
  std::string out;
  out.reserve(body.size());
  for (std::size_t pos = 0; pos < body.size();) {
    const unicode::Decoded d = unicode::decode(body, pos);
    const std::string_view bytes = body.substr(pos, d.size);
    pos += d.size;
    if (d.scalar == U'\n') {
      out.push_back('\n');
      continue;
    }
    if (unicode::is_control(d.scalar)) continue;
    if (markup) {
      switch (d.scalar) {
        case U'"':
          out += "&quot;";
          continue;
        case U'&':
          out += "&amp;";
          continue;
        case U'\'':
          out += "&apos;";
          continue;
        case U'<':
          out += "&lt;";
          continue;
        case U'>':
          out += "&gt;";
          continue;
        default:
          break;
      }
    }
    append_sendable(out, d, bytes);
  }
  return out;
}

std::uint32_t ShownIds::get(const std::string& key) const {
  auto it = ids_.find(key);
  return it == ids_.end() ? 0 : it->second;
}

asio::awaitable<Result<std::uint32_t, BusError>> send_to_server(Connection& connection,
                                                                const DesktopNotification& request,
                                                                std::uint32_t replaces, bool markup,
                                                                const std::string& app_id) {
  Result<Shown, BusError> shown =
      co_await notify_server(connection, request, replaces, markup, app_id);
  if (!shown) co_return fail(shown.error());
  co_return shown->id;
}

asio::awaitable<void> deliver_notifications(Connection& connection, const NextRequest& next,
                                            const NotifierOptions& options) {
  bool portal = false;
  ServerMemory server;
  // Without the watch a restarted server is still noticed by its replies, one request late.
  std::unique_ptr<SignalStream> owner_changes;
  if (auto watch = connection.subscribe(kOwnerChanges)) owner_changes = std::move(*watch);
  for (;;) {
    std::optional<DesktopNotification> request = co_await next();
    if (!request) co_return;
    std::optional<BusError> server_error;
    if (owner_changes) read_owner_changes(*owner_changes, server);
    if (!portal && !server.markup) {
      Result<Markup, BusError> has = co_await server_has_markup(connection);
      if (has) {
        server.answered_by(has->server);
        server.markup = has->markup;
      } else if (no_server(has.error())) {
        server_error = has.error();
      } else {
        // A server that cannot say is taken to render markup, as servers ordinarily do: an
        // unescaped "<" could swallow the rest of the body.
        server.markup = true;
      }
    }
    if (!portal && !server_error) {
      Result<Shown, BusError> shown =
          co_await notify_server(connection, *request, server.shown.get(request->key),
                                 server.markup.value_or(true), options.app_id);
      if (shown) {
        server.answered_by(shown->server);
        server.shown.put(request->key, shown->id);
        continue;
      }
      if (!no_server(shown.error())) {
        warn_failed(options, shown.error());
        continue;
      }
      server_error = shown.error();
    }
    if (server_error) {
      emit(options.log, {LogLevel::Info, std::string(kTarget),
                         "desktop notifications go through the notification portal", "name",
                         server_error->name()});
      portal = true;
      owner_changes.reset();
    }
    Result<void, BusError> sent = co_await send_to_portal(connection, *request, options.app_id);
    if (!sent) warn_failed(options, sent.error());
  }
}

asio::awaitable<void> run_notifier(sync::Receiver<DesktopNotification> requests,
                                   std::shared_ptr<const NotifierOptions> options) {
  auto rx = std::make_shared<sync::Receiver<DesktopNotification>>(std::move(requests));
  auto next = std::make_shared<const NextRequest>(
      [rx]() -> asio::awaitable<std::optional<DesktopNotification>> {
        co_return co_await runtime::recv(*rx);
      });
  co_await run_notifier_from(std::move(next), std::move(options));
}

asio::awaitable<void> run_notifier_from(std::shared_ptr<const NextRequest> next,
                                        std::shared_ptr<const NotifierOptions> boxed) {
  const NotifierOptions& options = *boxed;
  auto executor = co_await asio::this_coro::executor;
  auto connection = Connection::open_session(executor);
  if (!connection) {
    emit(options.log,
         {LogLevel::Warn, std::string(kTarget), "no session bus: desktop notifications are off",
          "error", connection.error().message()});
    co_return;
  }
  co_await with_bus(*connection, deliver_notifications(**connection, *next, options));
}

}  // namespace marvek::bus::notify
