#include "session/config/identity_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>

#include "base/clock.hpp"
#include "base/files.hpp"
#include "base/random.hpp"
#include "base/secret.hpp"

namespace marvek::session::identity_file {

namespace fs = std::filesystem;

namespace {

template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* p) const noexcept {
    Free(p);
  }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using Pkcs12Ptr = std::unique_ptr<PKCS12, Deleter<PKCS12_free>>;
using NamePtr = std::unique_ptr<X509_NAME, Deleter<X509_NAME_free>>;
using Pkcs8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Deleter<PKCS8_PRIV_KEY_INFO_free>>;
using CtxPtr = std::unique_ptr<SSL_CTX, Deleter<SSL_CTX_free>>;
void free_chain(STACK_OF(X509) * chain) { sk_X509_pop_free(chain, X509_free); }
using StackPtr = std::unique_ptr<STACK_OF(X509), Deleter<free_chain>>;

constexpr std::string_view kWrongPassword = "Wrong password for this certificate file.";
constexpr std::string_view kUnsupportedKey = "This key type is not supported for Mumble logins.";
constexpr std::string_view kWeakCertificate =
    "This certificate's key or signature is too weak for Mumble logins.";
constexpr std::string_view kNotRsa =
    "This identity uses an ECDSA key, which stock Mumble cannot import. Identities created by "
    "current Marvek versions use RSA.";
// DER of the object identifier rsaEncryption (1.2.840.113549.1.1.1).
constexpr std::array<std::uint8_t, 11> kRsaOid = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                                  0xF7, 0x0D, 0x01, 0x01, 0x01};

// OpenSSL's queued errors as one text, the queue emptied.
std::string openssl_errors() {
  std::string text;
  while (const unsigned long code = ERR_get_error()) {
    std::array<char, 256> buffer{};
    ERR_error_string_n(code, buffer.data(), buffer.size());
    if (!text.empty()) text.append("; ");
    text.append(buffer.data());
  }
  return text.empty() ? std::string("unknown error") : text;
}

IoError crypto_error(std::string_view step) {
  return IoError(IoErrorKind::Other, fmt::format("{}: {}", step, openssl_errors()));
}

// Files of older clients use RC2 and 3DES with SHA-1, which only the legacy provider has. Loading
// one provider stops the default one from loading by itself, so both are loaded, once.
// They stay loaded for the life of the process; the handles are kept so that nothing is lost.
void load_providers() {
  static OSSL_PROVIDER* const providers[] = {OSSL_PROVIDER_load(nullptr, "default"),
                                             OSSL_PROVIDER_load(nullptr, "legacy")};
  (void)providers;
  ERR_clear_error();
}

Bytes certificate_der(X509* certificate) {
  unsigned char* data = nullptr;
  const int n = i2d_X509(certificate, &data);
  if (n <= 0) return {};
  Bytes out(data, data + n);
  OPENSSL_free(data);
  return out;
}

// The key's PKCS #8 DER; OpenSSL's working copy is wiped.
SecretBytes key_pkcs8(EVP_PKEY* key) {
  Pkcs8Ptr info(EVP_PKEY2PKCS8(key));
  if (!info) return {};
  unsigned char* data = nullptr;
  const int n = i2d_PKCS8_PRIV_KEY_INFO(info.get(), &data);
  if (n <= 0) return {};
  SecretBytes out(ByteView(data, static_cast<std::size_t>(n)));
  OPENSSL_clear_free(data, static_cast<std::size_t>(n));
  return out;
}

PkeyPtr decode_key(ByteView der) {
  const unsigned char* p = der.data();
  Pkcs8Ptr info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())));
  if (!info) return nullptr;
  return PkeyPtr(EVP_PKCS82PKEY(info.get()));
}

