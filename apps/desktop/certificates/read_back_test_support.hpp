#pragma once

// Tests of the certificate export: the openssl tool reads an exported file back.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace marvek::menus::testing {

// Whether `openssl pkcs12` opens the file with this password and writes out its contents.
inline bool openssl_reads(const std::filesystem::path& file, const std::string& password) {
  const std::filesystem::path out = file.parent_path() / "read-back.pem";
  const std::string command = "openssl pkcs12 -in '" + file.string() +
                              "' -passin 'pass:" + password + "' -nodes -out '" + out.string() +
                              "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) return false;
  std::error_code ec;
  return std::filesystem::file_size(out, ec) > 0;
}

}  // namespace marvek::menus::testing
