#pragma once

// The desktop-portal layer, written once for every portal interface: handle tokens and the
// request and session paths derived from our unique name, requests whose Response is subscribed
// before the call, and signal streams that accept only the portal's current owner. A peer that
// learns a request or session path cannot answer or signal in the portal's name, and a portal
// that exits is noticed (its owner changes) instead of leaving us waiting.

#include <sdbus-c++/sdbus-c++.h>

#include <boost/asio/awaitable.hpp>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "bus/asio/connection.hpp"

namespace marvek::bus::portal {

inline constexpr std::string_view kDesktopName = "org.freedesktop.portal.Desktop";
inline constexpr std::string_view kDesktopPath = "/org/freedesktop/portal/desktop";
inline constexpr std::string_view kRequestInterface = "org.freedesktop.portal.Request";
inline constexpr std::string_view kSessionInterface = "org.freedesktop.portal.Session";
inline constexpr std::string_view kTokenPrefix = "marvek_";

// A fresh token: the prefix and ten characters of A-Z, a-z, 0-9.
std::string handle_token();
// ":1.42" gives "1_42".
std::string sender_part(std::string_view unique_name);
std::string request_path(std::string_view unique_name, std::string_view token);
std::string session_path(std::string_view unique_name, std::string_view token);

using Vardict = std::map<std::string, sdbus::Variant>;

// A Response: 0 success, 1 cancelled by the user, 2 ended otherwise.
struct Response {
  std::uint32_t code = 2;
  Vardict results;
};

// Why a portal conversation stopped.
class PortalError {
 public:
  enum class Kind : std::uint8_t { Bus, Cancelled, Ended, Closed };
  static PortalError bus(BusError e) { return {Kind::Bus, std::move(e)}; }
  static PortalError cancelled() { return {Kind::Cancelled, BusError::closed()}; }
  static PortalError ended() { return {Kind::Ended, BusError::closed()}; }
  // The portal left the bus, or the connection closed.
  static PortalError closed() { return {Kind::Closed, BusError::closed()}; }

  Kind kind() const noexcept { return kind_; }
  const BusError& bus_error() const noexcept { return bus_; }
  std::string message() const;
  std::string debug() const;

 private:
  PortalError(Kind kind, BusError bus) : kind_(kind), bus_(std::move(bus)) {}
  Kind kind_;
  BusError bus_;
};

// Signals of one member of one portal interface, from the portal's owner only.
class PortalSignals {
 public:
  PortalSignals(std::unique_ptr<SignalStream> stream, std::shared_ptr<const std::string> owner)
      : stream_(std::move(stream)), owner_(std::move(owner)) {}
  // The next signal the owner sent; nothing once the connection closed.
  boost::asio::awaitable<std::optional<HeldMessage>> next();
  // Without waiting; messages of other senders are skipped.
  Result<HeldMessage, sync::ChannelError> try_next();
  sync::WaitPoint readable() const { return stream_->readable(); }

 private:
  std::unique_ptr<SignalStream> stream_;
  std::shared_ptr<const std::string> owner_;
};

class Portal {
 public:
  // Learns the portal's owner and starts watching it. Fails when nobody owns the name.
  static boost::asio::awaitable<Result<std::unique_ptr<Portal>, BusError>> open(
      std::shared_ptr<Connection> connection);

  Connection& connection() { return *connection_; }
  const std::string& owner() const { return *owner_; }

  // A method of `interface` on the portal object. Replies of the portal itself; not a request.
  boost::asio::awaitable<Reply> call(std::string_view interface, std::string_view member,
                                     const std::function<void(sdbus::MethodCall&)>& write);

  // A property of `interface` (org.freedesktop.DBus.Properties.Get).
  boost::asio::awaitable<Result<sdbus::Variant, BusError>> property(std::string_view interface,
                                                                    std::string_view name);

  // A request method: `write` gets the request token to put into its options as
  // "handle_token". Waits for the Response, or for the portal to go.
  boost::asio::awaitable<Result<Response, PortalError>> request(
      std::string_view interface, std::string_view member,
      const std::function<void(sdbus::MethodCall&, const std::string& token)>& write);

  // Signals of one member, or of every member of the interface for an empty one (in the order
  // the portal sent them).
  Result<PortalSignals, BusError> signals(std::string_view interface, std::string_view member,
                                          std::string_view path = kDesktopPath);

  // Completes once the portal's owner changed (it exited or was replaced) or the connection
  // closed.
  boost::asio::awaitable<void> gone();
  // The same without waiting: reads the owner changes that arrived so far.
  bool check_gone();
  sync::WaitPoint owner_readable() const { return owner_changes_->readable(); }

  // Registers `app_id` with the host registry (for portals that cannot tell who we are).
  boost::asio::awaitable<Reply> register_app(const std::string& app_id);

 private:
  Portal(std::shared_ptr<Connection> connection, std::unique_ptr<SignalStream> owner_changes,
         std::shared_ptr<const std::string> owner)
      : connection_(std::move(connection)),
        owner_changes_(std::move(owner_changes)),
        owner_(std::move(owner)) {}
  std::shared_ptr<Connection> connection_;
  std::unique_ptr<SignalStream> owner_changes_;
  std::shared_ptr<const std::string> owner_;
  bool gone_ = false;
};

}  // namespace marvek::bus::portal
