#pragma once

// The extensions groups use: RequiredCapabilities, ExternalSenders and external_pub in the group
// context or GroupInfo, last_resort in key packages. Other types pass through unchanged; the
// application gives them meaning.

#include <cstdint>
#include <optional>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "mls/group/error.hpp"
#include "mls/tree/leaf_node.hpp"

namespace marvek::mls {

inline constexpr std::uint16_t kExtensionApplicationId = 0x0001;
inline constexpr std::uint16_t kExtensionRatchetTree = 0x0002;
inline constexpr std::uint16_t kExtensionRequiredCapabilities = 0x0003;
inline constexpr std::uint16_t kExtensionExternalPub = 0x0004;
inline constexpr std::uint16_t kExtensionExternalSenders = 0x0005;
inline constexpr std::uint16_t kExtensionLastResort = 0x000A;

struct RequiredCapabilities {
  std::vector<std::uint16_t> extensions;
  std::vector<std::uint16_t> proposals;
  std::vector<std::uint16_t> credentials;
  friend bool operator==(const RequiredCapabilities&, const RequiredCapabilities&) = default;
};

struct ExternalSender {
  Bytes signature_key;
  Credential credential;
  friend bool operator==(const ExternalSender&, const ExternalSender&) = default;
};

const Extension* find_extension(const std::vector<Extension>& extensions, std::uint16_t type);
// InvalidExtension for the first type that occurs twice.
Result<void, GroupError> check_unique_extensions(const std::vector<Extension>& extensions);

Result<Extension, GroupError> make_required_capabilities(const RequiredCapabilities& required);
Result<RequiredCapabilities, GroupError> read_required_capabilities(const Extension& extension);
Result<Extension, GroupError> make_external_senders(const std::vector<ExternalSender>& senders);
Result<std::vector<ExternalSender>, GroupError> read_external_senders(
    const Extension& extension, const CredentialTypes& types = {});
Result<Extension, GroupError> make_external_pub(ByteView public_key);
Result<Bytes, GroupError> read_external_pub(const Extension& extension);
// The empty last_resort marker of a key package.
Extension make_last_resort();

// MissingRequiredCapability unless `capabilities` hold every type `required` names (RFC 9420's
// default extension and proposal types need no listing).
Result<void, GroupError> check_required_capabilities(const Capabilities& capabilities,
                                                     const RequiredCapabilities& required);
// The group context's required capabilities, if it carries the extension.
Result<std::optional<RequiredCapabilities>, GroupError> required_capabilities_of(
    const std::vector<Extension>& group_extensions);
// MissingRequiredCapability unless every non-default type in `group_extensions` is listed.
Result<void, GroupError> check_supports_extensions(const Capabilities& capabilities,
                                                   const std::vector<Extension>& group_extensions);

}  // namespace marvek::mls
