/*
 * Turns typed text into secret bytes, says whether they deserve a warning, and passes them to the
 * identity file writer, whose result becomes the notice the user sees.
 */
#include "certificates/export.hpp"

#include <fmt/format.h>

#include <span>

#include "session/config/identity_file.hpp"

namespace marvek::menus {

SecretBytes export_password(std::string_view typed) {
  return SecretBytes(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(typed.data()), typed.size()));
}

std::optional<std::string_view> export_password_warning(const SecretBytes& password) {
  if (password.empty()) return kEmptyPasswordWarning;
  return std::nullopt;
}

void finish_certificate_export(state::Desktop& desktop, const std::filesystem::path& path,
                               const SecretBytes& password, ui::Context<state::Desktop>& cx) {
  const auto bytes = password.view();
  // The writer takes text, so the secret's bytes are viewed in place instead of being put in a
  // plain string; the view holds only while `password` lives.
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  auto written = session::identity_file::export_certificate(desktop.profile, path, text);
  desktop.certificate_notice =
      written ? fmt::format(
                    "Exported to {}. Import it in Mumble via Configure → Certificate "
                    "Wizard.",
                    path.string())
              : fmt::format("Export failed: {}", written.error());
  cx.notify();
}

}  // namespace marvek::menus
