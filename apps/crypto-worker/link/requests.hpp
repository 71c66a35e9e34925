#pragma once

// The four device-link requests. The existing device offers a code and completes the link; the
// new device joins with the code and accepts the sealed bundle. The worker never carries a
// message itself: each request returns what the other device needs.

#include <cstddef>
#include <string_view>

#include "base/result.hpp"
#include "crypto-worker/state/state.hpp"
#include "ipc/records/crypto_reply.hpp"
#include "ipc/records/crypto_request.hpp"

namespace marvek::crypto_worker::link {

inline constexpr std::string_view kNoIdentityToLink = "there is no identity to link";
inline constexpr std::string_view kCannotLink =
    "this device cannot link others (no device-signing key)";
inline constexpr std::string_view kHasIdentity = "this device already has an identity";
inline constexpr std::string_view kMessagesDoNotFit = "the link messages do not fit this code";
inline constexpr std::string_view kNoOffer = "no link in progress: offer a new code";
inline constexpr std::string_view kWrongCode =
    "the code was wrong or the messages were changed; start over";
inline constexpr std::string_view kNoIdentity = "no identity";
inline constexpr std::string_view kTooManyDevices = "this identity already has 16 devices";
inline constexpr std::string_view kBundleTooLarge =
    "the link bundle is too large for the new device";
inline constexpr std::string_view kNoJoin = "no link in progress on this device";
inline constexpr std::string_view kNotThisSession =
    "the bundle does not come from this link session";
inline constexpr std::string_view kNoSigningKeyInBundle =
    "the bundle carries no device-signing key, so this device could not link others; link it "
    "from a device that has one";

// The new device's request limit on the bundle: a larger one could never be accepted.
inline constexpr std::size_t kMaxBundleSize = 2'097'152;
// Bindings a bundle may install; further ones are ignored.
inline constexpr std::size_t kMaxLinkedServers = 1024;

using LinkResult = Result<ipc::records::crypto::CryptoReply, std::string>;

LinkResult link_offer(state::CryptoWorker& worker);
LinkResult link_join(state::CryptoWorker& worker,
                     const ipc::records::crypto::request::LinkJoin& request);
// Refuses before any change a link that would give the identity more than 16 valid devices or
// a bundle above kMaxBundleSize.
LinkResult link_complete(state::CryptoWorker& worker,
                         const ipc::records::crypto::request::LinkComplete& request);
LinkResult link_accept(state::CryptoWorker& worker,
                       const ipc::records::crypto::request::LinkAccept& request);

}  // namespace marvek::crypto_worker::link
