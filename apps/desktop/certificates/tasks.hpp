#pragma once

// The certificate export and import through the platform's file pickers: the export asks for a
// new path (suggesting marvek-certificate.p12 in the home folder) and writes the file there; the
// import takes the first file chosen, asks for its password, and on confirmation makes the file's
// identity the client identity. Both tasks are detached and end after at most one update; a
// cancelled or failed picker changes nothing.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/secret.hpp"
#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::menus {

namespace state = desktop::state;

inline constexpr std::string_view kImportPickerPrompt = "Import certificate";
inline constexpr std::string_view kImportPasswordTitle = "Certificate password";
inline constexpr std::string_view kImportPasswordDetail =
    "The password chosen when the certificate was exported (often empty). Your current "
    "certificate is kept as a backup.";
inline constexpr std::uintmax_t kMaxCertificateFileBytes = 262'144;

using Environment = std::function<std::optional<std::string>(const char*)>;
Environment process_environment();

// HOME when it names a folder, else TMPDIR when it does, else /tmp.
std::filesystem::path export_directory(const Environment& env = process_environment());

// The confirmed export prompt: asks for the target path and exports there with the password.
void start_certificate_export(state::Desktop& desktop, SecretBytes password,
                              ui::Context<state::Desktop>& cx,
                              const Environment& env = process_environment());
ui::Task<void> certificate_export_task(ui::WeakEntity<state::Desktop> desktop, ui::AsyncApp app,
                                       ui::PathReceiver answer, SecretBytes password);

// The identity section's import button: asks for one file, then for its password.
void pick_certificate_file(state::Desktop& desktop, ui::Context<state::Desktop>& cx);
ui::Task<void> certificate_import_task(ui::WeakEntity<state::Desktop> desktop, ui::AsyncApp app,
                                       ui::PathsReceiver answer);
// Opens the masked password prompt for the chosen file (the prompt's view lives elsewhere:
// the Desktop's `ask_certificate_password` call); notifies.
void ask_certificate_password(state::Desktop& desktop, std::filesystem::path file,
                              ui::Context<state::Desktop>& cx);

// The confirmed import prompt: reads the file (at most 256 KiB), imports it with the password and
// sets the certificate notice to the outcome; the current identity stays on any failure.
void import_certificate_file(state::Desktop& desktop, const std::filesystem::path& file,
                             const SecretBytes& password, ui::Context<state::Desktop>& cx);

}  // namespace marvek::menus