X509Ptr decode_certificate(ByteView der) {
  const unsigned char* p = der.data();
  return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

// Whether the TLS client of the server connection can sign with this key for client
// authentication.
bool usable_for_login(EVP_PKEY* key) {
  const int id = EVP_PKEY_get_base_id(key);
  if (id != EVP_PKEY_RSA && id != EVP_PKEY_EC && id != EVP_PKEY_ED25519 && id != EVP_PKEY_ED448) {
    return false;
  }
  CtxPtr ctx(SSL_CTX_new(TLS_client_method()));
  const bool usable = ctx && SSL_CTX_use_PrivateKey(ctx.get(), key) == 1;
  ERR_clear_error();
  return usable;
}

// The steps the server connection takes with an identity, so that an import it would refuse at
// every login (a key below the security level, a weak signature) is refused before anything is
// replaced.
std::optional<std::string_view> login_refusal(EVP_PKEY* key, X509* certificate) {
  if (!usable_for_login(key)) return kUnsupportedKey;
  CtxPtr ctx(SSL_CTX_new(TLS_client_method()));
  const bool usable = ctx && SSL_CTX_use_certificate(ctx.get(), certificate) == 1 &&
                      SSL_CTX_use_PrivateKey(ctx.get(), key) == 1 &&
                      SSL_CTX_check_private_key(ctx.get()) == 1;
  ERR_clear_error();
  if (!usable) return kWeakCertificate;
  return std::nullopt;
}

bool is_rsa_pkcs8(ByteView der) {
  for (std::size_t offset = 0; offset <= 31 && offset + kRsaOid.size() <= der.size(); ++offset) {
    if (std::equal(kRsaOid.begin(), kRsaOid.end(), der.begin() + static_cast<long>(offset))) {
      return true;
    }
  }
  return false;
}

Result<std::string, IoError> identity_text(const ClientIdentity& identity) {
  auto text = config::identity_json(identity);
  if (!text) return fail(IoError(IoErrorKind::InvalidData, text.error().message()));
  return std::move(*text);
}

// A text that holds the private key, wiped over its whole capacity when it goes.
struct WipedText {
  explicit WipedText(std::string value) : text(std::move(value)) {}
  // Copied straight in, so that no temporary holds the text unwiped.
  explicit WipedText(std::string_view value) : text(value) {}
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;
  ~WipedText() { secure_wipe(text.data(), text.capacity()); }
  std::string text;
};

// Read bytes of identity.json, wiped over their whole capacity when they go.
struct WipedBytes {
  explicit WipedBytes(Bytes value) : bytes(std::move(value)) {}
  WipedBytes(const WipedBytes&) = delete;
  WipedBytes& operator=(const WipedBytes&) = delete;
  ~WipedBytes() { secure_wipe(bytes.data(), bytes.capacity()); }
  Bytes bytes;
};

// Writes the identity's text and wipes it, whatever the outcome.
Result<void, IoError> save_identity(const fs::path& path, const ClientIdentity& identity) {
  const WipedText text{MARVEK_TRY(identity_text(identity))};
  return files::write_atomic(path, as_bytes(text.text));
}

// Reads identity.json in the forms this program writes and the general reader accepts (the two
// keys once each, in either order, byte values as plain integers, white space between tokens)
// without building a JSON value, so that the key goes straight into its secret. Anything else
// gives nothing, and the general reader decides, with its exact refusals.
class IdentityScanner {
 public:
  explicit IdentityScanner(std::string_view text) : text_(text) {}

  std::optional<ClientIdentity> scan() {
    std::optional<std::size_t> certificate_at;
    std::optional<std::size_t> key_at;
    std::size_t certificate_count = 0;
    std::size_t key_count = 0;
    skip_space();
    if (!eat('{')) return std::nullopt;
    for (int member = 0; member < 2; ++member) {
      skip_space();
      if (member == 1) {
        if (!eat(',')) return std::nullopt;
        skip_space();
      }
      std::optional<std::size_t>* at = nullptr;
      std::size_t* count = nullptr;
      if (eat_text(R"("certificate")")) {
        at = &certificate_at;
        count = &certificate_count;
      } else if (eat_text(R"("private_key")")) {
        at = &key_at;
        count = &key_count;
      } else {
        return std::nullopt;
      }
      if (*at) return std::nullopt;  // a repeated key
      skip_space();
      if (!eat(':')) return std::nullopt;
      skip_space();
      if (!eat('[')) return std::nullopt;
      *at = pos_;
      const auto counted = byte_list(nullptr);
      if (!counted) return std::nullopt;
      *count = *counted;
    }
    skip_space();
    if (!eat('}')) return std::nullopt;
    skip_space();
    if (pos_ != text_.size()) return std::nullopt;

    ClientIdentity identity{Bytes(certificate_count), SecretBytes(key_count)};
    pos_ = *certificate_at;
    (void)byte_list(identity.certificate.data());
    pos_ = *key_at;
    (void)byte_list(identity.private_key.mutable_view().data());
    return identity;
  }

 private:
  void skip_space() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }
  bool eat(char c) {
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  bool eat_text(std::string_view word) {
    if (!text_.substr(pos_).starts_with(word)) return false;
    pos_ += word.size();
    return true;
  }
  bool digit_at(std::size_t at) const {
    return at < text_.size() && text_[at] >= '0' && text_[at] <= '9';
  }

  // The values of a list whose opening bracket was read, up to its closing bracket; each value
  // goes to `out` when there is one. Nothing for any value that is not an integer of 0 to 255
  // written without a fraction, an exponent or a leading zero.
  std::optional<std::size_t> byte_list(std::uint8_t* out) {
    skip_space();
    if (eat(']')) return 0;
    std::size_t count = 0;
    for (;;) {
      if (!digit_at(pos_)) return std::nullopt;
      unsigned value = 0;
      std::size_t digits = 0;
      while (digit_at(pos_) && digits < 4) {
        value = value * 10 + static_cast<unsigned>(text_[pos_] - '0');
        ++pos_;
        ++digits;
      }
      if (value > 255 || (digits > 1 && text_[pos_ - digits] == '0')) return std::nullopt;
      if (pos_ < text_.size() && (text_[pos_] == '.' || text_[pos_] == 'e' || text_[pos_] == 'E')) {
        return std::nullopt;
      }
      if (out != nullptr) out[count] = static_cast<std::uint8_t>(value);
      ++count;
      skip_space();
      if (eat(']')) return count;
      if (!eat(',')) return std::nullopt;
      skip_space();
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

bool metadata_readable(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// A backup name that no earlier copy holds: two imports within one second must not lose one.
std::optional<fs::path> free_backup_name(const fs::path& folder, std::int64_t seconds) {
  for (int n = 0; n < 1000; ++n) {
    const std::string name = n == 0 ? fmt::format("identity.{}.json.bak", seconds)
                                    : fmt::format("identity.{}-{}.json.bak", seconds, n);
    struct stat st {};
    if (::lstat((folder / name).c_str(), &st) != 0) return folder / name;
  }
  return std::nullopt;
}

Result<void, IoError> back_up(const fs::path& folder) {
  const fs::path current = folder / kIdentityFile;
  if (!metadata_readable(current)) return {};
  const std::int64_t seconds = clock::unix_seconds(clock::wall_now());
  const auto target = free_backup_name(folder, seconds);
  if (!target) return fail(IoError(IoErrorKind::AlreadyExists, "too many identity backups"));
  // Whatever is there is kept, also a file that is not a valid identity.
  auto bytes = files::read_limited(current, 16 * kIdentityFileLimit);
  if (!bytes) return fail(std::move(bytes).error());
  const WipedBytes read{std::move(*bytes)};
  return files::write_new(*target, read.bytes);
}

}  // namespace

Result<UniqueFd, IoError> lock_identity(const fs::path& identity_dir) {
  MARVEK_TRY_VOID(files::ensure_private_dir(identity_dir));
  const fs::path lock_file = identity_dir / kLockFile;
  MARVEK_TRY_VOID(files::check_name(lock_file));
  UniqueFd fd(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) return fail(IoError::last_os_error());
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return fail(IoError::last_os_error());
  }
  return fd;
}

Result<ClientIdentity, IoError> parse_identity(std::string_view text) {
  if (auto scanned = IdentityScanner(text).scan()) return std::move(*scanned);
  auto read = json::from_text<ClientIdentity>(text);
  if (!read) return fail(IoError(IoErrorKind::InvalidData, read.error().message()));
  return std::move(*read);
}

Result<ClientIdentity, IoError> load_or_create(const layout::Profile& profile) {
  const UniqueFd lock = MARVEK_TRY(lock_identity(profile.identity));
  const fs::path path = profile.identity / kIdentityFile;
  if (!metadata_readable(path)) {
    ClientIdentity identity = MARVEK_TRY(generate_identity());
    MARVEK_TRY_VOID(save_identity(path, identity));
    return identity;
  }
  auto bytes = files::read_limited(path, kIdentityFileLimit);
  if (!bytes) return fail(std::move(bytes).error());
  const WipedBytes read{std::move(*bytes)};
  auto parsed = parse_identity(as_text(read.bytes));
  // Shown to the user as it stands: it names the file, which is kept for them to mend.
  if (!parsed) {
    return fail(IoError(parsed.error().kind(),
                        fmt::format("{}: {}", path.string(), parsed.error().message())));
  }
  return parsed;
}

Result<ClientIdentity, IoError> generate_identity() {
  ERR_clear_error();
  PkeyPtr key(EVP_RSA_gen(2048));
  if (!key) return fail(crypto_error("RSA key generation"));

  X509Ptr certificate(X509_new());
  NamePtr name(X509_NAME_new());
  if (!certificate || !name) return fail(crypto_error("certificate"));
  std::array<unsigned char, 16> serial{};
  MARVEK_TRY_VOID(fill_random(serial));
  serial[0] &= 0x7F;  // a positive number
  serial[0] |= 0x01;  // of the full length
  BIGNUM* number = BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr);
  const bool serial_set =
      number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get()));
  BN_free(number);

  X509V3_CTX context{};
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, certificate.get(), certificate.get(), nullptr, nullptr, 0);
  const std::string alternative = fmt::format("DNS:{}", kAlternativeName);
  X509_EXTENSION* san =
      X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, alternative.c_str());
  const bool built =
      serial_set && X509_set_version(certificate.get(), X509_VERSION_3) == 1 &&
      X509_NAME_add_entry_by_NID(name.get(), NID_commonName, MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(kCommonName.data()),
                                 static_cast<int>(kCommonName.size()), -1, 0) == 1 &&
      X509_set_subject_name(certificate.get(), name.get()) == 1 &&
      X509_set_issuer_name(certificate.get(), name.get()) == 1 &&
      ASN1_TIME_set_string_X509(X509_getm_notBefore(certificate.get()), "19750101000000Z") == 1 &&
      ASN1_TIME_set_string_X509(X509_getm_notAfter(certificate.get()), "20460101000000Z") == 1 &&
      X509_set_pubkey(certificate.get(), key.get()) == 1 && san != nullptr &&
      X509_add_ext(certificate.get(), san, -1) == 1 &&
      X509_sign(certificate.get(), key.get(), EVP_sha256()) > 0;
  X509_EXTENSION_free(san);
  if (!built) return fail(crypto_error("certificate"));

  ClientIdentity identity{certificate_der(certificate.get()), key_pkcs8(key.get())};
  if (identity.certificate.empty() || identity.private_key.empty()) {
    return fail(crypto_error("certificate encoding"));
  }
  return identity;
}

