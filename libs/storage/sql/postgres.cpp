#include "storage/sql/postgres.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <libpq-fe.h>
#include <poll.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <string_view>

#include "base/secret.hpp"

namespace marvek::storage::sql {

namespace {

// Type oids of the columns read as integers, and of the parameters sent.
constexpr Oid kBoolOid = 16, kByteaOid = 17, kInt8Oid = 20, kInt2Oid = 21, kInt4Oid = 23,
              kTextOid = 25, kFloat4Oid = 700, kFloat8Oid = 701;

// The text on one line, as errors are reported: each line break, with the indentation libpq puts
// after it, becomes one space.
std::string one_line(const char* text) {
  std::string out;
  const std::string_view in = text != nullptr ? text : "";
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  for (std::size_t i = 0; i < in.size();) {
    if (in[i] != '\n' && in[i] != '\r') {
      out += in[i++];
      continue;
    }
    while (!out.empty() && blank(out.back())) out.pop_back();
    while (i < in.size() && blank(in[i])) ++i;
    if (!out.empty() && i < in.size()) out += ' ';
  }
  while (!out.empty() && blank(out.back())) out.pop_back();
  return out;
}

SqlError result_error(const PGresult* result, const pg_conn* conn) {
  const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  // The server's primary message alone: the full text adds the severity and a DETAIL line that
  // can repeat the row's values (a duplicate key, an account name).
  const char* text =
      result != nullptr ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  if ((text == nullptr || *text == '\0') && result != nullptr) text = PQresultErrorMessage(result);
  if (text == nullptr || *text == '\0') text = PQerrorMessage(conn);
  if (PQstatus(conn) == CONNECTION_BAD) return SqlError::connection(one_line(text));
  return SqlError::postgres(state != nullptr ? state : "", one_line(text));
}

struct ResultDeleter {
  void operator()(PGresult* result) const noexcept { PQclear(result); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultDeleter>;

// A parsed connection string; its values are wiped first, since one can be the password.
struct OptionsDeleter {
  void operator()(PQconninfoOption* options) const noexcept {
    for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
      if (o->val != nullptr) secure_wipe(o->val, std::strlen(o->val));
    }
    PQconninfoFree(options);
  }
};

void ignore_notice(void*, const char*) {}

// A bytea in the server's hex output form, "\\x" and two digits per byte.
Bytes bytea_value(std::string_view text) {
  Bytes out;
  if (text.size() < 2) return out;
  out.reserve((text.size() - 2) / 2);
  const auto digit = [](char c) {
    return static_cast<std::uint8_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  };
  for (std::size_t i = 2; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(digit(text[i]) << 4 | digit(text[i + 1])));
  }
  return out;
}

// The server writes a float as the shortest text that reads back exactly, and its infinities
// and NaN by name.
double float_value(std::string_view text) {
  if (text == "Infinity") return std::numeric_limits<double>::infinity();
  if (text == "-Infinity") return -std::numeric_limits<double>::infinity();
  if (text == "NaN") return std::numeric_limits<double>::quiet_NaN();
  double d = 0;
  std::from_chars(text.data(), text.data() + text.size(), d);
  return d;
}

}  // namespace

bool is_local_postgres_host(std::string_view host) {
  if (host.empty() || host.starts_with('/') || host.starts_with('@')) return true;
  if (host == "localhost") return true;
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  const std::string text(host);
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

std::string postgres_text_array(std::span<const std::string> texts) {
  std::string out = "{";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ',';
    out += '"';
    for (const char c : texts[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += '}';
  return out;
}

// Byte strings and floats are read in the forms this file parses, whatever the server's
// settings: hex bytea, and floats as their shortest exact text.
constexpr std::string_view kSessionSettings =
    "SET client_min_messages = warning; SET bytea_output = hex; SET extra_float_digits = 1";

constexpr std::string_view kUnencodedCredentials =
    "the PostgreSQL URL names an odd host or port; percent-encode \"@\" and \"/\" in its user "
    "name and password";

Result<std::vector<std::pair<std::string, std::string>>, SqlError> postgres_parameters(
    std::string_view url) {
  // The URL, libpq's parse of it and its error message can all hold the password: every copy is
  // wiped before it is freed.
  std::string text(url);
  struct Wipe {
    std::string& s;
    ~Wipe() { secure_wipe(s.data(), s.size()); }
  } wipe{text};
  char* error = nullptr;
  std::unique_ptr<PQconninfoOption, OptionsDeleter> options(PQconninfoParse(text.c_str(), &error));
  if (options == nullptr) {
    // libpq's message may quote parts of the URL.
    if (error != nullptr) secure_wipe(error, std::strlen(error));
    PQfreemem(error);
    return fail(SqlError::url("the PostgreSQL URL cannot be parsed"));
  }
  std::size_t count = 0;
  for (const PQconninfoOption* o = options.get(); o->keyword != nullptr; ++o) ++count;
  std::vector<std::pair<std::string, std::string>> out;
  // Growing would move the values and leave short ones behind in the freed storage.
  out.reserve(count + 1);
  bool has_sslmode = false;
  bool remote = false;
  for (PQconninfoOption* o = options.get(); o->keyword != nullptr; ++o) {
    if (o->val == nullptr) continue;
    const std::string_view keyword = o->keyword;
    if (keyword == "sslmode") has_sslmode = true;
    if (keyword == "host" || keyword == "hostaddr") {
      std::string_view hosts = o->val;
      for (;;) {
        const std::size_t comma = hosts.find(',');
        const std::string_view host = hosts.substr(0, comma);
        // An "@" or "/" left unencoded in the password ends it early, and libpq's connection
        // error would then quote the rest of the password as a host name.
        if (!host.starts_with('/') && host.find_first_of("@/") != std::string_view::npos) {
          return fail(SqlError::url(std::string(kUnencodedCredentials)));
        }
        if (!is_local_postgres_host(host)) remote = true;
        if (comma == std::string_view::npos) break;
        hosts.remove_prefix(comma + 1);
      }
    }
    if (keyword == "port" &&
        std::string_view(o->val).find_first_not_of("0123456789,") != std::string_view::npos) {
      return fail(SqlError::url(std::string(kUnencodedCredentials)));
    }
    out.emplace_back(o->keyword, o->val);
  }
  if (!has_sslmode && remote) out.emplace_back("sslmode", "verify-full");
  return out;
}

Result<std::unique_ptr<PostgresConnection>, SqlError> PostgresConnection::connect(
    std::string_view url) {
  auto parameters = MARVEK_TRY(postgres_parameters(url));
  std::vector<const char*> keywords, values;
  for (const auto& [k, v] : parameters) {
    keywords.push_back(k.c_str());
    values.push_back(v.c_str());
  }
  keywords.push_back(nullptr);
  values.push_back(nullptr);
  pg_conn* conn = PQconnectdbParams(keywords.data(), values.data(), 0);
  // The values can hold the password.
  for (auto& parameter : parameters) secure_wipe(parameter.second.data(), parameter.second.size());
  if (conn == nullptr) return fail(SqlError::connection("out of memory"));
  std::unique_ptr<PostgresConnection> connection(new PostgresConnection(conn));
  if (PQstatus(conn) != CONNECTION_OK) {
    return fail(SqlError::connection(one_line(PQerrorMessage(conn))));
  }
  // Notices ("relation already exists, skipping") would otherwise go to standard error.
  PQsetNoticeProcessor(conn, ignore_notice, nullptr);
  MARVEK_TRY_VOID(connection->execute_script(kSessionSettings));
  return connection;
}

PostgresConnection::~PostgresConnection() { PQfinish(conn_); }

Result<void, SqlError> PostgresConnection::check() {
  if (PQstatus(conn_) == CONNECTION_OK) {
    // An idle connection is sent nothing unasked (it listens for no notifications): anything
    // to read is the server ending the session, its farewell or the close, which libpq would
    // meet only with the next statement, failing it.
    pollfd waiting{PQsocket(conn_), POLLIN, 0};
    const int ready = ::poll(&waiting, 1, 0);
    if (ready == 0 || (ready < 0 && errno == EINTR)) return {};
  }
  PQreset(conn_);
  statements_.clear();
  if (PQstatus(conn_) != CONNECTION_OK) {
    return fail(SqlError::connection(one_line(PQerrorMessage(conn_))));
  }
  return execute_script(kSessionSettings);
}

Result<void, SqlError> PostgresConnection::execute_script(std::string_view sql) {
  const std::string text(sql);
  ResultPtr result(PQexec(conn_, text.c_str()));
  const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    return fail(result_error(result.get(), conn_));
  }
  return {};
}

Result<PostgresConnection::Outcome, SqlError> PostgresConnection::run(
    std::string_view sql, std::span<const Value> params) {
  const std::string key(sql);
  std::vector<Oid> types;
  std::vector<std::string> texts(params.size());
  std::vector<const char*> pointers(params.size(), nullptr);
  // Byte strings go in binary form, everything else as text.
  std::vector<int> lengths(params.size(), 0), formats(params.size(), 0);
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (const auto* n = std::get_if<std::int64_t>(&params[i])) {
      texts[i] = fmt::format("{}", *n);
      pointers[i] = texts[i].c_str();
      types.push_back(kInt8Oid);
    } else if (const auto* s = std::get_if<std::string>(&params[i])) {
      if (s->find('\0') == std::string::npos) {
        pointers[i] = s->c_str();
      } else {
        // PostgreSQL's text holds no NUL, and libpq would end the value at the first one,
        // silently cutting the rest: each goes as U+FFFD instead, the rest kept whole.
        for (const char c : *s) {
          if (c == '\0') {
            texts[i] += "\xEF\xBF\xBD";
          } else {
            texts[i] += c;
          }
        }
        pointers[i] = texts[i].c_str();
      }
      types.push_back(kTextOid);
    } else if (const auto* d = std::get_if<double>(&params[i])) {
      // The shortest text that reads back as exactly this value.
      texts[i] = fmt::format("{}", *d);
      pointers[i] = texts[i].c_str();
      types.push_back(kFloat8Oid);
    } else if (const auto* b = std::get_if<Bytes>(&params[i])) {
      static constexpr char kEmpty = 0;
      pointers[i] = b->empty() ? &kEmpty : reinterpret_cast<const char*>(b->data());
      lengths[i] = static_cast<int>(b->size());
      formats[i] = 1;
      types.push_back(kByteaOid);
    } else {
      types.push_back(0);
    }
  }
  auto it = statements_.find(key);
  if (it == statements_.end()) {
    std::string name = fmt::format("marvek_{}", statements_.size() + 1);
    ResultPtr prepared(
        PQprepare(conn_, name.c_str(), key.c_str(), static_cast<int>(types.size()), types.data()));
    if (!prepared || PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) {
      return fail(result_error(prepared.get(), conn_));
    }
    it = statements_.emplace(key, std::move(name)).first;
  }
  ResultPtr result(PQexecPrepared(conn_, it->second.c_str(), static_cast<int>(pointers.size()),
                                  pointers.data(), lengths.data(), formats.data(), 0));
  const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    return fail(result_error(result.get(), conn_));
  }
  Outcome outcome;
  const char* changed = PQcmdTuples(result.get());
  if (changed != nullptr && *changed != '\0') {
    std::from_chars(changed, changed + std::strlen(changed), outcome.changed);
  }
  const int rows = PQntuples(result.get()), columns = PQnfields(result.get());
  outcome.rows.reserve(static_cast<std::size_t>(rows));
  for (int r = 0; r < rows; ++r) {
    Row& row = outcome.rows.emplace_back();
    row.reserve(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c) {
      if (PQgetisnull(result.get(), r, c)) {
        row.emplace_back(nullptr);
        continue;
      }
      const char* value = PQgetvalue(result.get(), r, c);
      const int length = PQgetlength(result.get(), r, c);
      const Oid type = PQftype(result.get(), c);
      if (type == kBoolOid) {
        row.emplace_back(std::int64_t{value[0] == 't' ? 1 : 0});
      } else if (type == kInt8Oid || type == kInt4Oid || type == kInt2Oid) {
        std::int64_t n = 0;
        std::from_chars(value, value + length, n);
        row.emplace_back(n);
      } else if (type == kByteaOid) {
        row.emplace_back(bytea_value(std::string_view(value, static_cast<std::size_t>(length))));
      } else if (type == kFloat8Oid || type == kFloat4Oid) {
        row.emplace_back(float_value(std::string_view(value, static_cast<std::size_t>(length))));
      } else {
        row.emplace_back(std::string(value, static_cast<std::size_t>(length)));
      }
    }
  }
  return outcome;
}

Result<std::vector<Row>, SqlError> PostgresConnection::query(std::string_view sql,
                                                             std::span<const Value> params) {
  auto outcome = MARVEK_TRY(run(sql, params));
  return std::move(outcome.rows);
}

Result<std::int64_t, SqlError> PostgresConnection::execute(std::string_view sql,
                                                           std::span<const Value> params) {
  auto outcome = MARVEK_TRY(run(sql, params));
  return outcome.changed;
}

}  // namespace marvek::storage::sql
