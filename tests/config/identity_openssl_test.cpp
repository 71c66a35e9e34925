// The identity file's PKCS #12 import and export against the openssl command: files that it
// writes (also in its legacy form) import, and a file that the export writes is one that it
// reads with the same password.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "session/config/identity_file.hpp"
#include "session/profile/layout.hpp"

// Checks the identity file's PKCS #12 code in both directions with the openssl command as the
// other side. The fixture gives each test its own temporary directory with a profile in it, and a
// helper that runs openssl and collects its output. One test has openssl make keys and files which
// the import must read; the other exports the profile's identity, lets openssl unpack it and then
// imports it again.
extern char** environ;

namespace {

using namespace marvek;
using namespace marvek::session;
namespace fs = std::filesystem;

constexpr const char* kOpenssl = "/usr/bin/openssl";

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison. Binary mode keeps DER bytes unchanged.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class OpensslFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::access(kOpenssl, X_OK), 0) << kOpenssl << " is missing";
    // mkdtemp replaces the six X characters in place, so it needs a writable string, which
    // afterwards holds the directory's real name.
    std::string pattern = (fs::temp_directory_path() / "marvek-p12-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    profile_ = layout::profile_paths(layout::profile_dir_layout(dir_ / "profile"));
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs openssl with the arguments, its output in `output`; returns its exit status.
  int openssl(const std::vector<std::string>& args, std::string* output = nullptr) {
    const fs::path log = dir_ / "openssl.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Each run truncates the log, so the output handed back belongs to the latest command alone.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Added after descriptor 1 is opened, since the actions run in order; stderr then lands in the
    // same log as stdout.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // The array holds pointers into the argument strings, which stay alive through the spawn, and
    // needs the closing null.
    std::vector<char*> argv{const_cast<char*>(kOpenssl)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, kOpenssl, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error directly. A failed start and a child ended by a signal both
    // give -1, which no exit status can equal.
    if (rc != 0) return -1;
    int status = 0;
    // A signal can interrupt the wait; only then is it repeated.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (output) *output = read_file(log);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  fs::path P(std::string_view name) const { return dir_ / name; }
  Bytes bytes_of(std::string_view name) const {
    const std::string text = read_file(P(name));
    return Bytes(text.begin(), text.end());
  }

  fs::path dir_;
  layout::Profile profile_;
};

TEST_F(OpensslFiles, ItsExportsImportAndItReadsOurs) {
  for (const char* key : {"rsa:2048", "ec"}) {
    // The list ends with "-newkey" so that the key kind appended below becomes its value.
    std::vector<std::string> req = {"req",        "-x509", "-nodes",      "-subj",
                                    "/CN=peer",   "-days", "1",           "-keyout",
                                    P("key.pem"), "-out",  P("cert.pem"), "-newkey"};
    if (std::string_view(key) == "ec") {
      // For "ec" the curve has to be named as well, while "rsa:2048" carries its size in the
      // value.
      req.insert(req.end(), {"ec", "-pkeyopt", "ec_paramgen_curve:P-256"});
    } else {
      req.push_back(key);
    }
    std::string log;
    ASSERT_EQ(openssl(req, &log), 0) << log;
    // Both forms wrap the same key and certificate, so only the container's encryption differs
    // between the two rounds.
    for (const bool legacy : {false, true}) {
      std::vector<std::string> args = {"pkcs12",   "-export",         "-inkey", P("key.pem"),
                                       "-in",      P("cert.pem"),     "-out",   P("file.p12"),
                                       "-passout", "pass:open sesame"};
      if (legacy) args.push_back("-legacy");
      ASSERT_EQ(openssl(args, &log), 0) << log;
      const Bytes file = bytes_of("file.p12");
      // The wrong password is a prefix of the right one, so a comparison that stopped early would
      // be noticed.
      auto wrong = identity_file::read_certificate_file(file, "open");
      ASSERT_FALSE(wrong);
      EXPECT_EQ(wrong.error(), "Wrong password for this certificate file.");
      auto read = identity_file::read_certificate_file(file, "open sesame");
      ASSERT_TRUE(read) << key << (legacy ? " legacy: " : ": ") << read.error();
      // The import yields the certificate as DER, so the PEM file is converted before the bytes
      // are compared.
      ASSERT_EQ(openssl({"x509", "-in", P("cert.pem"), "-outform", "DER", "-out", P("cert.der")}),
                0);
      EXPECT_EQ(read->certificate, bytes_of("cert.der"));
    }
  }
}

TEST_F(OpensslFiles, OurExportIsReadByIt) {
  // Creates the identity in the empty profile; the export below takes it from there.
  ASSERT_TRUE(identity_file::load_or_create(profile_));
  auto exported = identity_file::export_certificate(profile_, P("out.p12"), "pass word");
  ASSERT_TRUE(exported) << exported.error();
  std::string info;
  ASSERT_EQ(openssl({"pkcs12", "-info", "-in", P("out.p12"), "-passin", "pass:pass word", "-nodes",
                     "-out", P("out.pem")},
                    &info),
            0)
      << info;
  // The info text reports the key derivation's iteration count, which pins what the export writes.
  EXPECT_NE(info.find("Iteration 10000"), std::string::npos) << info;
  const std::string pem = read_file(P("out.pem"));
  EXPECT_NE(pem.find("friendlyName: Marvek"), std::string::npos) << pem;
  // "-nodes" leaves the key unencrypted in the output, hence this header and not the encrypted
  // one.
  EXPECT_NE(pem.find("BEGIN PRIVATE KEY"), std::string::npos);
  EXPECT_NE(openssl({"pkcs12", "-info", "-in", P("out.p12"), "-passin", "pass:wrong", "-noout"}),
            0);
  // The local key id is the certificate's SHA-1.
  auto identity = identity_file::load_or_create(profile_);
  std::string id_hex;
  // Builds openssl's way of printing the id: the 40 hex digits in upper case, in pairs with a
  // space between. "ab12" would become "AB 12", and the last pair at 38 gets no space after it.
  for (std::size_t i = 0; i < 40; i += 2) {
    id_hex += static_cast<char>(std::toupper(identity_file::sha1_fingerprint(*identity)[i]));
    id_hex += static_cast<char>(std::toupper(identity_file::sha1_fingerprint(*identity)[i + 1]));
    if (i + 2 < 40) id_hex += ' ';
  }
  EXPECT_NE(pem.find("localKeyID: " + id_hex), std::string::npos) << pem;
  // And our own import takes it back.
  auto read = identity_file::read_certificate_file(bytes_of("out.p12"), "pass word");
  ASSERT_TRUE(read) << read.error();
  // Compares the whole identity, so the private key must survive the round trip as well as the
  // certificate.
  EXPECT_EQ(*read, *identity);
}

}  // namespace
