// Native windows: creation from WindowSpec, geometry and window events.
#include <cmath>

#include "wsh/gtk/guard.hpp"
#include "wsh/gtk/gtk_backend.hpp"

namespace wsh::gtk {

namespace {

// Logical points to whole GTK pixels, kept within what X11 accepts.
int points(double v) {
  // The !(v > 0) test also catches NaN, so zero, negative and NaN sizes all become 1 pixel. Other
  // values are rounded to the nearest integer, so 799.5 gives 800, 0.4 gives 1 and 40000 is held
  // at 32767.
  if (!(v > 0)) return 1;
  return static_cast<int>(std::clamp(std::lround(v), 1L, 32767L));
}

void set_icon(GtkWindow* window, const std::optional<Image>& icon) {
  // The icon is skipped when there is none, when a side is zero, or when the buffer is shorter
  // than width*height*4 bytes (a 16x16 icon needs 1024).
  if (!icon || icon->width == 0 || icon->height == 0 ||
      icon->rgba.size() < static_cast<std::size_t>(icon->width) * icon->height * 4)
    return;
  // g_bytes_new copies the pixels. The window keeps its own reference to the pixbuf, which keeps
  // the bytes, so both local references are dropped below.
  GBytes* bytes = g_bytes_new(icon->rgba.data(), static_cast<gsize>(icon->width) * icon->height * 4);
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
                                                static_cast<int>(icon->height), static_cast<int>(icon->width) * 4);
  gtk_window_set_icon(window, pixbuf);
  g_object_unref(pixbuf);
  g_bytes_unref(bytes);
}

}  // namespace

