/*
 * Looks for a server's icon by trying the candidate names derived from its host in turn: first
 * /favicon.ico, then the icon linked from the start page. Fetcher, bound to one candidate, puts
 * each URL through the same host check, whether it was built here, named by a page or given by a
 * redirect. A stop flag shared by the whole process is polled before each hop and during
 * transfers. A failure comes back as an empty optional, so the caller cannot tell one kind from
 * another.
 */
#include "jobs/icon_fetch.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "base/clock.hpp"
#include "base/unicode.hpp"
#include "client/favicon/favicon.hpp"

namespace marvek::desktop::services {
namespace {

// These deleters let unique_ptr hand each curl object to its own release function, also on the
// early returns below.
struct Easy {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct Url {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct List {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct CurlText {
  void operator()(char* t) const { curl_free(t); }
};

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::atomic<bool> g_stopped{false};

bool stopped(const IconFetchOptions& options) {
  return g_stopped.load() || (options.stopped && options.stopped->load());
}

// Asked by curl about once a second, also while it resolves and connects: non-zero aborts.
int check_stopped(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return stopped(*static_cast<const IconFetchOptions*>(user)) ? 1 : 0;
}

struct Body {
  Bytes bytes;
  std::size_t limit = 0;
  bool too_long = false;
};

// Curl may deliver a body in many chunks and with no length announced, so the sum is checked
// before each append. With a limit of 524,288 and 520,000 bytes held, a chunk of 10,000 is refused
// whole.
std::size_t take_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const std::size_t n = size * count;
  if (body->bytes.size() + n > body->limit) {
    body->too_long = true;
    return 0;  // ends the transfer with a write error
  }
  body->bytes.insert(body->bytes.end(), data, data + n);
  return n;
}

// The scheme and host of an absolute URL, lower-cased; nothing when it does not parse.
std::optional<std::pair<std::string, std::string>> scheme_and_host(const std::string& url) {
  std::unique_ptr<CURLU, Url> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  char* scheme = nullptr;
  char* host = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return std::nullopt;
  std::unique_ptr<char, CurlText> scheme_owner(scheme);
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return std::nullopt;
  std::unique_ptr<char, CurlText> host_owner(host);
  return std::pair{ascii_lower(scheme), ascii_lower(host)};
}

// Keeps a copy of the candidate but only a reference to the options, which must outlive it.
class Fetcher {
 public:
  Fetcher(std::string_view candidate, const IconFetchOptions& options)
      : candidate_(candidate), options_(options) {}

  // One GET with its redirects followed by hand, each checked before it is requested; the
  // body when the final answer is a success within the limits.
  std::optional<Bytes> get(std::string url) {
    // One deadline covers the whole chain: with a timeout of 10,000 ms, a first hop of 4,000 ms
    // leaves 6,000 for the rest.
    const auto deadline = clock::steady_now() + options_.timeout;
    // Hop 0 is the first request, so a max_redirects of 3 allows four requests.
    for (int hop = 0; hop <= options_.max_redirects; ++hop) {
      if (stopped(options_) || !allowed(url)) return std::nullopt;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::steady_now());
      // Curl takes a timeout of 0 as no limit at all, and a rest under 1 ms is cut to 0, so
      // neither may reach request().
      if (left.count() <= 0) return std::nullopt;
      std::optional<std::string> next;
      auto body = request(url, left, next);
      if (body) return body;
      if (!next) return std::nullopt;
      url = std::move(*next);
    }
    return std::nullopt;  // one redirect too many
  }

 private:
  bool allowed(const std::string& url) const {
    const auto parts = scheme_and_host(url);
    return parts && parts->first == "https" && within_candidate(parts->second, candidate_);
  }

