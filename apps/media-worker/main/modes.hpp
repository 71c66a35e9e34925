#pragma once

// The media worker's entry: the mode chosen from fixed option words, the mode run, and the
// failure report.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace marvek::media_worker::main {

namespace mode {
struct Live {
  friend bool operator==(const Live&, const Live&) = default;
};
struct CallAudio {
  friend bool operator==(const CallAudio&, const CallAudio&) = default;
};
struct Bench {
  std::string stage;  // the argument after the first "--bench"; empty when it is the last
  friend bool operator==(const Bench&, const Bench&) = default;
};
struct ProbeRoute {
  friend bool operator==(const ProbeRoute&, const ProbeRoute&) = default;
};
struct CodecService {
  friend bool operator==(const CodecService&, const CodecService&) = default;
};
}  // namespace mode

using Mode =
    std::variant<mode::Live, mode::CallAudio, mode::Bench, mode::ProbeRoute, mode::CodecService>;

// The first rule that applies, over the whole list with the program name: "--live", then
// "--call-audio", "--bench", "--probe-route", else the codec service. Every other argument is
// ignored wherever it stands.
Mode select_mode(std::span<const std::string_view> args);

// The index of the first argument that is not UTF-8.
std::optional<std::size_t> first_invalid_argument(std::span<const char* const> argv);

// The whole run after the process start, on descriptors 0, 1 and 2; returns the exit status:
// 0 when the mode ended well, 1 after the failure report, 2 for an argument that is not UTF-8.
int run(std::span<const char* const> argv);

}  // namespace marvek::media_worker::main
