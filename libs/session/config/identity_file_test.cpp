/*
 * Takes a client identity through its life on disk: made at the first load, read back, locked,
 * replaced by an import, refused and exported. The helpers build PKCS #12 files and certificates
 * with OpenSSL directly, so imports are also checked against input that the exporter did not
 * write. Tests on the fixture look at the folder itself (names, modes, exact text) as well as at
 * returned values, because a refused operation must leave the identity in use untouched. The last
 * two tests need no profile and hold the identity's own JSON reader and writer to the results of
 * the general ones.
 */
#include "session/config/identity_file.hpp"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <regex>
#include <thread>

#include "session/profile/lock.hpp"
#include "session/profile/test_support.hpp"
#include "support/test_certificate.hpp"

namespace {

using namespace marvek;
using namespace marvek::session;
using namespace marvek::session::layout::testing;
using identity_file::ClientIdentity;

// Compared as a whole sentence, since this text is what the user gets to see.
constexpr std::string_view kWrongPassword = "Wrong password for this certificate file.";

// A PKCS #12 file of the key and certificate (either may be null), made by OpenSSL directly.
Bytes pkcs12_of(EVP_PKEY* key, X509* certificate, const char* password) {
  // The zeros leave the encryption algorithms, iteration counts and key usage at OpenSSL's
  // defaults, and the nullptr adds no authority certificates. When both are given, the key must
  // belong to the certificate, or OpenSSL refuses to build the file.
  PKCS12* p12 = PKCS12_create(password, "test", key, certificate, nullptr, 0, 0, 0, 0, 0);
  EXPECT_NE(p12, nullptr);
  unsigned char* data = nullptr;
  // With `data` null, OpenSSL allocates the buffer and returns its length. The bytes are therefore
  // copied into `out` before OPENSSL_free releases them.
  const int n = i2d_PKCS12(p12, &data);
  PKCS12_free(p12);
  Bytes out(data, data + n);
  OPENSSL_free(data);
  return out;
}

// A certificate for `key` (which may be one that cannot sign), signed by `issuer` with `digest`;
// an issuer named apart from the subject makes it one of an authority's, not self-signed.
X509* certificate_for(EVP_PKEY* key, EVP_PKEY* issuer, const EVP_MD* digest = EVP_sha256(),
                      const char* issuer_name = "kx") {
  // The caller frees the returned certificate and keeps ownership of both keys.
  X509* certificate = X509_new();
  X509_set_version(certificate, X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
  X509_NAME* name = X509_get_subject_name(certificate);
  // The subject name is the certificate's own object, so adding the entry changes the certificate
  // in place. The issuer name below is built apart, copied in and then freed.
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("kx"), -1, -1, 0);
  X509_NAME* issuer_names = X509_NAME_new();
  X509_NAME_add_entry_by_txt(issuer_names, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(issuer_name), -1, -1, 0);
  X509_set_issuer_name(certificate, issuer_names);
  X509_NAME_free(issuer_names);
  // The offsets are seconds from now: the certificate is valid from this moment for one hour.
  X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
  X509_set_pubkey(certificate, key);
  // Signing comes last because the signature covers every field set above.
  EXPECT_GT(X509_sign(certificate, issuer, digest), 0);
  return certificate;
}

// gtest builds a new fixture for each test, so no test sees an identity that another one made.
class IdentityFile : public ::testing::Test {
 protected:
  void SetUp() override {
    profile_ = layout::profile_paths(layout::profile_dir_layout(root_.path()));
  }
  // The path of a name inside the identity folder; the file need not exist.
  fs::path I(std::string_view name) const { return profile_.identity / name; }
  TempDir root_;
  layout::Profile profile_;
};

TEST_F(IdentityFile, TheFirstLoadCreatesWhatLaterLoadsReturn) {
  auto first = identity_file::load_or_create(profile_);
  ASSERT_TRUE(first) << first.error().message();
  // The folder and the file are open to their owner alone, because the private key is stored in
  // the JSON unencrypted.
  EXPECT_EQ(mode_of(profile_.identity), 0700U);
  EXPECT_EQ(mode_of(I("identity.json")), 0600U);
  EXPECT_TRUE(present(I("identity.lock")));
  const std::string text = contents(I("identity.json"));
  // Pins the stored form: compact, the certificate first, both values as lists of decimal bytes.
  // Only the first 40 characters are printed on failure, which keeps most of the key out of the
  // test log.
  EXPECT_TRUE(std::regex_match(
      text, std::regex(R"(\{"certificate":\[[0-9,]+\],"private_key":\[[0-9,]+\]\})")))
      << text.substr(0, 40);
  EXPECT_EQ(text, *json::to_text(*first, json::Style::Compact)) << "the general writer's text";
  auto second = identity_file::load_or_create(profile_);
  ASSERT_TRUE(second);
  // A second generation would give another RSA key, so equality shows that the saved identity was
  // read back. The unchanged text below shows that loading did not rewrite it.
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(contents(I("identity.json")), text);

  // The certificate itself.
  const unsigned char* p = first->certificate.data();
  // d2i_X509 moves the pointer past what it has read, hence the separate `p`.
  X509* certificate = d2i_X509(nullptr, &p, static_cast<long>(first->certificate.size()));
  ASSERT_NE(certificate, nullptr);
  char subject[64] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, subject,
                            sizeof subject);
  EXPECT_STREQ(subject, "Marvek user");
  // Zero means equal names: the subject is its own issuer, as in a self-signed certificate.
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(certificate), X509_get_issuer_name(certificate)),
            0);
  ASN1_TIME* end = ASN1_TIME_new();
  // The form is YYYYMMDDHHMMSSZ, so this is midnight UTC on 1 January 2046.
  ASN1_TIME_set_string_X509(end, "20460101000000Z");
  EXPECT_EQ(ASN1_TIME_compare(X509_get0_notAfter(certificate), end), 0);
  ASN1_TIME_free(end);
  // A get0 function lends its result. The key belongs to the certificate and goes with it at
  // X509_free, so it is not freed here.
  EVP_PKEY* key = X509_get0_pubkey(certificate);
  EXPECT_EQ(EVP_PKEY_get_base_id(key), EVP_PKEY_RSA);
  EXPECT_EQ(EVP_PKEY_get_bits(key), 2048);
  EXPECT_EQ(X509_get_signature_nid(certificate), NID_sha256WithRSAEncryption);
  X509_free(certificate);

  const std::string fingerprint = identity_file::sha1_fingerprint(*first);
  EXPECT_TRUE(std::regex_match(fingerprint, std::regex("[0-9a-f]{40}"))) << fingerprint;
}