std::string sha1_fingerprint(const ClientIdentity& identity) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  EVP_Digest(identity.certificate.data(), identity.certificate.size(), digest.data(), &size,
             EVP_sha1(), nullptr);
  constexpr std::string_view kHex = "0123456789abcdef";
  std::string out;
  out.reserve(2 * size);
  for (unsigned int i = 0; i < size; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0F]);
  }
  return out;
}

constexpr std::string_view kNotPkcs12 = "it is not a PKCS #12 (.p12) file, or it is damaged.";

Result<ClientIdentity, std::string> read_certificate_file(ByteView file,
                                                          std::string_view password) {
  if (file.size() > kCertificateFileLimit) {
    return fail(std::string("The certificate file is too large."));
  }
  load_providers();
  ERR_clear_error();
  const unsigned char* p = file.data();
  Pkcs12Ptr p12(d2i_PKCS12(nullptr, &p, static_cast<long>(file.size())));
  if (!p12) {
    // The decoder's own words here are a list of ASN.1 error codes; what they mean is this.
    ERR_clear_error();
    return fail(fmt::format("Could not read the certificate file: {}", kNotPkcs12));
  }

  // The C interface ends the password at its first NUL, so such a password cannot be right.
  const WipedText held{password};
  const std::string& pass = held.text;
  if (pass.find('\0') != std::string::npos) return fail(std::string(kWrongPassword));
  // An empty password may have been taken as "no password" by the writer; OpenSSL tries both.
  const bool has_mac = PKCS12_mac_present(p12.get()) == 1;
  if (has_mac && PKCS12_verify_mac(p12.get(), pass.c_str(), static_cast<int>(pass.size())) != 1 &&
      !(pass.empty() && PKCS12_verify_mac(p12.get(), nullptr, 0) == 1)) {
    ERR_clear_error();
    return fail(std::string(kWrongPassword));
  }

  EVP_PKEY* raw_key = nullptr;
  X509* raw_certificate = nullptr;
  STACK_OF(X509)* raw_chain = nullptr;
  const int parsed = PKCS12_parse(p12.get(), pass.c_str(), &raw_key, &raw_certificate, &raw_chain);
  PkeyPtr key(raw_key);
  X509Ptr certificate(raw_certificate);
  StackPtr chain(raw_chain);
  if (parsed != 1) {
    // Without a MAC, a failed decryption is the only sign of a wrong password.
    if (!has_mac) {
      ERR_clear_error();
      return fail(std::string(kWrongPassword));
    }
    return fail(fmt::format("Could not read the certificate file: {}", openssl_errors()));
  }
  if (!key) return fail(std::string("The file contains no private key with a certificate."));
  if (!certificate) return fail(std::string("The file's private key has no certificate."));
  if (const auto refusal = login_refusal(key.get(), certificate.get())) {
    return fail(std::string(*refusal));
  }
  ClientIdentity identity{certificate_der(certificate.get()), key_pkcs8(key.get())};
  if (identity.certificate.empty() || identity.private_key.empty()) {
    return fail(fmt::format("Could not read the certificate file: {}", openssl_errors()));
  }
  return identity;
}

