#pragma once

// The name lookup of a preview fetch: the system resolver (or one a test hands in) run on the
// runtime's blocking pool, bounded by five seconds and the job. A lookup that runs out of time
// closes the job, so a lookup still queued behind it never runs.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "link-preview/policy/policy.hpp"
#include "session/link_preview/job.hpp"

namespace marvek::session::link_preview {

using IpAddress = ::marvek::link_preview::policy::IpAddress;

// More than the policy's 16, so that it sees when there are too many.
inline constexpr std::size_t kMaxResolvedAddresses = 17;
inline constexpr std::chrono::seconds kLookupLimit{5};

// A blocking lookup of a host name for a port: its addresses of both families in the resolver's
// order, or the resolver's error text.
using Resolver =
    std::function<Result<std::vector<IpAddress>, std::string>(const std::string&, std::uint16_t)>;

// getaddrinfo, TCP addresses only.
Resolver system_resolver();

// The host text without its leading "[" and trailing "]", as an address when it is an IPv4 or
// IPv6 literal.
std::optional<IpAddress> literal_host(std::string_view host);

// The addresses of `host` for `port`: a literal as it stands, without a lookup; a name through
// `resolver` on `pool`, at most kMaxResolvedAddresses kept. A failed lookup or a closed job is
// Unavailable; running out of time sets the job's closed mark and gives TimedOut. Either way the
// lookup has ended before this returns.
boost::asio::awaitable<Result<std::vector<IpAddress>, PreviewFailure>> resolve_host(
    PreviewJobState& job, const Resolver& resolver, boost::asio::thread_pool::executor_type pool,
    std::string host, std::uint16_t port);

}  // namespace marvek::session::link_preview
