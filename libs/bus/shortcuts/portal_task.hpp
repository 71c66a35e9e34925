#pragma once

// The system-wide shortcuts conversation with the GlobalShortcuts portal: one task per set of
// bindings, with its own bus connection and session. It binds the chords, sends the labels the
// portal answers with, and then forwards activations of its own session, from the portal's
// owner only, until the portal or the connection goes.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/sync/channel.hpp"
#include "bus/error/bus_error.hpp"
#include "bus/shortcuts/labels.hpp"

namespace marvek::bus::shortcuts {

inline constexpr std::string_view kTarget = "marvek::global_shortcuts";
inline constexpr std::string_view kInterface = "org.freedesktop.portal.GlobalShortcuts";
inline constexpr std::size_t kEventCapacity = 16;
inline constexpr std::string_view kPortalClosed = "the global shortcuts portal closed";

struct PortalOptions {
  std::string app_id;
  LogSink log;
};

// Whether `id` is a reverse-domain application id the host registry takes.
bool is_portal_app_id(std::string_view id);

// The conversation; an error text for every way of ending except a desktop that stopped
// listening.
boost::asio::awaitable<std::optional<std::string>> run_portal(
    const std::vector<ShortcutBinding>& bindings, sync::Sender<GlobalShortcutEvent>& sender,
    const PortalOptions& options);

// The task: run_portal, then Failed with its error text (waiting for room). The options come
// boxed (see run_notifier).
boost::asio::awaitable<void> portal_task(std::vector<ShortcutBinding> bindings,
                                         sync::Sender<GlobalShortcutEvent> sender,
                                         std::shared_ptr<const PortalOptions> options);

}  // namespace marvek::bus::shortcuts
