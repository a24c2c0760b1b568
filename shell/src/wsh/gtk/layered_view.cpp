#include "wsh/gtk/layered_view.hpp"

namespace wsh::gtk {

namespace {

struct LayeredView {
  WebKitWebView parent;
  Layering layering;
  cairo_surface_t* frame;  // KeepFrame: what the webview showed last; Over: what WebKit drew
  int frame_width, frame_height;
};

struct LayeredViewClass {
  WebKitWebViewClass parent;
};

GType registered_type = 0;
GtkWidgetClass* webkit_class = nullptr;
GObjectClass* webkit_object_class = nullptr;

LayeredView* layered(gpointer p) {
  return G_TYPE_CHECK_INSTANCE_TYPE(p, registered_type) ? reinterpret_cast<LayeredView*>(p) : nullptr;
}

void drop_frame(LayeredView* self) {
  if (self->frame) cairo_surface_destroy(self->frame);
  self->frame = nullptr;
  self->frame_width = self->frame_height = 0;
}

gboolean draw_webkit(GtkWidget* widget, cairo_t* cr) { return webkit_class->draw ? webkit_class->draw(widget, cr) : FALSE; }

// The frame surface at the webview's size; what it held stays where it was.
cairo_surface_t* frame_of(LayeredView* self, GtkWidget* widget) {
  const int width = gtk_widget_get_allocated_width(widget), height = gtk_widget_get_allocated_height(widget);
  if (self->frame && width == self->frame_width && height == self->frame_height) return self->frame;
  GdkWindow* window = gtk_widget_get_window(widget);
  if (!window || width <= 0 || height <= 0) return nullptr;
  cairo_surface_t* frame = gdk_window_create_similar_image_surface(window, CAIRO_FORMAT_ARGB32, width, height, 0);
  if (cairo_surface_status(frame) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(frame);
    return nullptr;
  }
  if (self->frame) {
    cairo_t* copy = cairo_create(frame);
    cairo_set_source_surface(copy, self->frame, 0, 0);
    cairo_set_operator(copy, CAIRO_OPERATOR_SOURCE);
    cairo_paint(copy);
    cairo_destroy(copy);
  }
  drop_frame(self);
  self->frame = frame;
  self->frame_width = width;
  self->frame_height = height;
  return frame;
}

// WebKit draws on frame within band (emptied first when cleared), and the
// frame is laid over what the window drew below.
gboolean draw_on_frame(GtkWidget* widget, cairo_t* cr, cairo_surface_t* frame, const GdkRectangle& band,
                       bool cleared) {
  cairo_t* onto = cairo_create(frame);
  cairo_rectangle(onto, band.x, band.y, band.width, band.height);
  cairo_clip(onto);
  if (cleared) {
    cairo_set_operator(onto, CAIRO_OPERATOR_CLEAR);
    cairo_paint(onto);
    cairo_set_operator(onto, CAIRO_OPERATOR_OVER);
  }
  const gboolean handled = draw_webkit(widget, onto);
  cairo_destroy(onto);
  cairo_save(cr);
  cairo_set_source_surface(cr, frame, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  return handled;
}

// Over: WebKit draws into a surface of the webview's own over the webview's
// whole height, and that is laid over what the window drew below. Asked for
// part of a transparent (GL) webview, WebKit 2.50 fills that part's mirror
// image top to bottom instead: each pass over part of it (the control's
// repaints and resizes, the page below repainting) showed the page below
// there, through the update card and its veil. A band as tall as the
// webview is its own mirror image.
gboolean draw_over(LayeredView* self, GtkWidget* widget, cairo_t* cr) {
  GdkRectangle clip{};
  if (!gdk_cairo_get_clip_rectangle(cr, &clip)) return FALSE;
  cairo_surface_t* frame = frame_of(self, widget);
  if (!frame) {
    cairo_push_group(cr);
    const gboolean handled = draw_webkit(widget, cr);
    cairo_pop_group_to_source(cr);
    cairo_paint(cr);
    return handled;
  }
  return draw_on_frame(widget, cr, frame, {clip.x, 0, clip.width, self->frame_height}, true);
}

gboolean draw_keeping(LayeredView* self, GtkWidget* widget, cairo_t* cr) {
  cairo_surface_t* frame = frame_of(self, widget);
  if (!frame) return draw_webkit(widget, cr);
  GdkRectangle clip{};
  if (!gdk_cairo_get_clip_rectangle(cr, &clip)) return FALSE;
  // WebKit draws on the last frame, within what this pass repaints.
  return draw_on_frame(widget, cr, frame, clip, false);
}

gboolean draw(GtkWidget* widget, cairo_t* cr) {
  auto* self = layered(widget);
  switch (self ? self->layering : Layering::Plain) {
    case Layering::Over:
      return draw_over(self, widget, cr);
    case Layering::KeepFrame:
      return draw_keeping(self, widget, cr);
    case Layering::Plain:
      break;
  }
  return draw_webkit(widget, cr);
}

// A hidden webview keeps no frame: shown again, WebKit draws it whole.
void unmap(GtkWidget* widget) {
  if (auto* self = layered(widget)) drop_frame(self);
  if (webkit_class->unmap) webkit_class->unmap(widget);
}

void finalize(GObject* object) {
  if (auto* self = layered(object)) drop_frame(self);
  webkit_object_class->finalize(object);
}

void class_init(gpointer klass, gpointer) {
  webkit_class = GTK_WIDGET_CLASS(g_type_class_peek_parent(klass));
  webkit_object_class = G_OBJECT_CLASS(webkit_class);
  GTK_WIDGET_CLASS(klass)->draw = draw;
  GTK_WIDGET_CLASS(klass)->unmap = unmap;
  G_OBJECT_CLASS(klass)->finalize = finalize;
}

void instance_init(GTypeInstance* instance, gpointer) {
  auto* self = reinterpret_cast<LayeredView*>(instance);
  self->layering = Layering::Plain;
  self->frame = nullptr;
  self->frame_width = self->frame_height = 0;
}

}  // namespace

GType layered_view_type() {
  if (!registered_type) {
    const GTypeInfo info{sizeof(LayeredViewClass), nullptr, nullptr, class_init, nullptr, nullptr,
                         sizeof(LayeredView),      0,       instance_init, nullptr};
    registered_type = g_type_register_static(WEBKIT_TYPE_WEB_VIEW, "WshLayeredView", &info, GTypeFlags{});
  }
  return registered_type;
}

void set_layering(WebKitWebView* view, Layering layering) {
  auto* self = layered(view);
  if (!self || self->layering == layering) return;
  self->layering = layering;
  drop_frame(self);
  gtk_widget_queue_draw(GTK_WIDGET(view));
}

}  // namespace wsh::gtk
