#pragma once

// What the conversation code asks of a device set when it compares it with a group's members.

#include <functional>
#include <set>
#include <string>

#include "identity/certset/device_set.hpp"

namespace marvek::crypto_worker::mls {

// Member device ids as lower-case hexadecimal, the form the conversation records key them by.
using KnownDeviceIds = std::set<std::string, std::less<>>;

// Whether every device of the set, whatever its validity, is among `known`; true for a set
// without devices. Ids are compared as lower-case hexadecimal text, so upper-case entries of
// `known` never match.
bool all_device_ids_known(const identity::DeviceSet& set, const KnownDeviceIds& known);

}  // namespace marvek::crypto_worker::mls
