/*
 * Carries out portal conversations on a shared bus connection. Portal::open starts the service,
 * learns the unique name that owns it and keeps a stream of owner changes; that name then filters
 * the responses and signals accepted later. Portal::request derives the path of its answer from a
 * random token, subscribes there, makes the call and waits for either the Response or gone(). Both
 * gone() and check_gone() read the same owner stream and record the loss in gone_, which is never
 * reset, so a new Portal must be opened after the portal is replaced.
 */
#include "bus/portal/portal.hpp"

#include <fmt/format.h>

#include <array>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <cstdint>

#include "base/never.hpp"
#include "base/random.hpp"

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace marvek::bus::portal {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Without a member the rule matches every signal of the interface on that path, so one stream
// delivers them all in the order they came.
std::string match_rule(std::string_view sender, std::string_view interface, std::string_view member,
                       std::string_view path) {
  if (member.empty()) {
    return fmt::format("type='signal',sender='{}',interface='{}',path='{}'", sender, interface,
                       path);
  }
  return fmt::format("type='signal',sender='{}',interface='{}',member='{}',path='{}'", sender,
                     interface, member, path);
}

asio::awaitable<Result<Response, PortalError>> await_response(SignalStream& stream,
                                                              const std::string& owner) {
  for (;;) {
    std::optional<HeldMessage> message = co_await stream.next();
    if (!message) co_return fail(PortalError::closed());
    // The sender is compared here as well as in the match rule; a Response from anyone but the
    // owner is skipped and the wait goes on.
    if (message->getSender() != owner) continue;
    Response response;
    try {
      *message >> response.code >> response.results;
    } catch (const sdbus::Error& e) {
      // A body that is not a code followed by a dictionary ends the wait with an error, since the
      // owner's answer has then been used up.
      co_return fail(PortalError::bus(decode_error(e)));
    }
    co_return response;
  }
}

}  // namespace

std::string handle_token() {
  std::array<std::uint8_t, 10> bytes{};
  std::string token(kTokenPrefix);
  // Only rejection sampling keeps the draw uniform over 62 characters.
  while (token.size() < kTokenPrefix.size() + 10) {
    // A failed draw is simply tried again, so the function returns only with a full token.
    if (!fill_random(bytes)) continue;
    for (std::uint8_t b : bytes) {
      // 248 is 4 * 62, so the bytes 0 to 247 hit each character exactly four times. Were 250 kept,
      // it would map to 250 % 62 = 2 and make 'C' likelier than '9'. The size test drops the bytes
      // left over once ten characters are in.
      if (b >= 248 || token.size() == kTokenPrefix.size() + 10) continue;
      token.push_back(kAlphabet[b % kAlphabet.size()]);
    }
  }
  return token;
}

// The result becomes one element of an object path, where D-Bus allows only letters, digits and
// '_'; the ':' and the dots of a unique name would make the path invalid.
std::string sender_part(std::string_view unique_name) {
  if (unique_name.starts_with(':')) unique_name.remove_prefix(1);
  std::string part(unique_name);
  for (char& c : part) {
    if (c == '.') c = '_';
  }
  return part;
}

// Must give the very path the portal builds from the same sender and token: ":1.42" and "marvek_x"
// give "/org/freedesktop/portal/desktop/request/1_42/marvek_x".
std::string request_path(std::string_view unique_name, std::string_view token) {
  return fmt::format("{}/request/{}/{}", kDesktopPath, sender_part(unique_name), token);
}

std::string session_path(std::string_view unique_name, std::string_view token) {
  return fmt::format("{}/session/{}/{}", kDesktopPath, sender_part(unique_name), token);
}

std::string PortalError::message() const {
  switch (kind_) {
    case Kind::Bus:
      return bus_.message();
    case Kind::Cancelled:
      return "the request was cancelled";
    case Kind::Ended:
      return "the request ended without an answer";
    case Kind::Closed:
      return "the portal closed";
  }
  return "portal error";
}

