/*
 * Finds the display name of a single permission bit by searching a constant table.
 */
#include "core/acl.hpp"

#include <array>
#include <utility>

namespace marvek::core::admin {

namespace {

// The size must match the entries: with too few, the rest would be zero masks with empty names,
// and a mask of 0 would match.
constexpr std::array<std::pair<std::uint32_t, std::string_view>, 17> kNames = {{
    {permission::kWriteAcl, "Write ACL"},
    {permission::kTraverse, "Traverse"},
    {permission::kEnter, "Enter"},
    {permission::kSpeak, "Speak"},
    {permission::kMuteDeafen, "Mute/deafen"},
    {permission::kMove, "Move"},
    {permission::kMakeChannel, "Make channel"},
    {permission::kLinkChannel, "Link channel"},
    {permission::kWhisper, "Whisper"},
    {permission::kTextMessage, "Text message"},
    {permission::kMakeTemporary, "Make temporary"},
    {permission::kListen, "Listen"},
    {permission::kKick, "Kick"},
    {permission::kBan, "Ban"},
    {permission::kRegisterUser, "Register user"},
    {permission::kRegisterSelf, "Register self"},
    {permission::kResetUserContent, "Reset user content"},
}};

}  // namespace

std::optional<std::string_view> permission_name(std::uint32_t bit) noexcept {
  for (const auto& [mask, name] : kNames) {
    // Compares the whole mask, so a combination such as 0xC finds nothing.
    if (mask == bit) return name;
  }
  return std::nullopt;
}

}  // namespace marvek::core::admin
