/*
 * Holds one conversation with the shortcuts portal and turns its signals into events on a channel.
 * portal_task runs run_portal, which opens a session bus connection and awaits converse; converse
 * creates the session, subscribes, binds the chords, sends the first labels and hands over to
 * event_loop. Through all of them a returned text means failure and an empty optional means the
 * receiver stopped listening, and only a text becomes a Failed event. The label map lives in
 * converse and is updated by translate, so each Labels event carries the labels gathered so far.
 */
#include "bus/shortcuts/portal_task.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <memory>
#include <utility>

#include "base/runtime.hpp"
#include "bus/asio/connection.hpp"
#include "bus/portal/portal.hpp"

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace marvek::bus::shortcuts {

namespace asio = boost::asio;
using portal::Portal;
using portal::PortalSignals;
using portal::Vardict;

namespace {

using ShortcutList = std::vector<sdbus::Struct<std::string, Vardict>>;

std::string unavailable(const std::string& why) {
  return "global shortcuts portal unavailable (" + why + ")";
}

// A missing trigger_description, or one that is not a string, leaves the field empty, which later
// makes shortcut_label fall back to the configured chord.
std::vector<PortalShortcut> read_shortcuts(const ShortcutList& list) {
  std::vector<PortalShortcut> out;
  for (const auto& entry : list) {
    PortalShortcut s;
    s.id = entry.get<0>();
    const Vardict& details = entry.get<1>();
    if (auto it = details.find("trigger_description");
        it != details.end() && it->second.containsValueOfType<std::string>()) {
      s.trigger_description = it->second.get<std::string>();
    }
    out.push_back(std::move(s));
  }
  return out;
}

// Accepts the handle typed as an object path or as a plain string. A missing key or another type
// gives nothing.
std::optional<std::string> object_path(const Vardict& results, const std::string& key) {
  auto it = results.find(key);
  if (it == results.end()) return std::nullopt;
  if (it->second.containsValueOfType<sdbus::ObjectPath>()) {
    return std::string(it->second.get<sdbus::ObjectPath>());
  }
  if (it->second.containsValueOfType<std::string>()) return it->second.get<std::string>();
  return std::nullopt;
}

// What one signal means for the desktop, if anything.
std::optional<GlobalShortcutEvent> translate(HeldMessage& message, const std::string& session,
                                             const std::vector<ShortcutBinding>& bindings,
                                             LabelMap& labels) {
  try {
    const std::string member = message.getMemberName();
    const bool pressed = member == "Activated";
    if (!pressed && member != "Deactivated" && member != "ShortcutsChanged") return std::nullopt;
    // Arguments come out of a message in the order they were sent: the session handle first, then
    // the shortcut list or the id. Arguments after those stay unread.
    sdbus::ObjectPath handle;
    message >> handle;
    // The subscription in converse names an interface but no session, so this comparison is what
    // keeps out the signals of other sessions.
    if (handle != session) return std::nullopt;
    if (member == "ShortcutsChanged") {
      ShortcutList list;
      message >> list;
      return update_labels(bindings, labels, read_shortcuts(list));
    }
    std::string id;
    message >> id;
    auto action = shortcut_from_id(id);
    if (!action) return std::nullopt;
    if (pressed) return Pressed{*action};
    return Released{*action};
  } catch (const sdbus::Error&) {
    return std::nullopt;  // a malformed signal is not ours to act on
  }
}

// Forwards signals until the portal or connection goes (an error text) or the desktop stops
// listening (nothing). The shortcut signals come through one stream: a press and its release
// must reach the desktop in the order the portal sent them, or a quick tap would leave the key
// held.
asio::awaitable<std::optional<std::string>> event_loop(Portal& portal, PortalSignals& signals,
                                                       PortalSignals& closed,
                                                       const std::string& session,
                                                       const std::vector<ShortcutBinding>& bindings,
                                                       LabelMap& labels,
                                                       sync::Sender<GlobalShortcutEvent>& sender) {
  using namespace asio::experimental::awaitable_operators;
  for (;;) {
    // Both endings are tested before each signal, so signals still queued when the portal or
    // session goes are not forwarded.
    if (portal.check_gone()) co_return std::string(kPortalClosed);
    if (auto c = closed.try_next(); c) co_return std::string(kPortalClosed);
    // Takes a message without waiting. Every handled or ignored signal loops back here, so the
    // queue is drained before the wait below is reached.
    Result<HeldMessage, sync::ChannelError> message = signals.try_next();
    if (message) {
      std::optional<GlobalShortcutEvent> event = translate(*message, session, bindings, labels);
      if (!event) continue;
      auto sent = co_await runtime::send(sender, std::move(*event));
      // A failed send means that nobody receives events any more, which is a normal end and
      // carries no error text.
      if (!sent) co_return std::nullopt;
      continue;
    }
    // A closed stream can bring no more signals. Any other error is taken as an empty queue, and
    // the loop goes on to wait.
    if (message.error().kind() == sync::ChannelError::Kind::Closed)
      co_return std::string(kPortalClosed);
    // Waiting on readiness only, so that no losing branch takes a message with it.
    co_await (runtime::ready(signals.readable()) || runtime::ready(closed.readable()) ||
              runtime::ready(portal.owner_readable()));
  }
}

// Bindings, sender and options are references held across every suspension, so the caller must
// keep them alive until this finishes; the connection is shared by value.
asio::awaitable<std::optional<std::string>> converse(std::shared_ptr<Connection> connection,
                                                     const std::vector<ShortcutBinding>& bindings,
                                                     sync::Sender<GlobalShortcutEvent>& sender,
                                                     const PortalOptions& options) {
  auto opened = co_await Portal::open(connection);
  if (!opened) co_return unavailable(opened.error().message());
  Portal& portal = **opened;

  // Registration is optional: an id of the wrong form skips it, and a refusal is only logged
  // before the conversation goes on.
  if (is_portal_app_id(options.app_id)) {
    Reply registered = co_await portal.register_app(options.app_id);
    if (!registered) {
      emit(options.log,
           {LogLevel::Debug, std::string(kTarget), "the portal did not register the app ID",
            "error", registered.error().message()});
    }
  }

  // Only the success of this read counts. It shows that the portal answers for this interface
  // before a session is created.
  auto version = co_await portal.property(kInterface, "version");
  if (!version) co_return unavailable(version.error().message());

  // Names the session. The token handed to each request callback is a separate one that names that
  // single request.
  const std::string session_token = portal::handle_token();
  auto created = co_await portal.request(
      kInterface, "CreateSession", [&](sdbus::MethodCall& m, const std::string& token) {
        Vardict options_dict;
        options_dict.emplace("handle_token", sdbus::Variant(token));
        options_dict.emplace("session_handle_token", sdbus::Variant(session_token));
        m << options_dict;
      });
  if (!created) co_return unavailable(created.error().message());
  std::optional<std::string> session = object_path(created->results, "session_handle");
  if (!session) co_return unavailable("the session has no handle");

  // Both subscriptions are made before the chords are bound, so a press or a closing that follows
  // the binding at once is not missed.
  auto closed = portal.signals(portal::kSessionInterface, "Closed", *session);
  auto signals = portal.signals(kInterface, "");
  for (auto* s : {&closed, &signals}) {
    if (!*s) co_return unavailable(s->error().message());
  }

  ShortcutList wanted;
  for (const auto& binding : bindings) {
    Vardict details;
    details.emplace("description",
                    sdbus::Variant(std::string(shortcut_description(binding.action))));
    // A chord that does not parse is still offered to the portal, with its description but no
    // preferred trigger.
    if (auto trigger = xdg_trigger(binding.chord)) {
      details.emplace("preferred_trigger", sdbus::Variant(*trigger));
    }
    wanted.emplace_back(std::string(shortcut_id(binding.action)), std::move(details));
  }
  const sdbus::ObjectPath session_path(*session);
  auto bound = co_await portal.request(
      kInterface, "BindShortcuts", [&](sdbus::MethodCall& m, const std::string& token) {
        Vardict options_dict;
        options_dict.emplace("handle_token", sdbus::Variant(token));
        // D-Bus arguments go by position and type, so this order must stay: session, shortcuts,
        // parent window, options.
        m << session_path << wanted << std::string() << options_dict;
      });
  if (!bound) {
    co_return "the desktop did not bind the shortcuts (" + bound.error().message() + ")";
  }
  ShortcutList answer;
  // An answer without "shortcuts" is accepted and leaves the list empty. A value of another type
  // makes get throw, which ends the conversation with an error text.
  if (auto it = bound->results.find("shortcuts"); it != bound->results.end()) {
    try {
      answer = it->second.get<ShortcutList>();
    } catch (const sdbus::Error& e) {
      co_return "the desktop did not bind the shortcuts (" + decode_error(e).message() + ")";
    }
  }
  LabelMap labels;
  // Sent even when no label came back, so the receiver gets a Labels event before any press or
  // release.
  Labels first = update_labels(bindings, labels, read_shortcuts(answer));
  auto sent = co_await runtime::send(sender, GlobalShortcutEvent(std::move(first)));
  if (!sent) co_return std::nullopt;

  // The loop borrows the session, the streams and the labels from this coroutine; awaiting it here
  // keeps them alive until it ends.
  co_return co_await event_loop(portal, *signals, *closed, *session, bindings, labels, sender);
}

}  // namespace

bool is_portal_app_id(std::string_view id) {
  if (id.empty() || id.size() > 255 || id.ends_with(".desktop")) return false;
  std::size_t elements = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = id.find('.', start);
    // For the last element dot is npos, and substr cuts the oversized length down to what is left.
    // After a trailing dot, as in "org.marvek.", that is an empty element, which is refused.
    const std::string_view element = id.substr(start, dot - start);
    if (element.empty() || (element[0] >= '0' && element[0] <= '9')) return false;
    for (char c : element) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-';
      if (!ok) return false;
    }
    ++elements;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // A single element such as "marvek" is no reverse-domain name.
  return elements >= 2;
}

asio::awaitable<std::optional<std::string>> run_portal(const std::vector<ShortcutBinding>& bindings,
                                                       sync::Sender<GlobalShortcutEvent>& sender,
                                                       const PortalOptions& options) {
  auto executor = co_await asio::this_coro::executor;
  auto connection = Connection::open_session(executor);
  if (!connection) co_return "no session bus (" + connection.error().message() + ")";
  std::shared_ptr<Connection> bus = *connection;
  co_return co_await with_bus(bus, converse(bus, bindings, sender, options));
}

// Takes its arguments by value because the coroutine may outlive its caller's variables;
// run_portal and converse then borrow them from this frame.
asio::awaitable<void> portal_task(std::vector<ShortcutBinding> bindings,
                                  sync::Sender<GlobalShortcutEvent> sender,
                                  std::shared_ptr<const PortalOptions> options) {
  std::optional<std::string> failure = co_await run_portal(bindings, sender, *options);
  if (failure) {
    GlobalShortcutEvent event = Failed{std::move(*failure)};
    (void)co_await runtime::send(sender, std::move(event));
  }
}

}  // namespace marvek::bus::shortcuts
