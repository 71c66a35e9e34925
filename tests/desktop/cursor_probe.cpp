// Prints the X server's current pointer cursor as "<width>x<height> <hash>" (XFixes), so that a
// test can tell two cursors apart without knowing the theme that drew them.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <cstdint>
#include <cstdio>

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 1;
  int event_base = 0, error_base = 0;
  if (!XFixesQueryExtension(display, &event_base, &error_base)) return 1;
  XFixesCursorImage* image = XFixesGetCursorImage(display);
  if (image == nullptr) return 1;
  // FNV-1a over the pixels and the hot spot.
  std::uint64_t hash = 1469598103934665603ull;
  const auto mix = [&hash](std::uint64_t v) {
    hash ^= v;
    hash *= 1099511628211ull;
  };
  const std::size_t pixels = static_cast<std::size_t>(image->width) * image->height;
  for (std::size_t i = 0; i < pixels; ++i) mix(static_cast<std::uint32_t>(image->pixels[i]));
  mix(image->xhot);
  mix(image->yhot);
  std::printf("%ux%u %016llx\n", static_cast<unsigned>(image->width),
              static_cast<unsigned>(image->height), static_cast<unsigned long long>(hash));
  XFree(image);
  XCloseDisplay(display);
  return 0;
}