  std::optional<Bytes> request(const std::string& url, std::chrono::milliseconds left,
                               std::optional<std::string>& redirect) {
    std::unique_ptr<CURL, Easy> easy(curl_easy_init());
    if (!easy) return std::nullopt;
    CURL* c = easy.get();
    Body body;
    body.limit = options_.body_limit;
    std::unique_ptr<curl_slist, List> connect_to;
    if (options_.connect_address || options_.connect_port) {
      // The empty host and port at the front match every connection. With only port 8443 set the
      // rule is ":::8443", which leaves the address as resolved; the certificate is still checked
      // against the URL's host.
      const std::string rule =
          "::" + options_.connect_address.value_or("") + ":" +
          (options_.connect_port ? std::to_string(*options_.connect_port) : std::string());
      connect_to.reset(curl_slist_append(nullptr, rule.c_str()));
      if (!connect_to) return std::nullopt;
    }
    // The chain stops at the first option curl refuses and the request is then dropped, so none
    // runs with a limit or check missing. FOLLOWLOCATION stays off because curl would otherwise
    // follow redirects itself, past allowed().
    bool set =
        curl_easy_setopt(c, CURLOPT_URL, url.c_str()) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count())) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
        // A request that ends during its lookup leaves the resolver thread to finish alone:
        // otherwise the end waits for the lookup, past the time limit and past a stop.
        curl_easy_setopt(c, CURLOPT_QUICK_EXIT, 1L) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_USERAGENT, options_.user_agent.c_str()) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(options_.body_limit)) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &take_body) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &body) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &check_stopped) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &options_) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
    if (set && options_.ca_file) {
      set = curl_easy_setopt(c, CURLOPT_CAINFO, options_.ca_file->c_str()) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_CAPATH, nullptr) == CURLE_OK;
    }
    if (set && connect_to)
      set = curl_easy_setopt(c, CURLOPT_CONNECT_TO, connect_to.get()) == CURLE_OK;
    if (!set) return std::nullopt;
    if (curl_easy_perform(c) != CURLE_OK || body.too_long) return std::nullopt;
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 && status < 300) return std::move(body.bytes);
    if (status >= 300 && status < 400) {
      char* location = nullptr;
      // Curl has already made this URL absolute. It belongs to the handle, so it is copied before
      // the handle goes; a 3xx answer without a target leaves it null and ends the chain.
      if (curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
        redirect = std::string(location);
      }
    }
    return std::nullopt;
  }

  std::string candidate_;
  const IconFetchOptions& options_;
};

// Bytes read as UTF-8, broken sequences replaced by U+FFFD.
std::string as_text(const Bytes& bytes) {
  return unicode::to_valid_utf8(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace

bool icon_host_allowed(std::string_view host) {
  if (host.find('.') == std::string_view::npos) return false;
  if (host.find(':') != std::string_view::npos || host.starts_with('[')) return false;
  const std::string text(host);
  in_addr v4{};
  return ::inet_pton(AF_INET, text.c_str(), &v4) != 1;
}

bool within_candidate(std::string_view url_host, std::string_view candidate) {
  const std::string host = ascii_lower(url_host);
  const std::string want = ascii_lower(candidate);
  // An empty candidate would otherwise match a host that ends in a dot, as every text ends with
  // the empty one.
  if (want.empty()) return false;
  // The dot before the suffix counts: for example.org, cdn.example.org matches and myexample.org
  // does not. The strict size comparison keeps the index from going below zero.
  return host == want || (host.size() > want.size() && host.ends_with(want) &&
                          host[host.size() - want.size() - 1] == '.');
}

void stop_icon_fetches() { g_stopped.store(true); }

std::optional<Bytes> fetch_server_icon(std::string host, IconFetchOptions options) {
  if (!icon_host_allowed(host)) return std::nullopt;
  static std::once_flag curl_ready;
  // Runs once per process, before the first handle is made, also when fetches start on several
  // threads.
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  try {
    for (std::string_view candidate : client::favicon::host_candidates(host)) {
      Fetcher fetcher(candidate, options);
      const std::string base = "https://" + std::string(candidate);
      // Some servers answer an unknown path with a page and status 200, so the bytes are checked
      // and the start page is still tried.
      if (auto icon = fetcher.get(base + "/favicon.ico");
          icon && client::favicon::is_icon_image(*icon)) {
        return icon;
      }
      const auto page = fetcher.get(base + "/");
      if (!page) continue;
      const auto link = client::favicon::find_icon_links(as_text(*page));
      if (!link) continue;
      const auto url = client::favicon::icon_url(candidate, *link);
      if (!url) continue;
      // Each get() has its own deadline, so one candidate can take up to three timeouts, 30
      // seconds by default.
      if (auto icon = fetcher.get(*url); icon && client::favicon::is_icon_image(*icon)) {
        return icon;
      }
    }
  } catch (const std::exception&) {
    // An allocation failure is no icon, like every other failure here.
  }
  return std::nullopt;
}

}  // namespace marvek::desktop::services
