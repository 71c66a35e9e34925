#pragma once

// The preview tests' web: Python web servers (HTTPS with certificates of a test CA, and plain
// HTTP) on public-looking addresses on lo of a private network namespace, which the test program
// enters first by running itself again under unshare. Nothing leaves the namespace.

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/fd.hpp"
#include "build_paths.hpp"
#include "sandbox/process.hpp"
#include "session/link_preview/transport.hpp"
#include "support/temp_dir.hpp"

namespace marvek::session::link_preview::web_peers {

namespace fs = std::filesystem;

constexpr const char* kNamespaceMark = "MARVEK_PREVIEW_NETNS";
constexpr const char* kWebAddress = "198.20.0.10";
constexpr const char* kStrangerAddress = "198.20.0.12";
constexpr const char* kH2Address = "198.20.0.11";

inline fs::path self_dir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return IpAddress::v4_from({a, b, c, d});
}

// A web server process, stopped when dropped.
struct WebServer {
  sandbox::ChildProcess process;
  UniqueFd lifeline;  // the server's standard input: it exits when this closes
};

inline WebServer start_server(const std::string& address, int port, const fs::path& cert = {},
                              const fs::path& key = {}, const fs::path& requests = {}) {
  sandbox::Command command{
      "/usr/bin/python3",
      {std::string(MARVEK_SOURCE_DIR) + "/tests/link_preview/preview_server.py", "--address",
       address, "--port", std::to_string(port)},
      {"PATH=/usr/bin:/bin"}};
  if (!cert.empty()) {
    command.args.insert(command.args.end(), {"--cert", cert.string(), "--key", key.string()});
  }
  if (!requests.empty()) command.args.insert(command.args.end(), {"--requests", requests.string()});
  auto out = make_pipe();
  if (!out) throw std::runtime_error("pipe");
  auto in = make_pipe();
  if (!in) throw std::runtime_error("pipe");
  auto child = sandbox::spawn_process(command, in->read.get(), out->write.get(), 2);
  if (!child) throw std::runtime_error("the web server did not start");
  out->write.reset();
  std::string seen;
  pollfd p{out->read.get(), POLLIN, 0};
  while (seen.find("ready") == std::string::npos && ::poll(&p, 1, 10'000) == 1) {
    char buffer[64];
    const auto n = ::read(out->read.get(), buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  if (seen.find("ready") == std::string::npos) throw std::runtime_error("the web server failed");
  return WebServer{std::move(*child), std::move(in->write)};
}

// The servers, certificates and scripted worker of one test program.
class Peers {
 public:
  Peers() {
    const auto script = std::string(MARVEK_SOURCE_DIR) + "/tests/link_preview/make_test_ca.sh";
    const auto run = [&](const std::string& prefix, const std::string& names) {
      const std::string command =
          script + " '" + dir_.path().string() + "' " + prefix + " '" + names + "'";
      if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl failed");
    };
    run("web", "DNS:pages.example.net,DNS:h2.example.net");
    run("stranger", "DNS:stranger.example.net");
    const fs::path d = dir_.path();
    const fs::path log = requests_log();
    servers_.push_back(start_server(kWebAddress, 443, d / "web.crt", d / "web.key", log));
    servers_.push_back(start_server(kWebAddress, 80, {}, {}, log));
    servers_.push_back(
        start_server(kStrangerAddress, 443, d / "stranger.crt", d / "stranger.key", log));
    web_ca_ = read_file(d / "web-ca.crt");
  }

  std::shared_ptr<const tls::TrustAnchors> anchors() const {
    const std::string_view pem = web_ca_;
    auto anchors = tls::TrustAnchors::from_pem(std::span<const std::string_view>(&pem, 1));
    if (!anchors) throw std::runtime_error(anchors.error());
    return *anchors;
  }

  fs::path dir() const { return dir_.path(); }

  // How many requests for `path` the servers have read so far.
  std::size_t requests_for(const std::string& path) const {
    std::ifstream in(requests_log());
    std::size_t count = 0;
    for (std::string line; std::getline(in, line);) count += line == path ? 1 : 0;
    return count;
  }

  // Whether the servers have read more than `seen` requests for `path` within the patience.
  bool await_request(const std::string& path, std::size_t seen,
                     std::chrono::milliseconds patience = std::chrono::seconds(30)) const {
    const auto until = std::chrono::steady_clock::now() + patience;
    while (requests_for(path) <= seen) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  fs::path requests_log() const { return dir_.path() / "requests.log"; }

  std::vector<pid_t> server_pids() const {
    std::vector<pid_t> pids;
    for (const auto& s : servers_) pids.push_back(*s.process.id());
    return pids;
  }

 private:
  ::marvek::testing::TempDir dir_;
  std::vector<WebServer> servers_;
  std::string web_ca_;
};

// Run first in main: outside the namespace it runs the program again inside one (and returns
// only on failure); inside it puts the servers' addresses on lo. 0 when the tests may run.
inline int enter_test_network(int argc, char** argv) {
  if (!std::getenv(kNamespaceMark)) {
    ::setenv(kNamespaceMark, "1", 1);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::vector<char*> args{const_cast<char*>("unshare"), const_cast<char*>("-rn"),
                            const_cast<char*>("--"), self.data()};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execv("/usr/bin/unshare", args.data());
    std::perror("unshare");
    return 1;
  }
  const int up = std::system(
      "ip link set lo up && ip addr add 198.20.0.10/24 dev lo && "
      "ip addr add 198.20.0.12/32 dev lo && ip addr add 198.20.0.11/32 dev lo");
  if (up != 0) {
    std::fprintf(stderr, "cannot set up the test network\n");
    return 1;
  }
  return 0;
}

}  // namespace marvek::session::link_preview::web_peers