TEST_F(IdentityFile, TheIdentityLockWaitsForItsHolderWithoutALimit) {
  // flock belongs to the open file, not to the process, so two separate opens within this one
  // process exclude each other just as two processes would.
  auto held = identity_file::lock_identity(profile_.identity);
  ASSERT_TRUE(held) << held.error().message();
  // The start-up lock of the same file is the same lock.
  EXPECT_FALSE(layout::try_lock_profile(
      I(identity_file::kLockFile), {std::chrono::milliseconds(0), std::chrono::milliseconds(1)}));
  // A second handle waits for the holder to let go, and then has the lock.
  std::thread holder([fd = std::move(*held)]() mutable {
    // Long enough for the main thread to reach its own lock_identity call while the lock is still
    // held.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The descriptor was moved into this thread, so closing it here is what releases the lock.
    fd.reset();
  });
  const auto waited = identity_file::lock_identity(profile_.identity);
  // Joined before the assertion: a failing ASSERT returns from the test at once, and destroying a
  // thread that is still joinable ends the whole program.
  holder.join();
  ASSERT_TRUE(waited) << waited.error().message();
  EXPECT_FALSE(layout::try_lock_profile(
      I(identity_file::kLockFile), {std::chrono::milliseconds(0), std::chrono::milliseconds(1)}));
}

