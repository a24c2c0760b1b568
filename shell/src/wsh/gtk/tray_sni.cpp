/*
 * Publishes a tray icon as a StatusNotifierItem on the D-Bus session bus. create_sni_tray checks
 * the spec, connects to the bus and starts an SniTray. The SniTray exports the item's properties
 * and methods, serves the menu through a dbusmenu server, owns a per-process bus name and watches
 * for the watcher. It registers with the watcher once both the name is owned and the watcher is
 * present, whichever of those callbacks comes first. Host presence is tracked from the watcher's
 * signals and its IsStatusNotifierHostRegistered property. Host calls and menu choices reach the
 * TraySpec handlers. Trays live in one process-wide map holding at most one entry; erasing the
 * entry tears the item down.
 */
#include "wsh/gtk/tray_sni.hpp"

#include <gio/gio.h>
#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace wsh::gtk {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/StatusNotifierItem/Menu";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";

// Two activations this close in time and place make a double click; the
// same defaults as GTK's double-click time and distance.
constexpr gint64 kDoubleClickMicros = 400 * 1000;
constexpr int kDoubleClickDistance = 5;

// check_icon enforces this per-side limit, which bounds an icon's pixel data to 1024 × 1024 × 4
// bytes, 4 MiB.
constexpr std::uint32_t kMaxIconSide = 1024;

// Introspection data for the one interface that start exports at kItemPath. property() answers
// each property listed here, and on_method_call handles the four methods.
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

void warn(const std::string& text) { std::fprintf(stderr, "tray: %s\n", text.c_str()); }

