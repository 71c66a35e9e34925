#pragma once

// A real PostgreSQL 15 server for peer tests: a cluster made by initdb in a temporary folder,
// started by pg_ctl on a free loopback port (listen_addresses=127.0.0.1) with a private socket
// folder, trusting the user "marvek", and stopped by the pid in its postmaster.pid when the value
// is dropped. When the tests run as root the server runs as the system's "postgres" user, since
// PostgreSQL refuses to run as root.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace marvek::test {

class PostgresServer {
 public:
  // Starts the server and waits until it accepts connections. On failure returns null and puts
  // the reason in `error`.
  static std::unique_ptr<PostgresServer> start(std::string& error);
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  std::uint16_t port() const noexcept { return port_; }
  // postgres://marvek@127.0.0.1:<port>/<database>
  std::string url(std::string_view database) const;
  // Creates an empty database; false (with the reason in `error`) when that fails.
  bool create_database(std::string_view name, std::string& error) const;
  // What the server logged so far, for failure messages.
  std::string log() const;

 private:
  PostgresServer() = default;
  void stop();
  std::string dir_;
  std::uint16_t port_ = 0;
};

}  // namespace marvek::test