TEST_F(IdentityFile, AnInvalidFileIsRefusedAndKept) {
  fs::create_directories(profile_.identity);
  // Both required fields are present and well formed, so the extra one is the only reason to
  // refuse the text.
  const std::string text = R"({"certificate": [1], "private_key": [2], "extra": []})";
  put(I("identity.json"), text);
  auto loaded = identity_file::load_or_create(profile_);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind(), IoErrorKind::InvalidData);
  // Only the start is compared: the loader puts the path before the reader's message, and more
  // text may follow the field's name.
  EXPECT_TRUE(loaded.error().message().starts_with(I("identity.json").string() +
                                                   ": unknown field `extra`"))
      << loaded.error().message();
  EXPECT_EQ(contents(I("identity.json")), text);
  // In order: a number above 255, a repeated field, a missing private_key, and text after the
  // closing brace.
  for (const char* bad :
       {R"({"certificate": [256], "private_key": []})",
        R"({"certificate": [], "private_key": [], "certificate": []})", R"({"certificate": []})",
        R"({"certificate": [], "private_key": []} x)"}) {
    EXPECT_FALSE(identity_file::parse_identity(bad)) << bad;
  }
  // Free whitespace and an empty list pass. The reader checks the form of the text, not whether
  // the bytes make a usable certificate or key.
  EXPECT_TRUE(identity_file::parse_identity("{ \"certificate\" : [ 1 ] ,\n\"private_key\":[]}"));
}

TEST_F(IdentityFile, ImportKeepsTheOldIdentityAndExportReadsBack) {
  auto generated = identity_file::load_or_create(profile_);
  ASSERT_TRUE(generated);
  // The exact text of the generated identity, to be found again in the backup after the import.
  const std::string before = contents(I("identity.json"));
  auto exported = identity_file::encode_export(profile_, "secret");
  ASSERT_TRUE(exported) << exported.error();

  // A wrong password changes nothing.
  auto wrong = identity_file::import_certificate(profile_, *exported, "guess");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), kWrongPassword);
  // No backup has appeared either: the password is checked before anything in the folder is copied
  // or replaced.
  EXPECT_EQ(names_in(profile_.identity),
            (std::vector<std::string>{"identity.json", "identity.lock"}));

  // Another identity imported over the generated one.
  const auto other = test::TestCertificate::generate({});
  // Made with an empty password, which the import has to accept as a password like any other.
  const Bytes file = pkcs12_of(other.key(), other.certificate(), "");
  auto imported = identity_file::import_certificate(profile_, file, "");
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(imported->certificate, other.der());
  EXPECT_EQ(*identity_file::load_or_create(profile_), *imported);
  std::vector<std::string> names = names_in(profile_.identity);
  ASSERT_EQ(names.size(), 3U);
  // The backup is listed first because the digit after "identity." sorts before the "j" of
  // "identity.json".
  EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(identity\.[0-9]+\.json\.bak)"))) << names[0];
  EXPECT_EQ(contents(profile_.identity / names[0]), before);

  // A second import within the same second keeps both copies.
  ASSERT_TRUE(identity_file::import_certificate(profile_, *exported, "secret"));
  // identity.json, identity.lock and two backups: the second backup needs a name of its own
  // instead of replacing the first.
  EXPECT_EQ(names_in(profile_.identity).size(), 4U);
  // The file exported at the start brings back the generated identity, so certificate and key both
  // survive the round trip through PKCS #12.
  EXPECT_EQ(*identity_file::load_or_create(profile_), *generated);
}

