/*
 * Takes the process from its arguments to an exit status. The arguments are checked for UTF-8
 * first, then reduced to one `Mode` value, and a visitor starts the matching runner on the
 * standard descriptors. Failures from the check and from the runner both end as a report on
 * descriptor 2, apart from the output on descriptor 1.
 */
#include "media-worker/main/modes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "base/fd.hpp"
#include "base/utf8.hpp"
#include "media-worker/bench/stages.hpp"
#include "media-worker/call_audio/session.hpp"
#include "media-worker/codec/service.hpp"
#include "media-worker/live/session.hpp"
#include "media-worker/probe/route_probe.hpp"

namespace marvek::media_worker::main {

Mode select_mode(std::span<const std::string_view> args) {
  const auto has = [&](std::string_view option) {
    return std::find(args.begin(), args.end(), option) != args.end();
  };
  if (has("--live")) return mode::Live{};
  if (has("--call-audio")) return mode::CallAudio{};
  // The next argument is taken as the stage even if it looks like an option: "--bench
  // --probe-route" gives the stage "--probe-route".
  if (const auto bench = std::find(args.begin(), args.end(), "--bench"); bench != args.end()) {
    return mode::Bench{std::next(bench) == args.end() ? std::string()
                                                      : std::string(*std::next(bench))};
  }
  if (has("--probe-route")) return mode::ProbeRoute{};
  return mode::CodecService{};
}

std::optional<std::size_t> first_invalid_argument(std::span<const char* const> argv) {
  for (std::size_t i = 0; i < argv.size(); ++i) {
    // Each pointer must be non-null and end in a zero byte, as the view measures its length from
    // it.
    if (!is_valid_utf8(std::string_view(argv[i]))) return i;
  }
  return std::nullopt;
}

namespace {

Result<void, MediaWorkerError> run_mode(const Mode& chosen) {
  // One overload per alternative of `Mode`; `std::visit` won't compile if a new alternative has
  // none.
  struct Visitor {
    Result<void, MediaWorkerError> operator()(const mode::Live&) const {
      return live::run_live(0, 1);
    }
    Result<void, MediaWorkerError> operator()(const mode::CallAudio&) const {
      return call_audio::run_call_audio(0, 1);
    }
    Result<void, MediaWorkerError> operator()(const mode::Bench& b) const {
      return bench::run_bench(b.stage, 1);
    }
    Result<void, MediaWorkerError> operator()(const mode::ProbeRoute&) const {
      return probe::run_route_probe(1);
    }
    Result<void, MediaWorkerError> operator()(const mode::CodecService&) const {
      return codec::run_codec_service(0, 1);
    }
  };
  return std::visit(Visitor{}, chosen);
}

}  // namespace

int run(std::span<const char* const> argv) {
  // The report gives the index, counted from 0 with the program name, rather than the undecodable
  // bytes.
  if (const auto bad = first_invalid_argument(argv)) {
    (void)write_all(2, as_bytes(failure_report(MediaWorkerError::text(
                           fmt::format("argument {} is not valid UTF-8", *bad)))));
    return 2;
  }
  // These views borrow the argument strings; only the bench stage is copied.
  const std::vector<std::string_view> args(argv.begin(), argv.end());
  if (auto result = run_mode(select_mode(args)); !result) {
    (void)write_all(2, as_bytes(failure_report(result.error())));
    // The status is 1 even if writing the report failed, since that result is dropped.
    return 1;
  }
  return 0;
}

}  // namespace marvek::media_worker::main
