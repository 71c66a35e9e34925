/*
 * Builds the OpenSSL client context for one connection attempt and binds the expected server name
 * to a session. parse_server_name turns a host into the ServerName that set_server_name puts on
 * the session, which has to happen before the handshake. During the handshake OpenSSL calls back
 * into the Verifier owned by the ClientConfig, and afterwards selected_extension_protocol reads
 * the ALPN result. Failures in OpenSSL calls travel through its per-thread error queue, which
 * tls_error_text turns into text and empties.
 */
#include "session/tls/config.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <cstring>

namespace marvek::session::tls {

namespace {

constexpr const char* kTls13Suites =
    "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256";
constexpr const char* kTls12Suites =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-CHACHA20-POLY1305";
constexpr const char* kGroups = "X25519:P-256:P-384";
// ALPN wire format: each name follows its length byte, 8 for "marvek/1" and 6 for "mumble", in
// order of preference. A changed name needs a new length byte and the matching constant in the
// header.
constexpr unsigned char kAlpn[] = {8,   'm', 'a', 'r', 'v', 'e', 'k', '/',
                                   '1', 6,   'm', 'u', 'm', 'b', 'l', 'e'};

// Replaces OpenSSL's own chain verification entirely, so the handshake accepts exactly what verify
// accepts.
int verify_callback(X509_STORE_CTX* context, void* arg) {
  return static_cast<const Verifier*>(arg)->verify(context);
}

bool dns_label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

bool valid_dns_name(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return false;
  std::size_t label = 0;
  // Runs one step past the end so that the last label is closed like one before a dot. In "a..b"
  // the second dot finds label at 0 and the name is refused.
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '.') {
      if (label == 0 || label > 63) return false;
      // label is at least 1 here, so both indexes stay inside the name: for "ab.c" at i = 2 they
      // are 0 and 1.
      if (name[i - label] == '-' || name[i - 1] == '-') return false;
      label = 0;
      continue;
    }
    if (!dns_label_char(name[i])) return false;
    ++label;
  }
  return true;
}

ConnectionError tls_error() { return ConnectionError::tls(tls_error_text()); }

}  // namespace

std::string tls_error_text() {
  const unsigned long code = ERR_get_error();
  // Drops the remaining entries too, so a later failure cannot report them as its own.
  ERR_clear_error();
  if (code == 0) return "unknown TLS error";
  std::array<char, 256> text{};
  ERR_error_string_n(code, text.data(), text.size());
  return text.data();
}

std::optional<ServerName> parse_server_name(std::string_view host) {
  boost::system::error_code ec;
  // Tried before the DNS check, because a dotted IPv4 literal would also pass as a DNS name.
  const auto address = boost::asio::ip::make_address(std::string(host), ec);
  if (!ec) return ServerName{std::string(host), address};
  if (!valid_dns_name(host)) return std::nullopt;
  // A trailing dot only tells the resolver the name is absolute: certificates never carry it,
  // and SNI must not.
  if (host.back() == '.') host.remove_suffix(1);
  return ServerName{std::string(host), std::nullopt};
}

Result<std::unique_ptr<ClientConfig>, ConnectionError> client_config(
    const std::optional<std::string>& pin, const config::ClientIdentity& identity,
    const std::shared_ptr<const TrustAnchors>& anchors) {
  ERR_clear_error();
  auto config = std::make_unique<ClientConfig>(
      ClientConfig{boost::asio::ssl::context(boost::asio::ssl::context::tls_client),
                   std::make_shared<Verifier>(Verifier{pin, std::make_shared<ObservedSlot>()})});
  SSL_CTX* ctx = config->context.native_handle();

  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1 ||
      SSL_CTX_set_ciphersuites(ctx, kTls13Suites) != 1 ||
      SSL_CTX_set_cipher_list(ctx, kTls12Suites) != 1 ||
      SSL_CTX_set1_groups_list(ctx, kGroups) != 1) {
    return fail(tls_error());
  }
  // Every attempt is a full handshake, so the verifier sees the certificate every time.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION |
                               SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION);
  // SSL_CTX_set_alpn_protos returns 0 on success.
  if (SSL_CTX_set_alpn_protos(ctx, kAlpn, sizeof kAlpn) != 0) return fail(tls_error());

  SSL_CTX_set_cert_store(ctx, anchors->share_store());
  // With SSL_VERIFY_PEER a rejection by the callback aborts the handshake.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // The context keeps only a raw pointer, so the Verifier must outlive every handshake made with
  // it.
  SSL_CTX_set_cert_verify_callback(ctx, verify_callback, config->verifier.get());

  const unsigned char* p = identity.certificate.data();
  // d2i_X509 advances the pointer it is given, hence the separate p.
  X509* certificate = d2i_X509(nullptr, &p, static_cast<long>(identity.certificate.size()));
  if (certificate == nullptr) return fail(tls_error());
  const int used = SSL_CTX_use_certificate(ctx, certificate);
  // The context holds its own reference, so this one is released whether or not the call
  // succeeded.
  X509_free(certificate);
  if (used != 1) return fail(tls_error());

  const ByteView key_der = identity.private_key.view();
  const unsigned char* k = key_der.data();
  PKCS8_PRIV_KEY_INFO* info =
      d2i_PKCS8_PRIV_KEY_INFO(nullptr, &k, static_cast<long>(key_der.size()));
  EVP_PKEY* key = info ? EVP_PKCS82PKEY(info) : nullptr;
  // Accepts null, so a failed parse needs no branch of its own and surfaces as a null key below.
  PKCS8_PRIV_KEY_INFO_free(info);
  if (key == nullptr) return fail(tls_error());
  const int key_used = SSL_CTX_use_PrivateKey(ctx, key);
  EVP_PKEY_free(key);
  // The check compares the key with the certificate loaded above, so the certificate must come
  // first.
  if (key_used != 1 || SSL_CTX_check_private_key(ctx) != 1) return fail(tls_error());
  return config;
}

Result<void, ConnectionError> set_server_name(ssl_st* ssl, const ServerName& name) {
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  int ok = 0;
  if (name.address) {
    ok = X509_VERIFY_PARAM_set1_ip_asc(param, name.address->to_string().c_str());
  } else {
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // SNI is set only once the verification name was accepted; the address branch skips it because
    // SNI carries DNS names only.
    ok = X509_VERIFY_PARAM_set1_host(param, name.text.c_str(), name.text.size()) == 1 &&
         SSL_set_tlsext_host_name(ssl, name.text.c_str()) == 1;
  }
  if (ok != 1) return fail(tls_error());
  return {};
}

bool selected_extension_protocol(ssl_st* ssl) {
  const unsigned char* data = nullptr;
  unsigned int length = 0;
  SSL_get0_alpn_selected(ssl, &data, &length);
  // Without a selected protocol length is 0 and data null; comparing the length first keeps memcmp
  // from reading it.
  return length == kExtensionAlpn.size() &&
         std::memcmp(data, kExtensionAlpn.data(), kExtensionAlpn.size()) == 0;
}

}  // namespace marvek::session::tls