GtkBackend::WindowRec* GtkBackend::window_rec(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

const GtkBackend::WindowRec* GtkBackend::window_rec(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

// A linear scan that matches either the toplevel or its layout, because signal handlers are
// connected on both widgets.
GtkBackend::WindowRec* GtkBackend::window_of_widget(GtkWidget* widget) {
  for (auto& [label, rec] : windows_)
    if (rec->window == widget || rec->layout == widget) return rec.get();
  return nullptr;
}

int GtkBackend::scale_of(const WindowRec& w) const { return std::max(gtk_widget_get_scale_factor(w.window), 1); }

// Divides by the scale (at least 1), rounds, and clamps to the signed 16-bit range: 301 physical
// pixels at scale 2 give 150.5, which rounds to 151.
int GtkBackend::logical_px(double physical, int scale) {
  const double v = std::round(physical / std::max(scale, 1));
  return static_cast<int>(std::clamp(v, -32768.0, 32767.0));
}

// Moves the record out of the map before erasing its entry, so the caller owns it afterwards.
// Handlers connected with this backend as data are then removed from both widgets, so no later
// signal on them reaches this backend, including the destroy handler.
std::unique_ptr<GtkBackend::WindowRec> GtkBackend::detach_window(WindowMap::iterator it) {
  std::unique_ptr<WindowRec> rec = std::move(it->second);
  windows_.erase(it);
  for (const auto& child : rec->children) forget_webview(child);
  g_signal_handlers_disconnect_by_data(rec->window, this);
  g_signal_handlers_disconnect_by_data(rec->layout, this);
  return rec;
}

// No Destroyed event is sent here: detach_window has already removed the destroy handler before
// gtk_widget_destroy runs, and the detached record is freed at the end of the statement.
void GtkBackend::discard_window(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  gtk_widget_destroy(detach_window(it)->window);
}

PhysicalSize GtkBackend::inner_size_of(const WindowRec& w) const {
  int width = 0, height = 0;
  // Once the window is mapped, the layout's allocation is its actual inner size.
  if (gtk_widget_get_mapped(w.layout)) {
    width = gtk_widget_get_allocated_width(w.layout);
    height = gtk_widget_get_allocated_height(w.layout);
  } else {
    // Not on screen yet: the size it will be given.
    gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
  }
  const int s = scale_of(w);
  // Logical pixels become physical by multiplying by the scale, so 800x600 at scale 2 reports
  // 1600x1200. Negative values count as 0.
  return PhysicalSize{static_cast<std::uint32_t>(std::max(width, 0) * s),
                      static_cast<std::uint32_t>(std::max(height, 0) * s)};
}

Result<> GtkBackend::create_window_now(const WindowSpec& desc) {
  if (tearing_down_) return fail(std::string(kLoopEnded));
  if (desc.label.empty()) return fail("a window needs a label");
  if (window_rec(desc.label)) return fail("a window labelled \"" + desc.label + "\" already exists");
  // The window's own webview takes the window's label, so a webview already holding that label
  // would clash.
  if (desc.url && webview_rec(desc.label))
    return fail("a webview labelled \"" + desc.label + "\" already exists");

  const int width = points(desc.width), height = points(desc.height);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* win = GTK_WINDOW(window);
  gtk_window_set_title(win, desc.title.c_str());
  gtk_window_set_default_size(win, width, height);
  if (desc.min_width || desc.min_height) {
    GdkGeometry geometry{};
    // Only the limit that was given takes effect. The other one falls back to 1 pixel.
    geometry.min_width = desc.min_width ? points(*desc.min_width) : 1;
    geometry.min_height = desc.min_height ? points(*desc.min_height) : 1;
    gtk_window_set_geometry_hints(win, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(win, desc.resizable);
  gtk_window_set_decorated(win, desc.decorations);
  if (desc.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  set_icon(win, context_->default_window_icon);
  // GTK 3 has one dark-theme switch for the whole application.
  if (desc.theme == Theme::Dark)
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);

  GtkWidget* layout = gtk_layout_new(nullptr, nullptr);
  if (desc.transparent) {
    // An RGBA visual lets the desktop show through where nothing is drawn.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
      gtk_widget_set_visual(window, visual);
  }
  // The draw handler is needed to fill the background whenever it must be transparent or a given
  // colour.
  if (desc.transparent || desc.background_color) {
    gtk_widget_set_app_paintable(window, TRUE);
    gtk_widget_set_app_paintable(layout, TRUE);
    g_signal_connect(window, "draw", G_CALLBACK(&GtkBackend::on_draw), this);
  }
  // Not resizable: the window keeps exactly its configured size.
  if (!desc.resizable) gtk_widget_set_size_request(layout, width, height);
  gtk_container_add(GTK_CONTAINER(window), layout);
  gtk_widget_show(layout);

  auto rec = std::make_unique<WindowRec>();
  rec->label = desc.label;
  rec->window = window;
  rec->layout = layout;
  rec->desc = desc;
  rec->width = width;
  rec->height = height;
  auto* w = rec.get();
  // The record goes into the map before any signal is connected or a webview is added, since all
  // of them find the window through windows_. The pointer w stays valid because the map owns the
  // record through a unique_ptr.
  windows_.emplace(desc.label, std::move(rec));

  g_signal_connect(window, "delete-event", G_CALLBACK(&GtkBackend::on_delete), this);
  g_signal_connect(window, "destroy", G_CALLBACK(&GtkBackend::on_destroy), this);
  g_signal_connect(window, "configure-event", G_CALLBACK(&GtkBackend::on_configure), this);
  // Where the window first appears is no move.
  g_signal_connect(window, "map-event", G_CALLBACK(&GtkBackend::on_configure), this);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(&GtkBackend::on_focus_in), this);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(&GtkBackend::on_focus_out), this);
  g_signal_connect(window, "notify::scale-factor", G_CALLBACK(&GtkBackend::on_scale_notify), this);
  // connect_after makes this run after the layout's own allocation handling.
  g_signal_connect_after(layout, "size-allocate", G_CALLBACK(&GtkBackend::on_layout_allocate), this);

  if (desc.url) {
    WebviewSpec own;
    own.label = desc.label;
    own.url = *desc.url;
    own.transparent = desc.transparent;
    // The own webview starts at the origin and covers the whole inner size.
    auto added = add_webview_now(*w, std::move(own), PhysicalPosition{}, inner_size_of(*w), true, nullptr);
    if (!added) {
      // If the webview fails, the half-built window is removed and its error is returned.
      discard_window(desc.label);
      return added;
    }
  }

  if (desc.visible) {
    // Focus-on-map must be turned off before showing, or the window would take focus anyway.
    if (!desc.focus) gtk_window_set_focus_on_map(win, FALSE);
    gtk_widget_show(window);
    if (desc.focus) gtk_window_present(win);
  }
  return {};
}

void GtkBackend::emit_window_event(const std::string& label, WindowEvent& event) {
  auto* w = window_rec(label);
  if (!w) return;
  // A handler may add handlers or close the window: call a copy.
  const auto handlers = w->handlers;
  // Each handler is guarded separately, so a throwing handler does not stop the ones after it.
  for (const auto& h : handlers) guarded("window event handler", [&] { h(event); });
}

void GtkBackend::emit_plain_window_event(GtkWidget* widget, WindowEventKind kind) {
  auto* w = window_of_widget(widget);
  if (!w) return;
  WindowEvent event{kind};
  // The label is copied because a handler may close the window and free w.
  const std::string label = w->label;
  emit_window_event(label, event);
}

gboolean GtkBackend::on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  bool prevent = false;
  // A handler sets prevent through event.prevent_close. Returning TRUE stops GTK from destroying
  // the window.
  guarded("close request", [&] {
    auto* w = self->window_of_widget(widget);
    if (!w) return;
    WindowEvent event{WindowEventKind::CloseRequested};
    event.prevent_close = &prevent;
    const std::string label = w->label;
    self->emit_window_event(label, event);
  });
  return prevent ? TRUE : FALSE;
}

void GtkBackend::on_destroy(GtkWidget* widget, gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  guarded("window destroyed", [&] { self->window_destroyed(widget); });
}

void GtkBackend::window_destroyed(GtkWidget* widget) {
  // The record is found by its toplevel only, since the destroy handler is connected only on the
  // window.
  auto it = std::find_if(windows_.begin(), windows_.end(), [&](const auto& e) { return e.second->window == widget; });
  if (it == windows_.end()) return;
  const std::unique_ptr<WindowRec> rec = detach_window(it);
  if (!tearing_down_) {
    WindowEvent event{WindowEventKind::Destroyed};
    // The record is already out of the map, so emit_window_event could not find it. Its handlers
    // are called directly from the held record. During teardown no event is sent.
    for (const auto& h : rec->handlers) guarded("window event handler", [&] { h(event); });
  }
  // The end of the last window ends the application.
  if (windows_.empty() && running_ && !exiting_ && !tearing_down_) request_exit(std::nullopt, false);
}

gboolean GtkBackend::on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  guarded("window moved", [&] {
    auto* w = self->window_of_widget(widget);
    // gtk_widget_get_window needs the widget to be realized.
    if (!w || !gtk_widget_get_realized(widget)) return;
    // The origin as the map event saw it: one frame of reference for both.
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(widget), &x, &y);
    // The first call (normally map-event) only records the position. Later calls report a move
    // only when the origin differs.
    const bool changed = w->moved_once && (x != w->x || y != w->y);
    w->x = x;
    w->y = y;
    w->moved_once = true;
    if (!changed) return;
    const int s = self->scale_of(*w);
    WindowEvent moved{WindowEventKind::Moved};
    // The position is turned into physical pixels: (100, 50) at scale 2 becomes (200, 100).
    moved.position = PhysicalPosition{x * s, y * s};
    const std::string label = w->label;
    self->emit_window_event(label, moved);
  });
  // FALSE lets GTK continue its own handling of the event.
  return FALSE;
}

