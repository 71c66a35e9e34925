#pragma once

// A real mumble-server (murmurd) for peer tests: started on a free loopback port with its own
// temporary ini file and database, and stopped by its pid when the value is dropped.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

namespace marvek::test {

struct MumbleServerOptions {
  // Set with `murmurd -supw` before the server starts; empty leaves SuperUser without one.
  std::string superuser_password;
  std::string welcome_text = "Welcome to the test server";
  // PEM files of the server's own certificate and key; empty: the server makes one.
  std::string ssl_cert = {};
  std::string ssl_key = {};
  // Lines appended to the server's ini file as they stand ("textmessagelength=100\n").
  std::string extra_ini = {};
};

class MumbleServer {
 public:
  // Starts the server and waits until it accepts TCP connections. On failure returns null and
  // puts the reason in `error`. With an `ice_secret` the server also serves Ice on a free
  // loopback port with that write secret.
  static std::unique_ptr<MumbleServer> start(const MumbleServerOptions& options, std::string& error,
                                             const std::string& ice_secret = {});
  ~MumbleServer();
  MumbleServer(const MumbleServer&) = delete;
  MumbleServer& operator=(const MumbleServer&) = delete;

  std::uint16_t port() const noexcept { return port_; }
  // The Ice port when started with an Ice secret, else 0.
  std::uint16_t ice_port() const noexcept { return ice_port_; }
  pid_t pid() const noexcept { return pid_; }
  // What the server logged so far, for failure messages.
  std::string log() const;
  // The server's SQLite database; it stays until the value is dropped.
  std::string database_path() const { return dir_ + "/murmur.sqlite"; }
  // Stops the server by its pid and waits for it to exit.
  void stop();

 private:
  MumbleServer() = default;
  std::string dir_;
  std::uint16_t port_ = 0;
  std::uint16_t ice_port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace marvek::test
