#pragma once

// Offering files for real: one transfer worker per offered file, a runtime task per offer that
// forwards the worker's events to the UI, where they fold into the offer's entry, and the chat
// messages that announce each code and withdraw an offer once it stops. The program's
// `DesktopCalls::offer_files` is an `OfferFilesCall`, which also holds the Desktop's offers and
// downloads.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "attachments/records.hpp"
#include "base/runtime.hpp"
#include "base/sync/channel.hpp"
#include "compose/completions.hpp"
#include "sandbox/host.hpp"
#include "session/settings/record.hpp"
#include "session/workers/transfer.hpp"
#include "state/desktop.hpp"
#include "transfer/records.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::transfer {

inline constexpr const char* kRendezvousVariable = "MARVEK_WORMHOLE_RENDEZVOUS";
inline constexpr const char* kRelayVariable = "MARVEK_WORMHOLE_RELAY";
inline constexpr std::chrono::hours kLongestOffer{24};
inline constexpr std::chrono::seconds kNoticeSpacing{2};
inline constexpr std::chrono::seconds kNoticeRetry{5};

inline constexpr std::string_view kOnlyFiles = "Only files can be offered, not folders.";
inline constexpr std::string_view kCannotRead = "Cannot read {}: {}";
inline constexpr std::string_view kTransferUnavailable = "File transfer is unavailable: {}";
inline constexpr std::string_view kStoppedForRelayOnly =
    "Stopped because relay-only privacy was enabled.";

struct TransferEndpoints {
  std::string rendezvous;
  std::string relay;
  bool direct = true;
  friend bool operator==(const TransferEndpoints&, const TransferEndpoints&) = default;
};

// The settings' servers, unless the environment names others; either variable allows only
// relayed connections. An empty or non-UTF-8 variable counts as unset.
TransferEndpoints wormhole_endpoints(const session::settings::ClientSettings& settings,
                                     const sandbox::Host& host = sandbox::system_host());

// An address without its surrounding space, its "https://" or "http://" and its trailing '/'.
std::string short_url(std::string_view address);

// The program's offer call. It holds the offers and downloads, so the Desktop keeps them for as
// long as it keeps its calls; `host` finds the worker and the environment (none: the system).
struct OfferFilesCall {
  std::shared_ptr<compose::TransferEntries> entries;
  std::shared_ptr<const sandbox::Host> host;
  void operator()(state::Desktop& desktop, const attachments::Target& target,
                  std::vector<OfferedFile>&& files, ui::Context<state::Desktop>& cx) const;
};

// Stops every running transfer that may connect directly, once relay-only privacy is on: such an
// offer ends (and is withdrawn once announced) with kStoppedForRelayOnly as its status, such a
// download still receiving has its worker stopped (compose::stop_download_worker). Relayed,
// finished and stopped transfers are left be.
void stop_for_relay_only(state::Desktop& desktop, compose::TransferEntries& entries,
                         ui::Context<state::Desktop>& cx);

// Sets the Desktop's offer call and relay-only stop (unless they are set) and the hooks of its
// entries.
void install_transfers(state::DesktopCalls& calls,
                       std::shared_ptr<const sandbox::Host> host = nullptr);
// The entries the Desktop's offer call holds; none when its offer call is another.
std::shared_ptr<compose::TransferEntries> transfer_entries(const state::Desktop& desktop);
const sandbox::Host& transfer_host(const state::Desktop& desktop);

// Offers each file in the conversation; refusals and failures are the server's status text.
void offer_paths(state::Desktop& desktop, const std::shared_ptr<compose::TransferEntries>& entries,
                 const sandbox::Host& host, const attachments::Target& target,
                 std::vector<OfferedFile> files, ui::Context<state::Desktop>& cx);

// One offer's runtime task: the worker's events go on as updates (dropped once the UI side is
// gone), then Ended. After `limit` the worker is told to stop. A staged copy is deleted at the
// end.
boost::asio::awaitable<void> offer_task(sync::Receiver<session::workers::TransferEvent> events,
                                        sync::Sender<session::workers::TransferRequest> requests,
                                        sync::Sender<compose::TransferUpdate> updates,
                                        std::optional<std::filesystem::path> staged,
                                        runtime::Clock::duration limit, runtime::Clock& clock);

// Queues the offer's announcement (once) and posts what is due.
void queue_offer_notice(state::Desktop& desktop, compose::TransferEntries& entries,
                        std::uint64_t id, ui::Context<state::Desktop>& cx);
// Posts the queued announcements and withdrawals, at most one each 2 s; while the server is not
// connected, the peer is away or the send is refused, it tries again in 5 s.
void post_offer_notices(state::Desktop& desktop, compose::TransferEntries& entries,
                        ui::Context<state::Desktop>& cx);

}  // namespace marvek::desktop::transfer