// dbusmenu labels mark their access key with "_"; ours have none.
std::string menu_label(const std::string& text) {
  // Doubles every underscore so it shows literally: "a_b" becomes "a__b", and text without
  // underscores is unchanged.
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

class SniTray;

// User data for one menu item's activation handler: the owning tray and the entry id passed to
// on_menu_event. bindings_ owns it, so the pointer stays valid while the handler is connected.
struct MenuBinding {
  SniTray* tray;
  std::string id;
};

class SniTray {
 public:
  // The icon is converted once here, and every IconPixmap read reuses argb_. The tray takes over
  // the connection reference, which the destructor releases.
  SniTray(TraySpec desc, GDBusConnection* connection, std::string bus_name)
      : spec_(std::move(desc)), connection_(connection), bus_name_(std::move(bus_name)) {
    if (spec_.icon) argb_ = to_argb(*spec_.icon);
  }

  SniTray(const SniTray&) = delete;
  SniTray& operator=(const SniTray&) = delete;

  // Cancelling first makes the pending calls' callbacks return without touching this object. The
  // watches, signal subscriptions, bus name, object export and menu handlers are then removed
  // before the objects they point at are released.
  ~SniTray() {
    if (cancellable_) {
      g_cancellable_cancel(cancellable_);
      g_object_unref(cancellable_);
    }
    if (watch_id_) g_bus_unwatch_name(watch_id_);
    for (guint id : signal_ids_)
      if (id) g_dbus_connection_signal_unsubscribe(connection_, id);
    if (owner_id_) g_bus_unown_name(owner_id_);
    if (registration_id_) g_dbus_connection_unregister_object(connection_, registration_id_);
    for (auto& [item, binding] : bindings_) g_signal_handlers_disconnect_by_data(item, binding.get());
    if (server_) g_object_unref(server_);
    if (root_) g_object_unref(root_);
    if (node_info_) g_dbus_node_info_unref(node_info_);
    g_object_unref(connection_);
  }

  // Builds the node info and menu, exports the object, then subscribes to host signals, owns the
  // name and watches for the watcher. cancellable_ exists before the name and watch callbacks can
  // call try_register or ask_for_host. A failure returns early, and the destructor releases
  // whatever was already set up.
  Result<> start() {
    GError* error = nullptr;
    node_info_ = g_dbus_node_info_new_for_xml(kItemXml, &error);
    if (!node_info_) return take_error("cannot describe the item", error);

    build_menu();

    // There is no set-property entry: every property is read-only. The user data is this tray.
    static const GDBusInterfaceVTable vtable = {on_method_call, on_get_property, nullptr, {}};
    registration_id_ = g_dbus_connection_register_object(connection_, kItemPath, node_info_->interfaces[0], &vtable,
                                                         this, nullptr, &error);
    if (!registration_id_) return take_error("cannot export the item", error);

    cancellable_ = g_cancellable_new();
    signal_ids_[0] = g_dbus_connection_signal_subscribe(connection_, kWatcherName, kWatcherInterface,
                                                        "StatusNotifierHostRegistered", kWatcherPath, nullptr,
                                                        G_DBUS_SIGNAL_FLAGS_NONE, on_host_registered, this, nullptr);
    signal_ids_[1] = g_dbus_connection_signal_subscribe(connection_, kWatcherName, kWatcherInterface,
                                                        "StatusNotifierHostUnregistered", kWatcherPath, nullptr,
                                                        G_DBUS_SIGNAL_FLAGS_NONE, on_host_unregistered, this, nullptr);
    // DO_NOT_QUEUE: if the name is already owned, on_name_lost runs instead of waiting in line.
    // The pid and serial in the name keep such a clash unlikely.
    owner_id_ = g_bus_own_name_on_connection(connection_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                             on_name_acquired, on_name_lost, this, nullptr);
    watch_id_ = g_bus_watch_name_on_connection(connection_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                               on_watcher_appeared, on_watcher_vanished, this, nullptr);
    return {};
  }

 // A host draws the icon, so the user can reach the menu.
  bool shown() const { return watcher_present_ && host_registered_ && item_registered_; }

 private:
  static Result<> take_error(const std::string& what, GError* error) {
    // Gives "tray: <what>: <message>", or just "tray: <what>" when error is null, and frees error.
    std::string text = "tray: " + what + (error ? std::string(": ") + error->message : std::string());
    if (error) g_error_free(error);
    return fail(text);
  }

  // RGBA rows to ARGB32 in network byte order, as the item's pixmaps want.
  static std::vector<std::uint8_t> to_argb(const TrayIconImage& icon) {
    std::vector<std::uint8_t> out(icon.rgba.size());
    for (std::size_t i = 0; i + 3 < icon.rgba.size(); i += 4) {
      out[i] = icon.rgba[i + 3];
      out[i + 1] = icon.rgba[i];
      out[i + 2] = icon.rgba[i + 1];
      out[i + 3] = icon.rgba[i + 2];
    }
    return out;
  }

  void build_menu() {
    // Items get ids 1, 2, 3… in spec order, separators included. Only non-separator entries get a
    // label, enabled state and binding, so only they report activation.
    root_ = dbusmenu_menuitem_new();
    gint next_id = 1;
    for (const auto& entry : spec_.menu) {
      DbusmenuMenuitem* item = dbusmenu_menuitem_new_with_id(next_id++);
      if (entry.kind == MenuEntry::Kind::Separator) {
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
      } else {
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, menu_label(entry.text).c_str());
        dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, entry.enabled);
        auto binding = std::make_unique<MenuBinding>(MenuBinding{this, entry.id});
        g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_item_activated),
                         binding.get());
        bindings_.emplace_back(item, std::move(binding));
      }
      dbusmenu_menuitem_child_append(root_, item);
      g_object_unref(item);  // the root holds it now
    }
    // The server is created after the items so that setting the root exports the complete tree at
    // kMenuPath.
    server_ = dbusmenu_server_new(kMenuPath);
    dbusmenu_server_set_root(server_, root_);
  }

  GVariant* pixmaps() const {
    // Yields an empty array without an icon, otherwise one (width, height, ARGB bytes) entry built
    // from argb_.
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    if (spec_.icon) {
      GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb_.data(), argb_.size(), 1);
      g_variant_builder_add(&builder, "(ii@ay)", static_cast<gint32>(spec_.icon->width),
                            static_cast<gint32>(spec_.icon->height), bytes);
    }
    return g_variant_builder_end(&builder);
  }

  static GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

  // Returns a new variant for each property in kItemXml, or null for any other name, which
  // on_get_property turns into an UnknownProperty error. Every icon name is empty, so hosts must
  // draw IconPixmap.
  GVariant* property(const char* name) const {
    const std::string_view n = name;
    if (n == "Category") return g_variant_new_string("ApplicationStatus");
    if (n == "Id") return g_variant_new_string(spec_.id.c_str());
    // Hosts list the item under its title; none draws it beside the image.
    if (n == "Title") return g_variant_new_string(spec_.title.value_or(spec_.tooltip).c_str());
    if (n == "Status") return g_variant_new_string("Active");
    if (n == "WindowId") return g_variant_new_int32(0);
    if (n == "IconThemePath" || n == "IconName" || n == "OverlayIconName" || n == "AttentionIconName" ||
        n == "AttentionMovieName")
      return g_variant_new_string("");
    if (n == "IconPixmap") return pixmaps();
    if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return empty_pixmaps();
    if (n == "ToolTip")
      return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), spec_.tooltip.c_str(), "");
    if (n == "ItemIsMenu") return g_variant_new_boolean(spec_.show_menu_on_left_click);
    if (n == "Menu") return g_variant_new_object_path(kMenuPath);
    return nullptr;
  }

  // Every event is reported with the button released. A throwing handler is caught and logged, so
  // nothing propagates into the D-Bus dispatch.
  void raise(TrayEvent::Kind kind, MouseButton button) {
    if (!spec_.on_tray_event) return;
    TrayEvent event;
    event.kind = kind;
    event.button = button;
    event.state = ButtonState::Up;
    event.id = spec_.id;
    try {
      spec_.on_tray_event(event);
    } catch (...) {
      warn("the tray event handler failed");
    }
  }

  // Each Activate raises a Click. A second Activate within 400 ms of the first, and no more than 5
  // px away on each axis, also raises DoubleClick. Example: (100,50) at 0 ms and (103,52) at 300
  // ms give Click, Click, DoubleClick. A third at 500 ms is a plain Click and becomes the first of
  // a new pair.
  void activated(gint32 x, gint32 y) {
    raise(TrayEvent::Kind::Click, MouseButton::Left);
    const gint64 now = g_get_monotonic_time();
    const bool second = last_activate_ >= 0 && now - last_activate_ <= kDoubleClickMicros &&
                        std::abs(x - last_x_) <= kDoubleClickDistance && std::abs(y - last_y_) <= kDoubleClickDistance;
    if (second) {
      last_activate_ = -1;  // a third click starts afresh
      raise(TrayEvent::Kind::DoubleClick, MouseButton::Left);
    } else {
      last_activate_ = now;
      last_x_ = x;
      last_y_ = y;
    }
  }

  void menu_chosen(const std::string& id) {
    if (!spec_.on_menu_event) return;
    try {
      spec_.on_menu_event(id);
    } catch (...) {
      warn("the menu event handler failed");
    }
  }

  // Both on_name_acquired and on_watcher_appeared call this, and only the second to arrive passes
  // the guard. A watcher that reappears while the name is held gets a fresh registration. The call
  // times out after 5 s.
  void try_register() {
    if (!name_acquired_ || !watcher_present_) return;
    g_dbus_connection_call(connection_, kWatcherName, kWatcherPath, kWatcherInterface, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                           cancellable_, on_registered, this);
  }

  // A host may come or go at any time; the watcher knows whether one is left.
  void ask_for_host() {
    // Reads the watcher's property through the standard Properties interface. Passing "(v)" as the
    // reply type makes any other reply shape arrive as an error, which on_host_answer ignores.
    g_dbus_connection_call(connection_, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kWatcherInterface, "IsStatusNotifierHostRegistered"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, cancellable_, on_host_answer, this);
  }

  // GLib callbacks: nothing thrown crosses them.

  static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    const std::string_view m = method;
    gint32 x = 0, y = 0;
    // Only these three methods carry an (ii) position; Scroll's arguments are never read.
    if (m == "Activate" || m == "SecondaryActivate" || m == "ContextMenu") g_variant_get(parameters, "(ii)", &x, &y);
    // Answer the host first: the handlers may take a while.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (m == "Activate")
      self->activated(x, y);
    else if (m == "SecondaryActivate")
      self->raise(TrayEvent::Kind::Click, MouseButton::Middle);
    else if (m == "ContextMenu")
      self->raise(TrayEvent::Kind::Click, MouseButton::Right);
    // Scroll: nothing to do.
  }

  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                   GError** error, gpointer data) {
    // A null value means a name outside kItemXml. The error set here becomes the D-Bus reply.
    GVariant* value = static_cast<SniTray*>(data)->property(name);
    if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return value;
  }

  static void on_item_activated(DbusmenuMenuitem*, guint, gpointer data) {
    auto* binding = static_cast<MenuBinding*>(data);
    binding->tray->menu_chosen(binding->id);
  }

  static void on_name_acquired(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    self->name_acquired_ = true;
    self->try_register();
  }

  static void on_name_lost(GDBusConnection*, const gchar* name, gpointer data) {
    // Warns only if the name had been held. Failing to acquire it at first ends here silently, and
    // try_register then never passes.
    auto* self = static_cast<SniTray*>(data);
    if (self->name_acquired_) warn(std::string("lost the bus name ") + name);
    self->name_acquired_ = false;
  }

  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    self->watcher_present_ = true;
    // A host that registered before this watch began sends us no signal, so the current state is
    // asked for explicitly.
    self->ask_for_host();
    self->try_register();
  }

  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    // Registration and host state belonged to the vanished watcher. A new watcher starts over
    // through on_watcher_appeared.
    self->watcher_present_ = false;
    self->host_registered_ = false;
    self->item_registered_ = false;
  }

  static void on_host_registered(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                 GVariant*, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    // Signals with no watcher present are ignored, so host_registered_ never outlives the watcher.
    if (self->watcher_present_) self->host_registered_ = true;
  }

  static void on_host_unregistered(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                   GVariant*, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    // Another host may still be there.
    self->host_registered_ = false;
    if (self->watcher_present_) self->ask_for_host();
  }

  static void on_host_answer(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!reply) {
      // Cancelled means the tray is gone and data with it; a watcher that
      // does not answer counts as one without a host.
      g_error_free(error);
      return;
    }
    auto* self = static_cast<SniTray*>(data);
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    // A reply that arrives after the watcher vanished, or a value that is not a boolean, leaves
    // host_registered_ as it is.
    if (self->watcher_present_ && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
      self->host_registered_ = g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
  }

  static void on_registered(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply) {
      g_variant_unref(reply);
      // Stays true until on_watcher_vanished clears it.
      static_cast<SniTray*>(data)->item_registered_ = true;
      return;
    }
    // Cancelled means the tray is gone and data with it.
    if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
      warn(std::string("the watcher refused the item: ") + error->message);
    g_error_free(error);
  }

  TraySpec spec_;
  GDBusConnection* connection_;
  std::string bus_name_;
  std::vector<std::uint8_t> argb_;
  GDBusNodeInfo* node_info_ = nullptr;
  DbusmenuMenuitem* root_ = nullptr;
  DbusmenuServer* server_ = nullptr;
  std::vector<std::pair<DbusmenuMenuitem*, std::unique_ptr<MenuBinding>>> bindings_;
  GCancellable* cancellable_ = nullptr;
  guint registration_id_ = 0;
  guint owner_id_ = 0;
  guint watch_id_ = 0;
  guint signal_ids_[2] = {0, 0};
  bool name_acquired_ = false;
  bool watcher_present_ = false;
  bool host_registered_ = false;
  bool item_registered_ = false;
  gint64 last_activate_ = -1;
  gint32 last_x_ = 0, last_y_ = 0;
};

