// Keeps exceptions inside GLib callbacks: a C stack must never be unwound.
#pragma once

#include <cstdio>
#include <exception>

namespace wsh::gtk {

template <class F>
void guarded(const char* where, F&& f) noexcept {
  try {
    f();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "wsh: %s: %s\n", where, e.what());
  } catch (...) {
    std::fprintf(stderr, "wsh: %s: unknown exception\n", where);
  }
}

}  // namespace wsh::gtk
