#pragma once

// PostgreSQL connections over libpq.

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "storage/sql/connection.hpp"

struct pg_conn;

namespace marvek::storage::sql {

// The keyword/value pairs a `postgres://` or `postgresql://` URL opens with. Without an
// `sslmode` in the URL, a host that is neither loopback nor a Unix socket gets `verify-full`:
// libpq's own default would neither check the server nor refuse plaintext, and the URL's
// password would go to whoever answers. Errors never repeat the URL.
Result<std::vector<std::pair<std::string, std::string>>, SqlError> postgres_parameters(
    std::string_view url);

// Whether a libpq host (or hostaddr) names this machine: a socket folder, localhost or a
// loopback address.
bool is_local_postgres_host(std::string_view host);

// An array literal of the texts, every element quoted, for a text parameter cast to `text[]`.
std::string postgres_text_array(std::span<const std::string> texts);

// A text parameter's NUL characters, which PostgreSQL's text cannot hold, are sent as U+FFFD:
// the value is stored whole but for them, and a key holding one still finds its rows.
class PostgresConnection final : public Connection {
 public:
  static Result<std::unique_ptr<PostgresConnection>, SqlError> connect(std::string_view url);
  ~PostgresConnection() override;
  PostgresConnection(const PostgresConnection&) = delete;
  PostgresConnection& operator=(const PostgresConnection&) = delete;

  Backend backend() const noexcept override { return Backend::Postgres; }
  Result<void, SqlError> execute_script(std::string_view sql) override;
  Result<std::vector<Row>, SqlError> query(std::string_view sql,
                                           std::span<const Value> params = {}) override;
  Result<std::int64_t, SqlError> execute(std::string_view sql,
                                         std::span<const Value> params = {}) override;

  // Re-establishes a connection that the server dropped, before it is used again.
  Result<void, SqlError> check();

 private:
  explicit PostgresConnection(pg_conn* conn) : conn_(conn) {}
  struct Outcome {
    std::vector<Row> rows;
    std::int64_t changed = 0;
  };
  Result<Outcome, SqlError> run(std::string_view sql, std::span<const Value> params);

  pg_conn* conn_;
  std::unordered_map<std::string, std::string> statements_;  // SQL text -> prepared name
};

}  // namespace marvek::storage::sql
