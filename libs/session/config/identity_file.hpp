#pragma once

// The client identity on disk: "identity.json" in the profile's identity folder, holding the TLS
// client certificate and its private key. It is made once (a self-signed RSA-2048 certificate),
// replaced only by an import of a PKCS #12 file (the previous file kept as
// "identity.<seconds>.json.bak"), and exported to PKCS #12 for other clients. Every access holds
// the lock on "identity.lock" beside it, so processes sharing the profile never interleave. The
// calls block (file I/O, key generation): callers run them off the UI thread.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/fd.hpp"
#include "base/io_error.hpp"
#include "base/result.hpp"
#include "session/config/server_records.hpp"
#include "session/profile/layout.hpp"

namespace marvek::session::identity_file {

using config::ClientIdentity;

inline constexpr std::size_t kIdentityFileLimit = 65'536;
inline constexpr std::size_t kCertificateFileLimit = 262'144;
inline constexpr std::string_view kIdentityFile = "identity.json";
inline constexpr std::string_view kLockFile = "identity.lock";
inline constexpr std::string_view kCommonName = "Marvek user";
inline constexpr std::string_view kAlternativeName = "client.marvek.invalid";
inline constexpr std::string_view kFriendlyName = "Marvek";
inline constexpr int kPkcs12Iterations = 10'000;

// Creates the folder (private), opens or creates its lock file (0600) and takes an exclusive
// flock on it, waiting as long as another handle holds it: an identity operation of another
// process is short, and giving up would fail a login or an import for nothing. The lock lasts as
// long as the descriptor.
Result<UniqueFd, IoError> lock_identity(const std::filesystem::path& identity_dir);

// The identity, made and saved first when there is none; an identity that could not be saved is
// never returned. A file that is not a valid identity is an error and stays as it is.
Result<ClientIdentity, IoError> load_or_create(const layout::Profile& profile);

// The strict reader of identity.json's text.
Result<ClientIdentity, IoError> parse_identity(std::string_view text);

// A new RSA-2048 key (exponent 65537) with a self-signed certificate for "Marvek user", valid
// from 1975 to 2046.
Result<ClientIdentity, IoError> generate_identity();

// The SHA-1 of the certificate's DER bytes as 40 lower-case hexadecimal digits.
std::string sha1_fingerprint(const ClientIdentity& identity);

// The identity of a PKCS #12 file, or the sentence for the user; touches no file.
Result<ClientIdentity, std::string> read_certificate_file(ByteView file, std::string_view password);

// Makes the file's identity the client identity, keeping the previous identity.json as a backup
// copy first; returns the new identity or the sentence for the user.
Result<ClientIdentity, std::string> import_certificate(const layout::Profile& profile,
                                                       ByteView file, std::string_view password);

// The identity as a PKCS #12 file protected by the password (only RSA identities: others cannot
// be read by stock Mumble clients).
Result<Bytes, std::string> encode_export(const layout::Profile& profile, std::string_view password);
Result<Bytes, std::string> encode_identity(const ClientIdentity& identity,
                                           std::string_view password);

// encode_export, written to `destination` whole or not at all.
Result<void, std::string> export_certificate(const layout::Profile& profile,
                                             const std::filesystem::path& destination,
                                             std::string_view password);

}  // namespace marvek::session::identity_file
