/*
 * Compares the rendered report with exact JSON text, so a changed member order, name or spacing
 * fails the test; no audio host is needed.
 */
#include "media-worker/probe/route_probe.hpp"

#include <gtest/gtest.h>

namespace marvek::media_worker::probe {
namespace {

namespace media = ipc::media;

TEST(RouteProbe, ReportHasItsSevenMembersInOrder) {
  EXPECT_EQ(route_report(media::event::Devices{}).value(),
            R"({"input":null,"output":null,"echo_cancellation":"none",)"
            R"("noise_suppression_upstream":null,"echo_reference":null,"inputs":[],"outputs":[]})");

  media::event::Devices session;
  // The quotes in the first name check that device names are escaped on output.
  session.inputs = {{"pipewire:mic", "Mic \"A\""}, {"pipewire:usb", "USB"}};
  session.outputs = {{"pipewire:out", "Speakers"}};
  session.input = "pipewire:mic";
  session.output = "pipewire:out";
  session.echo_cancellation = media::echo_state::Upstream{"echo-cancel-source"};
  session.noise_suppression_upstream = "rnnoise";
  session.echo_reference = "pipewire:out.monitor";
  EXPECT_EQ(
      route_report(session).value(),
      R"({"input":"pipewire:mic","output":"pipewire:out",)"
      R"("echo_cancellation":{"upstream":"echo-cancel-source"},)"
      R"("noise_suppression_upstream":"rnnoise","echo_reference":"pipewire:out.monitor",)"
      R"("inputs":[{"id":"pipewire:mic","name":"Mic \"A\""},{"id":"pipewire:usb","name":"USB"}],)"
      R"("outputs":[{"id":"pipewire:out","name":"Speakers"}]})");

  session.echo_cancellation = media::echo_state::Own{};
  session.echo_reference.reset();
  // The full text is pinned above, so searching for the two changed members is enough here.
  const std::string own = route_report(session).value();
  EXPECT_NE(own.find(R"("echo_cancellation":"marvek")"), std::string::npos) << own;
  EXPECT_NE(own.find(R"("echo_reference":null)"), std::string::npos) << own;

  // A name that is not UTF-8 cannot be printed: the probe fails instead.
  session.inputs[0].name = "\xFF";
  // The byte 0xFF occurs nowhere in valid UTF-8. One such device name fails the whole report; it
  // is neither replaced nor left out.
  EXPECT_FALSE(route_report(session));
}

}  // namespace
}  // namespace marvek::media_worker::probe