gboolean GtkBackend::on_focus_in(GtkWidget* widget, GdkEventFocus*, gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  guarded("window focused", [&] { self->emit_plain_window_event(widget, WindowEventKind::Focused); });
  return FALSE;
}

gboolean GtkBackend::on_focus_out(GtkWidget* widget, GdkEventFocus*, gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  guarded("window unfocused", [&] { self->emit_plain_window_event(widget, WindowEventKind::Unfocused); });
  return FALSE;
}

void GtkBackend::on_layout_allocate(GtkWidget* layout, GdkRectangle* allocation, gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  guarded("window resized", [&] {
    auto* w = self->window_of_widget(layout);
    if (!w) return;
    const int width = allocation->width, height = allocation->height;
    // The window's own webview is kept at the layout's full size.
    if (w->own_webview) {
      if (auto* v = self->webview_rec(*w->own_webview)) {
        int rw = 0, rh = 0;
        gtk_widget_get_size_request(GTK_WIDGET(v->view), &rw, &rh);
        if (rw != width || rh != height) {
          // Keep the request for later passes, and give the size now: a
          // resize queued from inside this allocation may wait for a frame
          // that never comes.
          gtk_widget_set_size_request(GTK_WIDGET(v->view), width, height);
          GtkAllocation child{0, 0, width, height};
          gtk_widget_size_allocate(GTK_WIDGET(v->view), &child);
        }
      }
    }
    // A Resized event is sent only when the logical size changed, e.g. 400x300 at scale 2 is
    // reported as 800x600.
    if (width == w->width && height == w->height) return;
    w->width = width;
    w->height = height;
    const int s = self->scale_of(*w);
    WindowEvent resized{WindowEventKind::Resized};
    resized.size = PhysicalSize{static_cast<std::uint32_t>(std::max(width, 0) * s),
                                static_cast<std::uint32_t>(std::max(height, 0) * s)};
    const std::string label = w->label;
    self->emit_window_event(label, resized);
  });
}

void GtkBackend::on_scale_notify(GObject* window, GParamSpec*, gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  // No value is attached to the event. Listeners read the new scale themselves.
  guarded("scale factor changed",
          [&] { self->emit_plain_window_event(GTK_WIDGET(window), WindowEventKind::ScaleFactorChanged); });
}

gboolean GtkBackend::on_draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  guarded("window background", [&] {
    auto* w = self->window_of_widget(widget);
    if (!w) return;
    // Without a colour this paints fully clear black. That case only arises for transparent
    // windows, because the handler is connected only when a window is transparent or has a
    // background colour.
    const Rgba c = w->desc.background_color.value_or(Rgba{0, 0, 0, 0});
    cairo_save(cr);
    // Alpha is used only for transparent windows, e.g. a = 128 gives about 0.502. Otherwise the
    // colour is painted opaque.
    cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, w->desc.transparent ? c.a / 255.0 : 1.0);
    // SOURCE replaces what is under the paint instead of blending with it, so alpha reaches the
    // desktop through the RGBA visual.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_restore(cr);
  });
  // FALSE lets the child widgets draw on top of the background.
  return FALSE;
}

}  // namespace wsh::gtk
