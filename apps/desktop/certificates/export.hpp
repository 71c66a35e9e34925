// Exporting the client certificate and its key as a password-protected PKCS #12 file, with the
// outcome shown in the settings window's certificate section.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/secret.hpp"
#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::menus {

namespace state = desktop::state;

inline constexpr std::string_view kCertificateFileName = "marvek-certificate.p12";
inline constexpr std::string_view kEmptyPasswordWarning =
    "Without a password anyone who gets the file can use your certificate.";

// The export prompt's password, kept in wiping storage from the prompt to the file.
SecretBytes export_password(std::string_view typed);
// The prompt's warning for the typed password: an empty one is allowed (a valid file) but
// warned about.
std::optional<std::string_view> export_password_warning(const SecretBytes& password);

// Writes the file and sets the certificate notice; notifies.
void finish_certificate_export(state::Desktop& desktop, const std::filesystem::path& path,
                               const SecretBytes& password, ui::Context<state::Desktop>& cx);

}  // namespace marvek::menus
