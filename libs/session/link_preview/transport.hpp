#pragma once

// One fetch of a link-preview job: resolve and check the host, connect to one checked address,
// speak TLS against fixed trust anchors for https, send one GET, and stream the raw response,
// unread, into a fresh confined parser worker whose reply gives the status, headers and body.
// Redirects are followed here, each with its own lookup, connection and worker.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "core/url.hpp"
#include "link-preview/parser/frames.hpp"
#include "link-preview/policy/policy.hpp"
#include "session/link_preview/job.hpp"
#include "session/link_preview/resolve.hpp"
#include "session/tls/verifier.hpp"

namespace marvek::session::link_preview {

using PreviewFetchKind = ::marvek::link_preview::parser::PreviewFetchKind;

inline constexpr std::size_t kRequestTargetBytes = 4096;
inline constexpr std::size_t kAuthorityBytes = 512;
inline constexpr std::uint64_t kPageAttemptBytes = 10'584'064;
inline constexpr std::uint64_t kImageAttemptBytes = 2'195'456;
inline constexpr std::uint64_t kChunksPerAttempt = 8192;
inline constexpr std::chrono::seconds kStepLimit{5};
inline constexpr std::chrono::seconds kWorkerEndLimit{2};

// The parser worker's response of the URL it was finally fetched from.
struct FetchedResource {
  ::marvek::link_preview::parser::PreviewCard response;
  core::url::Url url;
};

// The whole request: GET line, Host, User-Agent, Accept for the kind, identity encoding and
// Connection: close, CR LF after each and an empty line. Forbidden for a target over 4,096 bytes,
// an authority over 512, or a control character in either.
Result<std::string, PreviewFailure> request_text(std::string_view target,
                                                 std::string_view authority, PreviewFetchKind kind);

using ::marvek::link_preview::policy::host_header;

class PreviewTransport {
 public:
  // `worker` is the content worker started in its preview-fetch role for every attempt; `pool`
  // runs the name lookups.
  PreviewTransport(
      std::filesystem::path worker, boost::asio::thread_pool::executor_type pool,
      std::shared_ptr<const tls::TrustAnchors> anchors = tls::TrustAnchors::public_roots(),
      Resolver resolver = system_resolver());

  // One fetch with its redirects, counted against the job's budgets. `url` must be validated.
  boost::asio::awaitable<Result<FetchedResource, PreviewFailure>> fetch_resource(
      PreviewJobState& job, core::url::Url url, PreviewFetchKind kind) const;

 private:
  std::filesystem::path worker_;
  boost::asio::thread_pool::executor_type pool_;
  std::shared_ptr<const tls::TrustAnchors> anchors_;
  Resolver resolver_;
};

}  // namespace marvek::session::link_preview
