/*
 * Loads the policy store from the profile's directory on each call, looks up or records one server
 * in it, and turns a failure into text for the desktop. No store is kept between calls, so a
 * lookup sees what the directory holds at that moment.
 */
#include "client/native/server/security.hpp"

namespace marvek::client::native {

namespace policy = session::policy;

Result<policy::Requirement, std::string> read_security_record(
    const session::layout::Profile& profile, std::string_view host, std::uint16_t port) {
  auto store = policy::load(profile.policy_dir);
  if (!store) {
    return fail("Marvek's server security records could not be read: " + store.error().message());
  }
  return policy::lookup(*store, host, port);
}

std::optional<std::string> record_security(const session::layout::Profile& profile,
                                           std::string_view host, std::uint16_t port, bool spoke,
                                           std::span<const std::string> capabilities) {
  // A failed load and a failed save give the same opening words, followed by the message of the
  // step that failed.
  auto store = policy::load(profile.policy_dir);
  if (store) {
    auto recorded = policy::record(*store, host, port, spoke, capabilities);
    if (recorded) return std::nullopt;
    return "Could not save this server's security record: " + recorded.error().message();
  }
  return "Could not save this server's security record: " + store.error().message();
}

}  // namespace marvek::client::native