std::string PortalError::debug() const {
  switch (kind_) {
    case Kind::Bus:
      return fmt::format("Bus({})", bus_.debug());
    case Kind::Cancelled:
      return "Cancelled";
    case Kind::Ended:
      return "Ended";
    case Kind::Closed:
      return "Closed";
  }
  return "PortalError";
}

asio::awaitable<std::optional<HeldMessage>> PortalSignals::next() {
  for (;;) {
    std::optional<HeldMessage> message = co_await stream_->next();
    if (!message) co_return std::nullopt;
    // The owner is the one found when the Portal was opened. Signals from a successor are skipped,
    // so a caller that waits here must also watch gone(), or it could wait for as long as the
    // connection lasts.
    if (message->getSender() == *owner_) co_return message;
  }
}

Result<HeldMessage, sync::ChannelError> PortalSignals::try_next() {
  for (;;) {
    Result<HeldMessage, sync::ChannelError> message = stream_->try_next();
    // An error, which includes an empty queue, is returned before the message is touched. Each
    // turn uses up one message, so the loop ends.
    if (!message || message->getSender() == *owner_) return message;
  }
}

asio::awaitable<Result<std::unique_ptr<Portal>, BusError>> Portal::open(
    std::shared_ptr<Connection> connection) {
  const std::string name(kDesktopName);
  // Subscribed before the owner is asked for, so a change that happens between the two is queued
  // for gone() and not lost.
  auto changes = connection->subscribe(
      fmt::format("type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                  "member='NameOwnerChanged',path='/org/freedesktop/DBus',arg0='{}'",
                  name));
  if (!changes) co_return fail(changes.error());
  // GetNameOwner activates nothing; a portal that is not running yet must be started first.
  // Its failure shows as the missing owner below.
  MethodSpec start{"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                   "StartServiceByName"};
  (void)co_await connection->call(start,
                                  [&](sdbus::MethodCall& m) { m << name << std::uint32_t{0}; });
  MethodSpec spec{"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                  "GetNameOwner"};
  Reply reply = co_await connection->call(spec, [&](sdbus::MethodCall& m) { m << name; });
  if (!reply) co_return fail(reply.error());
  std::string owner;
  try {
    *reply >> owner;
  } catch (const sdbus::Error& e) {
    co_return fail(decode_error(e));
  }
  // The constructor is private, so std::make_unique cannot reach it. The owner's name is shared
  // with each PortalSignals, which may therefore outlive the Portal.
  co_return std::unique_ptr<Portal>(new Portal(std::move(connection), std::move(*changes),
                                               std::make_shared<const std::string>(owner)));
}

asio::awaitable<Reply> Portal::call(std::string_view interface, std::string_view member,
                                    const std::function<void(sdbus::MethodCall&)>& write) {
  MethodSpec spec{std::string(kDesktopName), std::string(kDesktopPath), std::string(interface),
                  std::string(member)};
  co_return co_await connection_->call(spec, write);
}

asio::awaitable<Result<sdbus::Variant, BusError>> Portal::property(std::string_view interface,
                                                                   std::string_view name) {
  MethodSpec spec{std::string(kDesktopName), std::string(kDesktopPath),
                  "org.freedesktop.DBus.Properties", "Get"};
  // Owned copies in the coroutine's frame, so the writer does not depend on the caller's views.
  const std::string iface(interface);
  const std::string prop(name);
  Reply reply = co_await connection_->call(spec, [&](sdbus::MethodCall& m) { m << iface << prop; });
  if (!reply) co_return fail(reply.error());
  sdbus::Variant value;
  try {
    *reply >> value;
  } catch (const sdbus::Error& e) {
    co_return fail(decode_error(e));
  }
  co_return value;
}

asio::awaitable<Result<Response, PortalError>> Portal::request(
    std::string_view interface, std::string_view member,
    const std::function<void(sdbus::MethodCall&, const std::string& token)>& write) {
  using namespace asio::experimental::awaitable_operators;
  const std::string token = handle_token();
  const std::string path = request_path(connection_->unique_name(), token);
  // Subscribed before the call, so a quick answer cannot pass unseen.
  auto stream = connection_->subscribe(match_rule(*owner_, kRequestInterface, "Response", path));
  if (!stream) co_return fail(PortalError::bus(stream.error()));
  MethodSpec spec{std::string(kDesktopName), std::string(kDesktopPath), std::string(interface),
                  std::string(member)};
  Reply reply = co_await connection_->call(spec, [&](sdbus::MethodCall& m) { write(m, token); });
  if (!reply) co_return fail(PortalError::bus(reply.error()));
  sdbus::ObjectPath handle;
  try {
    *reply >> handle;
  } catch (const sdbus::Error& e) {
    co_return fail(PortalError::bus(decode_error(e)));
  }
  // Normally the returned handle equals the predicted path and the first subscription stays in
  // use.
  if (handle != path) {
    // A portal older than handle tokens answers on a path of its own.
    stream = connection_->subscribe(match_rule(*owner_, kRequestInterface, "Response", handle));
    if (!stream) co_return fail(PortalError::bus(stream.error()));
  }
  // Without gone() beside it, a portal that exits in the middle of a request would leave this
  // waiting for a Response that never comes.
  auto done = co_await (await_response(**stream, *owner_) || gone());
  if (done.index() == 1) co_return fail(PortalError::closed());
  Result<Response, PortalError> response = std::move(std::get<0>(done));
  if (!response) co_return response;
  // Codes other than 0 become errors here, so a caller that gets a Response can go straight to its
  // results.
  if (response->code == 1) co_return fail(PortalError::cancelled());
  if (response->code != 0) co_return fail(PortalError::ended());
  co_return response;
}

Result<PortalSignals, BusError> Portal::signals(std::string_view interface, std::string_view member,
                                                std::string_view path) {
  auto stream = connection_->subscribe(match_rule(*owner_, interface, member, path));
  if (!stream) return fail(stream.error());
  return PortalSignals(std::move(*stream), owner_);
}

namespace {

// Whether one NameOwnerChanged of the portal's name moves it away from `owner`.
bool leaves(HeldMessage& message, const std::string& owner) {
  // Compares the new owner and not the old one, because starting the service can itself queue a
  // change. If the name goes from nobody to ":1.50" and open() then finds ":1.50", that message
  // does not count as leaving; a later change to an empty name or to ":1.61" does. A message that
  // cannot be read, or that the bus itself did not send, is ignored.
  std::string name, old_owner, new_owner;
  try {
    message >> name >> old_owner >> new_owner;
  } catch (const sdbus::Error&) {
    return false;
  }
  return message.getSender() == "org.freedesktop.DBus" && new_owner != owner;
}

}  // namespace

asio::awaitable<void> Portal::gone() {
  // Returns at once when the loss is already recorded, so it can be awaited again and again, as
  // the loop in watch_color_scheme does. An ended stream counts as a loss too.
  while (!gone_) {
    std::optional<HeldMessage> message = co_await owner_changes_->next();
    if (!message || leaves(*message, *owner_)) gone_ = true;
  }
}

bool Portal::check_gone() {
  while (!gone_) {
    Result<HeldMessage, sync::ChannelError> message = owner_changes_->try_next();
    if (!message) {
      // Only a closed channel means the portal is lost; any other error just ends the reading for
      // now and leaves gone_ as it was.
      if (message.error().kind() == sync::ChannelError::Kind::Closed) gone_ = true;
      break;
    }
    if (leaves(*message, *owner_)) gone_ = true;
  }
  return gone_;
}

asio::awaitable<Reply> Portal::register_app(const std::string& app_id) {
  MethodSpec spec{std::string(kDesktopName), std::string(kDesktopPath),
                  "org.freedesktop.host.portal.Registry", "Register"};
  // The method takes an options dictionary after the id; it is sent empty.
  Vardict options;
  co_return co_await connection_->call(spec, [&](sdbus::MethodCall& m) { m << app_id << options; });
}

}  // namespace marvek::bus::portal
