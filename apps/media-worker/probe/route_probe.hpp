#pragma once

// The route probe: one audio host connection, one compact JSON line about it, exit.

#include <string>

#include "base/result.hpp"
#include "ipc/media/live.hpp"
#include "media-worker/main/error.hpp"

namespace marvek::media_worker::probe {

// The report's seven members in their order, compact, without the line end: what the Devices
// event of the same start-up carries.
Result<std::string, MediaWorkerError> route_report(const ipc::media::event::Devices& devices);

// Connects with the default settings and a microphone, prints the report to `out_fd` and ends
// the process with status 0 without closing the streams. Returns only on failure.
Result<void, MediaWorkerError> run_route_probe(int out_fd);

}  // namespace marvek::media_worker::probe
