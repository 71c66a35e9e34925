#pragma once

// The blocking server-icon fetch: the favicon of the server's host or of its parent domain, over
// https only, with verified certificates and host names, a time limit per request, at most three
// redirects and a 512 KiB cap on every body. Icons come only from the candidate host or its
// subdomains, whatever a page or a redirect points at.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"

namespace marvek::desktop::services {

struct IconFetchOptions {
  std::chrono::milliseconds timeout{10'000};  // per request, redirects included
  int max_redirects = 3;
  std::size_t body_limit = 524'288;
  std::string user_agent = "Marvek";
  // Where every connection goes instead of the resolved address and port 443 (tests: loopback).
  std::optional<std::string> connect_address;
  std::optional<std::uint16_t> connect_port;
  // Trusted certificates instead of the system's.
  std::optional<std::filesystem::path> ca_file;
  // Once set, the fetch ends without an icon (tests; the program uses stop_icon_fetches).
  std::shared_ptr<const std::atomic<bool>> stopped;
};

// Ends every icon fetch, queued or running, within about a second and starts none: called when
// the program quits, whose runtime waits for all its blocking work (an unanswering host would
// otherwise keep a closed program alive for tens of seconds).
void stop_icon_fetches();

// Whether the host may be asked at all: not an address literal, and holding a dot.
bool icon_host_allowed(std::string_view host);

// Whether `url_host` is `candidate` or one of its subdomains (ASCII case ignored).
bool within_candidate(std::string_view url_host, std::string_view candidate);

// The icon's bytes, or nothing; never throws and reports no error.
std::optional<Bytes> fetch_server_icon(std::string host, IconFetchOptions options = {});

}  // namespace marvek::desktop::services
