#pragma once

// Desktop notifications: one task with its own session-bus connection that takes the Desktop's
// requests one at a time and shows them through the notification server, or through the
// notification portal once the bus says there is no server. Requests of one key replace each
// other on screen.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"
#include "base/sync/channel.hpp"
#include "bus/asio/connection.hpp"
#include "bus/error/bus_error.hpp"

namespace marvek::bus::notify {

inline constexpr std::string_view kTarget = "marvek::notify";
inline constexpr std::size_t kTitleChars = 120;

struct NotificationImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4, rows from the top
};

struct DesktopNotification {
  std::string key;
  std::string title;
  std::string body;
  std::optional<NotificationImage> image;
};

struct NotifierOptions {
  std::string app_id;  // themed icon, desktop-entry hint and the portal's icon
  LogSink log;
};

// Control characters (C0, DEL, C1) become spaces without collapsing runs, White_Space goes from
// both ends, the first 120 scalars remain. Notification titles and other untrusted texts.
// Noncharacters and bytes that are not UTF-8 become U+FFFD in both: the bus refuses them.
std::string clean_text(std::string_view text);
// Line feeds stay, other control characters go; with `markup` the five XML entities are escaped.
std::string clean_body(std::string_view body, bool markup);

// The server id last given for each key. Nothing is forgotten while the same server runs: a key
// shown long ago must still replace its notification instead of adding a second one. A server
// started anew gives ids of its own, so the notifier forgets them all when the name changes owner.
class ShownIds {
 public:
  std::uint32_t get(const std::string& key) const;
  void put(const std::string& key, std::uint32_t id) { ids_[key] = id; }
  std::size_t size() const { return ids_.size(); }

 private:
  std::unordered_map<std::string, std::uint32_t> ids_;
};

// The task body: connects, then delivers until the channel is closed and drained. The options
// come boxed: GCC 12 moves by-value coroutine parameters bitwise, which breaks short strings.
boost::asio::awaitable<void> run_notifier(sync::Receiver<DesktopNotification> requests,
                                          std::shared_ptr<const NotifierOptions> options);

// The next request; nothing once the producer is gone and all was taken.
using NextRequest = std::function<boost::asio::awaitable<std::optional<DesktopNotification>>()>;

// The same for requests of another shape, mapped by `next`.
boost::asio::awaitable<void> run_notifier_from(std::shared_ptr<const NextRequest> next,
                                               std::shared_ptr<const NotifierOptions> options);

boost::asio::awaitable<void> deliver_notifications(Connection& connection, const NextRequest& next,
                                                   const NotifierOptions& options);

// One Notify call; the id the server gave.
boost::asio::awaitable<Result<std::uint32_t, BusError>> send_to_server(
    Connection& connection, const DesktopNotification& request, std::uint32_t replaces, bool markup,
    const std::string& app_id);

}  // namespace marvek::bus::notify

namespace marvek::notify {
using bus::notify::clean_text;
}  // namespace marvek::notify