Result<ClientIdentity, std::string> import_certificate(const layout::Profile& profile,
                                                       ByteView file, std::string_view password) {
  ClientIdentity identity = MARVEK_TRY(read_certificate_file(file, password));
  // Made once: a certificate and key whose identity.json would exceed what its reader takes
  // would import and then fail every later login, so they are refused like a file too large.
  auto made = identity_text(identity);
  if (!made) return fail(made.error().message());
  const WipedText text{std::move(*made)};
  if (text.text.size() > kIdentityFileLimit) {
    return fail(std::string("The certificate file is too large."));
  }
  auto lock = lock_identity(profile.identity);
  if (!lock) return fail(lock.error().message());
  if (auto copied = back_up(profile.identity); !copied) return fail(copied.error().message());
  if (auto saved = files::write_atomic(profile.identity / kIdentityFile, as_bytes(text.text));
      !saved) {
    return fail(saved.error().message());
  }
  return identity;
}

Result<Bytes, std::string> encode_identity(const ClientIdentity& identity,
                                           std::string_view password) {
  if (!is_rsa_pkcs8(identity.private_key.view())) return fail(std::string(kNotRsa));
  load_providers();
  ERR_clear_error();
  PkeyPtr key = decode_key(identity.private_key.view());
  X509Ptr certificate = decode_certificate(identity.certificate);
  if (!key || !certificate) return fail(openssl_errors());
  const WipedText held{password};
  const std::string& pass = held.text;
  if (pass.find('\0') != std::string::npos) {
    return fail(std::string("The password cannot contain a NUL character."));
  }
  // AES-256 for both bags and a SHA-256 MAC: what current clients read; the local key id is the
  // certificate's SHA-1 digest.
  Pkcs12Ptr p12(PKCS12_create_ex(pass.c_str(), kFriendlyName.data(), key.get(), certificate.get(),
                                 nullptr, NID_aes_256_cbc, NID_aes_256_cbc, kPkcs12Iterations, -1,
                                 0, nullptr, nullptr));
  if (!p12) return fail(openssl_errors());
  if (PKCS12_set_mac(p12.get(), pass.c_str(), static_cast<int>(pass.size()), nullptr, 0,
                     kPkcs12Iterations, EVP_sha256()) != 1) {
    return fail(openssl_errors());
  }
  unsigned char* data = nullptr;
  const int n = i2d_PKCS12(p12.get(), &data);
  if (n <= 0) return fail(openssl_errors());
  Bytes out(data, data + n);
  OPENSSL_free(data);
  return out;
}

Result<Bytes, std::string> encode_export(const layout::Profile& profile,
                                         std::string_view password) {
  auto identity = load_or_create(profile);
  if (!identity) return fail(identity.error().message());
  return encode_identity(*identity, password);
}

Result<void, std::string> export_certificate(const layout::Profile& profile,
                                             const fs::path& destination,
                                             std::string_view password) {
  const Bytes bytes = MARVEK_TRY(encode_export(profile, password));
  if (auto written = files::write_atomic(destination, bytes); !written) {
    return fail(written.error().message());
  }
  return {};
}

}  // namespace marvek::session::identity_file
