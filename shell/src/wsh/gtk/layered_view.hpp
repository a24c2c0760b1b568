// Webviews stacked in one window: how each draws so that a transparent one
// shows what lies below it.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace wsh::gtk {

enum class Layering {
  // As WebKit draws.
  Plain,
  // A transparent webview: its frame is laid over what the window drew below
  // it, by way of a surface of its own that WebKit draws on across the
  // webview's whole height. Drawn straight onto the window, WebKit may put a
  // page's pixels in place, alpha and all (it does without GL), and a
  // transparent pixel then shows black; asked for part of the webview, it
  // fills another part.
  Over,
  // An opaque webview with a transparent one above it: it draws its last
  // frame again when WebKit has none to give. Between the first frames of a
  // page WebKit paints nothing in a pass that repaints only part of the
  // webview, and the part the webview above repainted then showed the
  // window's background through it.
  KeepFrame,
};

// A subclass of WebKitWebView that draws by its layering (Plain at first).
GType layered_view_type();

// view must be of layered_view_type(); others are left as they are.
void set_layering(WebKitWebView* view, Layering layering);

}  // namespace wsh::gtk