// Main thread only; never destroyed, so nothing of GLib runs at exit.
std::map<std::string, std::unique_ptr<SniTray>, std::less<>>& trays() {
  static auto* all = new std::map<std::string, std::unique_ptr<SniTray>, std::less<>>();
  return *all;
}

Result<> check_icon(const TrayIconImage& icon) {
  // Example: a 16×16 icon must bring exactly 1024 bytes, and a width of 0 or 1025 is rejected. The
  // product is taken in size_t.
  if (icon.width == 0 || icon.height == 0 || icon.width > kMaxIconSide || icon.height > kMaxIconSide)
    return fail("tray: the icon must be between 1 and 1024 pixels on each side");
  if (icon.rgba.size() != std::size_t{icon.width} * icon.height * 4)
    return fail("tray: the icon's pixel data does not match its size");
  return {};
}

}  // namespace

Result<> create_sni_tray(TraySpec desc) {
  // The duplicate-id check comes first, so that message wins over the one-tray rule for a repeated
  // id.
  if (trays().contains(desc.id)) return fail("tray: a tray icon with id \"" + desc.id + "\" exists already");
  if (!trays().empty()) return fail("tray: only one tray icon at a time is supported on this desktop");
  if (desc.icon) {
    if (auto ok = check_icon(*desc.icon); !ok) return ok;
  }

  GError* error = nullptr;
  GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!connection) {
    // Then no panel could show the icon, just as when none runs: the
    // application goes on without it rather than not starting at all.
    warn(std::string("no D-Bus session bus, so no tray icon: ") + (error ? error->message : "unknown error"));
    if (error) g_error_free(error);
    // A null entry still reserves the id. The one-tray rule and remove_sni_tray therefore see it,
    // while sni_tray_shown skips it.
    trays().emplace(desc.id, nullptr);
    return {};
  }

  static unsigned serial = 0;
  // Example: process 4242's first tray is "org.kde.StatusNotifierItem-4242-1". The serial grows
  // even when start fails, so a retry uses a new name.
  std::string bus_name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
  const std::string id = desc.id;
  auto tray = std::make_unique<SniTray>(std::move(desc), connection, std::move(bus_name));
  // On failure the unique_ptr destroys the tray, which releases the connection and anything start
  // had set up; nothing enters the map.
  if (auto ok = tray->start(); !ok) return ok;
  trays().emplace(id, std::move(tray));
  return {};
}

bool sni_tray_shown() {
  // True as soon as any live tray reports a watcher, a registered host and a registered item.
  for (const auto& [id, tray] : trays())
    if (tray && tray->shown()) return true;
  return false;
}

bool remove_sni_tray(std::string_view id) {
  auto& all = trays();
  auto it = all.find(id);
  if (it == all.end()) return false;
  // Erasing destroys the SniTray, which unexports the item and gives up its bus name. A null entry
  // is erased the same way and also yields true.
  all.erase(it);
  return true;
}

}  // namespace wsh::gtk
