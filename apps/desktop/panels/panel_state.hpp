#pragma once

// What the panel actions keep in the Desktop: the image the image menu was last opened for, the
// counter the viewer's content requests draw their ids from, and the start of such a request
// (the content service on the runtime when empty; tests watch it).

#include <cstdint>
#include <functional>
#include <string>

#include "view/viewer/viewer_state.hpp"

namespace marvek::desktop::state {
class Desktop;
}

namespace marvek::desktop::panels {

// An image a menu or the viewer is about: the decoded picture, its size and its data as a
// data: URL when the message carried one.
using ImageSubject = viewer::ViewedImage;

struct ViewerRequest {
  std::string source;
  std::uint64_t request_id = 0;
};

struct PanelState {
  ImageSubject context_menu_subject;
  std::uint64_t content_request_counter = 0;
  std::function<void(state::Desktop&, ViewerRequest&&)> start_content_request;
};

}  // namespace marvek::desktop::panels