TEST_F(IdentityFile, ImportRefusals) {
  const auto ec = test::TestCertificate::generate({});
  EVP_PKEY* x25519 = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
  ASSERT_NE(x25519, nullptr);
  // X25519 can agree on a secret but cannot sign, not even its own certificate, so the EC key
  // signs it.
  X509* x25519_certificate = certificate_for(x25519, ec.key());
  // What the connection's TLS client refuses at every login: a key below its security level, and
  // an authority's SHA-1 signature.
  EVP_PKEY* small_rsa = EVP_RSA_gen(1024);
  ASSERT_NE(small_rsa, nullptr);
  // Signed with SHA-256, so the 1024-bit key is the only reason for this refusal.
  X509* small_rsa_certificate = certificate_for(small_rsa, small_rsa);
  EVP_PKEY* rsa = EVP_RSA_gen(2048);
  ASSERT_NE(rsa, nullptr);
  // The key has the same 2048 bits as a generated identity, so here the SHA-1 signature alone
  // decides.
  X509* sha1_certificate = certificate_for(rsa, ec.key(), EVP_sha1(), "Old Authority");
  struct Case {
    Bytes file;
    std::string password;
    std::string error;
  };
  // One byte above kCertificateFileLimit. Zeros are no PKCS #12 file either, so the "too large"
  // message shows that the size is checked before any decoding.
  Bytes large(262'145, 0);
  // Each file has one thing wrong with it, and the expected sentence tells which check caught it.
  const std::vector<Case> cases = {
      {large, "", "The certificate file is too large."},
      {Bytes{1, 2, 3}, "",
       "Could not read the certificate file: it is not a PKCS #12 (.p12) file, or it is damaged."},
      {pkcs12_of(ec.key(), ec.certificate(), "pw"), "wrong", std::string(kWrongPassword)},
      {pkcs12_of(nullptr, ec.certificate(), "pw"), "pw",
       "The file contains no private key with a certificate."},
      {pkcs12_of(ec.key(), nullptr, "pw"), "pw", "The file's private key has no certificate."},
      {pkcs12_of(x25519, x25519_certificate, "pw"), "pw",
       "This key type is not supported for Mumble logins."},
      {pkcs12_of(small_rsa, small_rsa_certificate, "pw"), "pw",
       "This certificate's key or signature is too weak for Mumble logins."},
      {pkcs12_of(rsa, sha1_certificate, "pw"), "pw",
       "This certificate's key or signature is too weak for Mumble logins."},
  };
  for (const Case& c : cases) {
    // Works on the bytes alone, so the table runs before the profile has any identity.
    auto read = identity_file::read_certificate_file(c.file, c.password);
    ASSERT_FALSE(read) << c.error;
    EXPECT_EQ(read.error(), c.error);
  }
  // Refused before anything is replaced: the identity in use stays.
  auto before = identity_file::load_or_create(profile_);
  ASSERT_TRUE(before);
  EXPECT_FALSE(identity_file::import_certificate(
      profile_, pkcs12_of(small_rsa, small_rsa_certificate, "pw"), "pw"));
  EXPECT_EQ(*identity_file::load_or_create(profile_), *before);
  // Freed only now because the import just above still builds a file from small_rsa and its
  // certificate.
  EVP_PKEY_free(x25519);
  X509_free(x25519_certificate);
  EVP_PKEY_free(small_rsa);
  X509_free(small_rsa_certificate);
  EVP_PKEY_free(rsa);
  X509_free(sha1_certificate);
  // The largest file that is still decoded.
  Bytes limit(262'144, 0);
  // At exactly 262,144 bytes the size check passes, and the zeros then fail as a damaged file.
  EXPECT_EQ(identity_file::read_certificate_file(limit, "").error(),
            "Could not read the certificate file: it is not a PKCS #12 (.p12) file, or it is "
            "damaged.");
  // A certificate whose identity.json would pass the reader's 64 KiB is refused, and the identity
  // in use stays: it would import, then fail every login.
  {
    EVP_PKEY* big_key = EVP_RSA_gen(2048);
    ASSERT_NE(big_key, nullptr);
    X509* big = certificate_for(big_key, big_key);
    ASN1_OCTET_STRING* filler = ASN1_OCTET_STRING_new();
    // Each 0xff byte becomes "255," in the JSON, four characters, so 20,000 of them take about
    // 80,000 and pass the 65,536 limit. In the PKCS #12 file they stay about 20,000 bytes, well
    // below its own limit.
    const std::string bytes(20'000, '\xff');
    ASN1_OCTET_STRING_set(filler, reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
    // A subject key identifier is a plain octet string, so it can carry filler of any length.
    ASSERT_EQ(X509_add1_ext_i2d(big, NID_subject_key_identifier, filler, 0, X509V3_ADD_DEFAULT), 1);
    // The extension changed the signed content, so the signature from certificate_for no longer
    // fits and is made again.
    ASSERT_GT(X509_sign(big, big_key, EVP_sha256()), 0);
    const Bytes file = pkcs12_of(big_key, big, "pw");
    // Shows that the refusal below comes from the size of the resulting identity.json and not from
    // that of the imported file.
    ASSERT_LE(file.size(), identity_file::kCertificateFileLimit);
    auto refused = identity_file::import_certificate(profile_, file, "pw");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "The certificate file is too large.");
    EXPECT_EQ(*identity_file::load_or_create(profile_), *before);
    ASN1_OCTET_STRING_free(filler);
    X509_free(big);
    EVP_PKEY_free(big_key);
  }
  // An ECDSA identity imports, but is not exported.
  auto imported = identity_file::import_certificate(
      profile_, pkcs12_of(ec.key(), ec.certificate(), "pw"), "pw");
  ASSERT_TRUE(imported) << imported.error();
  // encode_export reads the identity in use, which the import above has just made the ECDSA one.
  EXPECT_EQ(identity_file::encode_export(profile_, "pw").error(),
            "This identity uses an ECDSA key, which stock Mumble cannot import. Identities "
            "created by current Marvek versions use RSA.");
  EXPECT_FALSE(identity_file::export_certificate(profile_, root_ / "out.p12", "pw"));
  // The refusal comes before the destination is created, so not even an empty file is left.
  EXPECT_FALSE(present(root_ / "out.p12"));
}

// The identity's own writer and reader, which keep the key out of JSON values, against the
// general record writer and reader of the same record.
TEST(ClientIdentity, ItsOwnTextsAreTheGeneralReadersAndWriters) {
  // The values sit where the number of digits or the leading digit changes (9 and 10, 99 and 100,
  // 199 and 200) and at the byte maximum. The empty list and the one of 300 bytes test the
  // separators and the length.
  const std::vector<Bytes> lists = {{}, {0}, {9, 10, 99, 100, 199, 200, 255}, Bytes(300, 7)};
  for (const Bytes& certificate : lists) {
    for (const Bytes& key : lists) {
      // Each list serves as certificate and as key, 16 pairs in all, so both fields meet every
      // form.
      const ClientIdentity identity{certificate, SecretBytes(ByteView(key))};
      EXPECT_EQ(*config::identity_json(identity), *json::to_text(identity, json::Style::Compact));
    }
  }
  const std::vector<std::string> texts = {
      R"({"certificate":[48,130],"private_key":[0,1,255]})",
      " \t\r\n{ \"private_key\" : [ 0 , 9 ,10\n] ,\n\"certificate\":[ ] } \n",
      R"({"certificate":[],"private_key":[]})",
      R"({"certificate":[01],"private_key":[]})",
      R"({"certificate":[00],"private_key":[]})",
      R"({"certificate":[256],"private_key":[]})",
      R"({"certificate":[2550],"private_key":[]})",
      R"({"certificate":[-1],"private_key":[]})",
      R"({"certificate":[-0],"private_key":[]})",
      R"({"certificate":[1.0],"private_key":[]})",
      R"({"certificate":[1e2],"private_key":[]})",
      R"({"certificate":[1E2],"private_key":[]})",
      R"({"certificate":[1,],"private_key":[]})",
      R"({"certificate":[1 2],"private_key":[]})",
      R"({"certificate":[1],"certificate":[2]})",
      R"({"certificate":[1],"private_key":[2],"certificate":[3]})",
      R"({"certificate":[1],"private_key":[2],})",
      R"({"certificate":[1]})",
      R"({"certificate":[1],"private_key":[2]} x)",
      R"({"certificate":[1],"private_key":[2]}})",
      R"({"certificat\u0065":[1],"private_key":[2]})",
      R"({"certificate":[1],"private_key":[2],"extra":[]})",
      R"({"certificate":"x","private_key":[2]})",
      R"([[1],[2]])",
      "\xEF\xBB\xBF{\"certificate\":[],\"private_key\":[]}",
      R"({"certificate":[1],"private_key":[2)",
      "",
  };
  for (const std::string& text : texts) {
    const auto own = identity_file::parse_identity(text);
    const auto general = json::from_text<ClientIdentity>(text);
    // No verdict is listed per text: the general reader decides, and the identity's own reader has
    // to agree. A new text can be added without stating its result.
    ASSERT_EQ(own.has_value(), general.has_value()) << text;
    if (own) {
      EXPECT_EQ(*own, *general) << text;
    } else {
      // The messages must match in full, so a user reads the same error whichever reader found it.
      EXPECT_EQ(own.error().message(), general.error().message()) << text;
    }
  }
}

TEST(ClientIdentity, TheKeyIsASecretWithTheSameJsonForm) {
  // The 255 would stand out in any output that printed the key.
  ClientIdentity identity{{48, 130}, SecretBytes(ByteView(Bytes{1, 255}))};
  EXPECT_EQ(*config::identity_json(identity), R"({"certificate":[48,130],"private_key":[1,255]})");
  // The debug form gives the length and none of the bytes, so an identity can be logged without
  // its key.
  EXPECT_EQ(identity.private_key.debug(), "SecretBytes(2 bytes, redacted)");
  EXPECT_EQ(identity.clone(), identity);
}

}  // namespace
