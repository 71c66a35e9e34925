#include "storage/sql/postgres.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace marvek::storage::sql {
namespace {

std::optional<std::string> sslmode(std::string_view url) {
  auto parameters = postgres_parameters(url);
  EXPECT_TRUE(parameters) << url;
  if (!parameters) return std::nullopt;
  for (const auto& [key, value] : *parameters) {
    if (key == "sslmode") return value;
  }
  return std::nullopt;
}

TEST(PostgresParameters, RemoteHostsAreVerifiedUnlessTheUrlSaysOtherwise) {
  const std::optional<std::string> none;
  struct Case {
    const char* url;
    std::optional<std::string> mode;
  };
  const Case cases[] = {
      {"postgres://marvek:pw@db.example.org/history", "verify-full"},
      {"postgresql://marvek@192.0.2.7:5433/history", "verify-full"},
      {"postgres://marvek@[2001:db8::1]/history", "verify-full"},
      {"postgres://marvek@localhost,db.example.org/history", "verify-full"},
      {"postgres://marvek@db.example.org/history?sslmode=disable", "disable"},
      {"postgres://marvek@db.example.org/history?sslmode=require", "require"},
      {"postgres://marvek@127.0.0.1:5432/history", none},
      {"postgres://marvek@localhost/history", none},
      {"postgres://marvek@[::1]/history", none},
      {"postgres:///history?host=/run/postgresql", none},
      {"postgres:///history", none},
  };
  for (const Case& c : cases) EXPECT_EQ(sslmode(c.url), c.mode) << c.url;
}

TEST(PostgresParameters, AnUnparsableUrlIsNotRepeated) {
  const std::string url = "postgres://marvek:s3cret@db.example.org/h?nonsense=1";
  auto parameters = postgres_parameters(url);
  ASSERT_FALSE(parameters);
  EXPECT_EQ(parameters.error().debug().find("s3cret"), std::string::npos);
  EXPECT_EQ(parameters.error().message().find("nonsense"), std::string::npos);
}

// A password's unencoded "@" or "/" would leave its rest in the host or port, which a failed
// connection's text quotes.
TEST(PostgresParameters, CredentialsLeftUnencodedAreRefusedWithoutTheirText) {
  for (const char* url : {"postgres://marvek:p@ssw0rd@db.example/history",
                          "postgres://marvek:pa/ss0rd@db.example/history"}) {
    auto parameters = postgres_parameters(url);
    ASSERT_FALSE(parameters) << url;
    EXPECT_EQ(parameters.error().debug().find("ss0rd"), std::string::npos) << url;
    EXPECT_EQ(parameters.error().debug().find("db.example"), std::string::npos) << url;
  }
  EXPECT_TRUE(postgres_parameters("postgres://marvek:p%40ss%2Fw0rd@db.example:5433/history"));
  EXPECT_TRUE(postgres_parameters("postgres:///history?host=/run/postgresql&port=5433"));
}

// libpq's own texts run over several lines; a report is one line.
TEST(PostgresErrors, AFailedConnectionIsReportedOnOneLine) {
  auto connection = PostgresConnection::connect("postgres:///history?host=/nonexistent/marvek");
  ASSERT_FALSE(connection);
  const std::string message = connection.error().message();
  EXPECT_TRUE(
      message.starts_with("cannot connect to the database: connection to server on socket "
                          "\"/nonexistent/marvek/"))
      << message;
  EXPECT_EQ(message.find_first_of("\n\t"), std::string::npos) << message;
  EXPECT_FALSE(message.ends_with(' ')) << message;
  // The hint on libpq's second line stays, after one space.
  EXPECT_NE(message.find("No such file or directory Is the server running"), std::string::npos)
      << message;
}

}  // namespace
}  // namespace marvek::storage::sql
