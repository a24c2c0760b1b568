// The tray icon in a real D-Bus session: a StatusNotifierWatcher of the
// test's own on a second connection, and GDBus calls such as a host makes.
#include <gio/gio.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wsh/gtk/tray_sni.hpp"

using namespace std::chrono_literals;

namespace {

// Runs the default main context until done() or the time-out.
bool iterate_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
  // The deadline is fixed once, and done() is checked before any iteration, so a condition that is
  // already true returns true at once. The result is false only when time runs out with done()
  // still false.
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    // A non-blocking iteration plus a 1 ms sleep makes this a poll. A done() that depends on a
    // plain flag is rechecked about every millisecond, and the deadline is honoured even when no
    // source is ready.
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

// A method call on connection, its reply awaited while the main context
// runs (the item answers on that same context).
GVariant* call(GDBusConnection* connection, const std::string& dest, const char* path, const char* iface,
               const char* method, GVariant* params, std::string* error_text = nullptr) {
  // The reply lands in this stack frame through the user-data pointer. The call's 3000 ms time-out
  // lies inside iterate_until's 5 s default, so a reply or an error is delivered while the frame
  // is being waited on.
  struct State {
    GVariant* reply = nullptr;
    std::string error;
    bool done = false;
  } state;
  // A floating params value is consumed by g_dbus_connection_call, so callers pass a fresh
  // g_variant_new result and do not unref it.
  g_dbus_connection_call(
      connection, dest.c_str(), path, iface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* s = static_cast<State*>(data);
        GError* error = nullptr;
        // On failure the reply stays null and only the message is kept, so a caller without
        // error_text just sees nullptr.
        s->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (error) {
          s->error = error->message;
          g_error_free(error);
        }
        s->done = true;
      },
      &state);
  iterate_until([&] { return state.done; });
  // On success *error_text is set to the empty string.
  if (error_text) *error_text = state.error;
  return state.reply;
}

// This is the watcher interface as a host sees it. Only RegisterStatusNotifierItem and the three
// properties get real answers from on_call and on_property.
constexpr const char* kWatcherXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>)xml";

// The watcher a desktop's panel would run, on its own bus connection; with
// host false, one that no host has registered with yet.
class Watcher {
 public:
  // The object is registered before the name is requested, so a call that arrives once the name is
  // owned already finds /StatusNotifierWatcher. No name-lost handler is given.
  explicit Watcher(GDBusConnection* connection, bool host = true) : host_(host), connection_(connection) {
    info_ = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    // The table is shared by every Watcher; each instance is told apart by the this pointer passed
    // as user data.
    static const GDBusInterfaceVTable vtable = {on_call, on_property, nullptr, {}};
    registration_ = g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher", info_->interfaces[0],
                                                      &vtable, this, nullptr, nullptr);
    owner_ = g_bus_own_name_on_connection(
        connection_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer d) { static_cast<Watcher*>(d)->owned = true; }, nullptr, this,
        nullptr);
    // Construction blocks, for at most 5 s, until the name is acquired, so a test that goes on
    // finds the watcher under its well-known name.
    iterate_until([&] { return owned; });
  }
  // Releasing the name is how the item can see the watcher go. The tests reset watcher_ for
  // exactly that and expect sni_tray_shown() to turn false.
  ~Watcher() {
    g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(connection_, registration_);
    g_dbus_node_info_unref(info_);
  }

  // A host comes or goes, as the watcher tells its items.
  void set_host(bool host) {
    // host_ is updated before the signal, so an IsStatusNotifierHostRegistered read made after the
    // signal agrees with it.
    host_ = host;
    // A null destination broadcasts the signal to every listener on the bus.
    g_dbus_connection_emit_signal(connection_, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  host ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered", nullptr,
                                  nullptr);
  }

  // This is set only by the name-acquired callback and read by the constructor's wait.
  bool owned = false;
  struct Registration {
    std::string sender;
    std::string service;
  };
  // Entries are kept in arrival order, one per RegisterStatusNotifierItem call, duplicates
  // included. sender is the caller's unique connection name; service is the argument it passed.
  std::vector<Registration> registrations;

 private:
  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer d) {
    auto* self = static_cast<Watcher*>(d);
    // RegisterStatusNotifierHost and any other method fall through unrecorded but still get an
    // empty success reply.
    if (std::string_view(method) == "RegisterStatusNotifierItem") {
      const gchar* service = nullptr;
      // "&s" borrows the string from params; it is copied into a std::string before the handler
      // returns.
      g_variant_get(params, "(&s)", &service);
      self->registrations.push_back({sender, service});
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  // The items list is always reported empty, even after registrations.
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                               GError**, gpointer d) {
    const std::string_view n = name;
    if (n == "RegisteredStatusNotifierItems") return g_variant_new_strv(nullptr, 0);
    if (n == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(static_cast<Watcher*>(d)->host_);
    // Per the XML the only other readable property is ProtocolVersion, which reads 0.
    return g_variant_new_int32(0);
  }

  bool host_;
  GDBusConnection* connection_;
  GDBusNodeInfo* info_ = nullptr;
  guint registration_ = 0;
  guint owner_ = 0;
};

// The session the tests were started in (the private buses below replace
// the variable while they are up).
const std::string& session_at_start() {
  // The static captures the variable once, on the first call, which a namespace-scope reference
  // makes happen before any test runs. g_test_dbus_up later rewrites DBUS_SESSION_BUS_ADDRESS, so
  // this keeps the original; an unset variable gives "".
  static const std::string address = [] {
    const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return std::string(a ? a : "");
  }();
  return address;
}
// Noted before the first test brings a private bus up.
[[maybe_unused]] const std::string& kSessionAtStart = session_at_start();

class SniTray : public ::testing::Test {
 protected:
  void SetUp() override {
    if (session_at_start().empty()) GTEST_SKIP() << "no D-Bus session (run inside dbus-run-session)";
    // Tests running side by side share the session, and only one of them
    // could own the watcher's name: each gets a bus daemon of its own.
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    // g_test_dbus_up points DBUS_SESSION_BUS_ADDRESS at this private daemon. That is where the
    // tray under test goes, as the last test's override of the variable relies on.
    g_test_dbus_up(bus_);
    GError* error = nullptr;
    // Authenticating as a client and registering as a message-bus peer gives host_ a unique name,
    // so the watcher can own a name on it and calls can be routed to the item.
    host_ = g_dbus_connection_new_for_address_sync(
        g_test_dbus_get_bus_address(bus_),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    // error->message is evaluated only when the assertion fails, that is when error is set. If
    // SetUp stops here, TearDown still runs, hence its null checks.
    ASSERT_NE(host_, nullptr) << error->message;
  }
  void TearDown() override {
    // The item leaves the bus before the watcher and the bus go. A false return, when the test
    // already removed the item or never made one, is ignored.
    wsh::gtk::remove_sni_tray("pelnor-tray");
    // The watcher unregisters on host_, so it must go while that connection is still open.
    watcher_.reset();
    if (host_) {
      // 50 ms of iterating lets pending dispatches, such as the name release and the item's
      // reaction to it, run before the connection closes.
      iterate_until([] { return false; }, 50ms);
      g_dbus_connection_close_sync(host_, nullptr, nullptr);
      g_object_unref(host_);
    }
    if (bus_) {
      g_test_dbus_down(bus_);
      g_object_unref(bus_);
    }
  }

  // The TraySpec the Desktop shell passes: two items around a separator.
  wsh::TraySpec desc() {
    wsh::TraySpec s;
    s.id = "pelnor-tray";
    s.tooltip = "Pelnor";
    // Width 2 times height 1 times 4 bytes gives 8 RGBA bytes; the first test expects these
    // reordered to ARGB.
    s.icon = wsh::TrayIconImage{2, 1, {0x10, 0x20, 0x30, 0xff, 0xa0, 0xb0, 0xc0, 0x80}};
    // on_menu_event reports the ids "open" and "quit"; the non-ASCII labels check that UTF-8
    // survives the bus.
    s.menu = {wsh::MenuEntry::item("open", "Открыть Pelnor"), wsh::MenuEntry::separator(),
              wsh::MenuEntry::item("quit", "Выйти")};
    // The first test reads this back as ItemIsMenu false.
    s.show_menu_on_left_click = false;
    // Both callbacks capture this; TearDown removes the tray before the fixture is destroyed.
    s.on_menu_event = [this](const std::string& id) { menu_events_.push_back(id); };
    s.on_tray_event = [this](const wsh::TrayEvent& e) { tray_events_.push_back(e); };
    return s;
  }

  // This blocks until the watcher owns its name on host_; host false means it reports no
  // registered host.
  void start_watcher(bool host = true) { watcher_.emplace(host_, host); }

  // The item's bus name, as a host finds it on the bus.
  std::string item_name() {
    // The name is cached after the first find. With pid 4242 the prefix is
    // "org.kde.StatusNotifierItem-4242-". ListNames is polled for up to 5 s; if several names
    // match, the last one listed wins, and a time-out leaves "".
    if (!item_name_.empty()) return item_name_;
    const std::string prefix = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-";
    iterate_until([&] {
      GVariant* reply = call(host_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "ListNames", nullptr);
      if (!reply) return false;
      GVariantIter* names = nullptr;
      const gchar* name = nullptr;
      g_variant_get(reply, "(as)", &names);
      while (g_variant_iter_next(names, "&s", &name))
        if (std::string_view(name).starts_with(prefix)) item_name_ = name;
      g_variant_iter_free(names);
      g_variant_unref(reply);
      return !item_name_.empty();
    });
    return item_name_;
  }

  // Properties.Get answers "(v)", so the boxed value is unwrapped. The result is nullptr on any
  // call error, otherwise a reference the caller must unref.
  GVariant* item_property(const char* name) {
    GVariant* reply = call(host_, item_name(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (!reply) return nullptr;
    GVariant* boxed = nullptr;
    g_variant_get(reply, "(v)", &boxed);
    g_variant_unref(reply);
    return boxed;
  }

  void call_item(const char* method, GVariant* params) {
    GVariant* reply = call(host_, item_name(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", method, params);
    // A fatal assertion here ends only this helper, not the test; the test's own size checks then
    // catch the missing event.
    ASSERT_NE(reply, nullptr) << method;
    g_variant_unref(reply);
  }

  struct MenuItem {
    int id;
    std::string label;
    std::string type;
    bool enabled;
  };

  // The menu's top level as a host reads it; empty until it is exported.
  std::vector<MenuItem> menu_layout(const std::string& path) {
    // Parent 0 is the root, depth -1 asks for the whole tree, and an empty name list asks for all
    // properties.
    GVariant* reply = call(host_, item_name(), path.c_str(), "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    std::vector<MenuItem> items;
    if (!reply) return items;
    guint revision = 0;
    GVariant* layout = nullptr;
    g_variant_get(reply, "(u@(ia{sv}av))", &revision, &layout);
    // The layout is (id, properties, children), so child 2 is the av of top-level entries, each
    // boxed in a variant.
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      MenuItem item{};
      GVariant* props = nullptr;
      // The nullptr for the children array skips it, so nested submenus are not read.
      g_variant_get(child, "(i@a{sv}@av)", &item.id, &props, nullptr);
      const gchar* text = nullptr;
      if (g_variant_lookup(props, "label", "&s", &text)) item.label = text;
      if (g_variant_lookup(props, "type", "&s", &text)) item.type = text;
      gboolean enabled = TRUE;  // absent means enabled
      g_variant_lookup(props, "enabled", "b", &enabled);
      item.enabled = enabled;
      items.push_back(item);
      g_variant_unref(props);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(reply);
    return items;
  }

  std::string menu_path() {
    // If the Menu property can't be read, the path is "", and menu_layout then gets no reply and
    // yields no items.
    GVariant* v = item_property("Menu");
    if (!v) return {};
    std::string path = g_variant_get_string(v, nullptr);
    g_variant_unref(v);
    return path;
  }

  std::vector<MenuItem> wait_for_menu() {
    std::vector<MenuItem> items;
    const std::string path = menu_path();
    // The path is read once; GetLayout is repeated until the top level has entries, or yields an
    // empty vector after 5 s.
    iterate_until([&] {
      items = menu_layout(path);
      return !items.empty();
    });
    return items;
  }

  GTestDBus* bus_ = nullptr;
  GDBusConnection* host_ = nullptr;
  std::string item_name_;
  std::optional<Watcher> watcher_;
  std::vector<std::string> menu_events_;
  std::vector<wsh::TrayEvent> tray_events_;
};

TEST_F(SniTray, RegistersWithTheWatcherAndShowsIconTooltipAndMenu) {
  start_watcher();
  ASSERT_TRUE(wsh::gtk::create_sni_tray(desc()).has_value());
  // Registration with the watcher happens asynchronously after create_sni_tray returns.
  ASSERT_TRUE(iterate_until([&] { return !watcher_->registrations.empty(); })) << "never registered";
  // The service the item registered must be its own bus name, the one a host would call.
  EXPECT_EQ(watcher_->registrations[0].service, item_name());

  auto text = [&](const char* name) {
    GVariant* v = item_property(name);
    // "<missing>" turns a failed Get into a readable mismatch instead of a null dereference.
    std::string s = v ? g_variant_get_string(v, nullptr) : "<missing>";
    if (v) g_variant_unref(v);
    return s;
  };
  EXPECT_EQ(text("Id"), "pelnor-tray");
  EXPECT_EQ(text("Title"), "Pelnor");
  EXPECT_EQ(text("Status"), "Active");
  EXPECT_EQ(text("Category"), "ApplicationStatus");

  GVariant* tooltip = item_property("ToolTip");
  ASSERT_NE(tooltip, nullptr);
  const gchar* title = nullptr;
  // ToolTip is (icon name, pixmaps, title, description), so child 2 is the title.
  g_variant_get_child(tooltip, 2, "&s", &title);
  EXPECT_STREQ(title, "Pelnor");
  g_variant_unref(tooltip);

  GVariant* is_menu = item_property("ItemIsMenu");
  ASSERT_NE(is_menu, nullptr);
  EXPECT_FALSE(g_variant_get_boolean(is_menu)) << "a left click must not open the menu";
  g_variant_unref(is_menu);

  // One pixmap, ARGB in network byte order.
  GVariant* pixmaps = item_property("IconPixmap");
  // IconPixmap is a(iiay): one entry per size, here a single 2×1 image.
  ASSERT_NE(pixmaps, nullptr);
  ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
  gint32 w = 0, h = 0;
  GVariant* bytes = nullptr;
  g_variant_get_child(pixmaps, 0, "(ii@ay)", &w, &h, &bytes);
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 1);
  gsize n = 0;
  const auto* data = static_cast<const guint8*>(g_variant_get_fixed_array(bytes, &n, 1));
  // Each RGBA pixel moves alpha to the front: 10 20 30 ff becomes ff 10 20 30, and a0 b0 c0 80
  // becomes 80 a0 b0 c0.
  EXPECT_EQ(std::vector<guint8>(data, data + n),
            (std::vector<guint8>{0xff, 0x10, 0x20, 0x30, 0x80, 0xa0, 0xb0, 0xc0}));
  g_variant_unref(bytes);
  g_variant_unref(pixmaps);

  const auto items = wait_for_menu();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].label, "Открыть Pelnor");
  EXPECT_TRUE(items[0].enabled);
  EXPECT_EQ(items[1].type, "separator");
  EXPECT_EQ(items[2].label, "Выйти");
  EXPECT_TRUE(items[2].enabled);
}

TEST_F(SniTray, RegistersOnceAWatcherAppears) {
  ASSERT_TRUE(wsh::gtk::create_sni_tray(desc()).has_value());
  // Without a watcher the item is still on the bus for anyone who asks.
  GVariant* id = nullptr;
  // This read also fills the item_name_ cache while no watcher exists.
  ASSERT_TRUE(iterate_until([&] { return (id = item_property("Id")) != nullptr; }));
  g_variant_unref(id);

  // The same item, not recreated, must register once the watcher's name appears.
  start_watcher();
  ASSERT_TRUE(iterate_until([&] { return !watcher_->registrations.empty(); })) << "never registered";
  EXPECT_EQ(watcher_->registrations[0].service, item_name());
}

// Shown only while a watcher with a registered host has taken the item:
// without one the user cannot see the icon or reach its menu.
TEST_F(SniTray, ShownWhileAHostIsRegistered) {
  ASSERT_TRUE(wsh::gtk::create_sni_tray(desc()).has_value());
  // Waiting 200 ms gives the tray a chance to react before a negative check, which could otherwise
  // pass only because nothing had run yet.
  iterate_until([] { return false; }, 200ms);
  EXPECT_FALSE(wsh::gtk::sni_tray_shown()) << "no watcher";

  // The watcher takes registrations but reports no host.
  start_watcher(/*host=*/false);
  ASSERT_TRUE(iterate_until([&] { return !watcher_->registrations.empty(); })) << "never registered";
  iterate_until([] { return false; }, 200ms);
  EXPECT_FALSE(wsh::gtk::sni_tray_shown()) << "a watcher without a host";

  // Only the watcher's signals change host state here; each expectation polls for up to 5 s.
  watcher_->set_host(true);
  EXPECT_TRUE(iterate_until([] { return wsh::gtk::sni_tray_shown(); })) << "a host registered";
  watcher_->set_host(false);
  EXPECT_TRUE(iterate_until([] { return !wsh::gtk::sni_tray_shown(); })) << "the host went";

  // A panel whose watcher has a host from the start, until it ends.
  watcher_.reset();
  // Resetting the watcher releases its name and leaves the tray not shown.
  EXPECT_TRUE(iterate_until([] { return !wsh::gtk::sni_tray_shown(); }));
  // No set_host signal is sent this time, so being shown must follow from the watcher's own state
  // on arrival.
  start_watcher();
  EXPECT_TRUE(iterate_until([] { return wsh::gtk::sni_tray_shown(); })) << "a watcher with a host";
  watcher_.reset();
  EXPECT_TRUE(iterate_until([] { return !wsh::gtk::sni_tray_shown(); })) << "the watcher went";
}

TEST_F(SniTray, HostCallsBecomeTrayEvents) {
  start_watcher();
  ASSERT_TRUE(wsh::gtk::create_sni_tray(desc()).has_value());
  ASSERT_TRUE(iterate_until([&] { return !watcher_->registrations.empty(); }));
  using Kind = wsh::TrayEvent::Kind;
  using wsh::MouseButton;

  // Activate carries the x and y position. The event must have been raised by the time call_item's
  // reply arrives, since the check that follows does not wait.
  call_item("Activate", g_variant_new("(ii)", 100, 10));
  ASSERT_EQ(tray_events_.size(), 1u);
  EXPECT_EQ(tray_events_[0].kind, Kind::Click);
  EXPECT_EQ(tray_events_[0].button, MouseButton::Left);
  EXPECT_EQ(tray_events_[0].state, wsh::ButtonState::Up);
  EXPECT_EQ(tray_events_[0].id, "pelnor-tray");

  // A second activation right after, at the same place: also a double click.
  call_item("Activate", g_variant_new("(ii)", 101, 10));
  // A second activation 1 px away adds two events: a Click, then a DoubleClick.
  ASSERT_EQ(tray_events_.size(), 3u);
  EXPECT_EQ(tray_events_[1].kind, Kind::Click);
  EXPECT_EQ(tray_events_[2].kind, Kind::DoubleClick);
  EXPECT_EQ(tray_events_[2].button, MouseButton::Left);

  // Far away: a single click again.
  call_item("Activate", g_variant_new("(ii)", 101, 10));
  call_item("Activate", g_variant_new("(ii)", 600, 400));
  // A third activation at the same spot adds only a Click, so a pair that already made a double
  // click is not reused. The far one adds another Click: 3 + 1 + 1 = 5.
  ASSERT_EQ(tray_events_.size(), 5u);
  EXPECT_EQ(tray_events_[3].kind, Kind::Click);
  EXPECT_EQ(tray_events_[4].kind, Kind::Click);

  tray_events_.clear();
  call_item("SecondaryActivate", g_variant_new("(ii)", 0, 0));
  call_item("ContextMenu", g_variant_new("(ii)", 0, 0));
  call_item("Scroll", g_variant_new("(is)", 120, "vertical"));
  // SecondaryActivate gives the middle button and ContextMenu the right; Scroll raises no tray
  // event. Neither counts as a menu event.
  ASSERT_EQ(tray_events_.size(), 2u);
  EXPECT_EQ(tray_events_[0].button, MouseButton::Middle);
  EXPECT_EQ(tray_events_[1].button, MouseButton::Right);
  EXPECT_TRUE(menu_events_.empty());
}

// No watcher is started, because the item and its menu are reachable on the bus without one.
TEST_F(SniTray, ClickedMenuItemRaisesItsId) {
  ASSERT_TRUE(wsh::gtk::create_sni_tray(desc()).has_value());
  const auto items = wait_for_menu();
  ASSERT_EQ(items.size(), 3u);
  const std::string path = menu_path();

  // Clicking index 2 before index 0 checks that each dbusmenu id maps back to its own entry:
  // "quit", then "open".
  for (std::size_t index : {2u, 0u}) {
    GVariant* reply = call(host_, item_name(), path.c_str(), "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", items[index].id, "clicked", g_variant_new_int32(0), 0u));
    ASSERT_NE(reply, nullptr);
    g_variant_unref(reply);
  }
  // Menu events may follow the Event reply, so this waits for both.
  ASSERT_TRUE(iterate_until([&] { return menu_events_.size() == 2; }));
  EXPECT_EQ(menu_events_, (std::vector<std::string>{"quit", "open"}));
  EXPECT_TRUE(tray_events_.empty());
}

TEST_F(SniTray, RefusesBadIconsAndASecondItem) {
  auto bad = desc();
  // Seven bytes for a 2×1 image do not match 2 × 1 × 4, so creation is refused.
  bad.icon->rgba.pop_back();
  EXPECT_FALSE(wsh::gtk::create_sni_tray(bad).has_value());
  bad = desc();
  // A zero-sized image is refused as well.
  bad.icon = wsh::TrayIconImage{0, 0, {}};
  EXPECT_FALSE(wsh::gtk::create_sni_tray(bad).has_value());

  ASSERT_TRUE(wsh::gtk::create_sni_tray(desc()).has_value());
  // A second tray with the same id is refused; removal succeeds once and then reports false.
  EXPECT_FALSE(wsh::gtk::create_sni_tray(desc()).has_value()) << "the id is taken";
  EXPECT_TRUE(wsh::gtk::remove_sni_tray("pelnor-tray"));
  EXPECT_FALSE(wsh::gtk::remove_sni_tray("pelnor-tray"));
}

// A desktop without a session bus shows no tray icon, as one without a
// panel: the icon is still made, so the application starts.
TEST_F(SniTray, WithoutASessionBusTheIconIsMadeButNotExported) {
  // The private bus's address is copied before the variable is overwritten, so it can be put back.
  const std::string address = g_test_dbus_get_bus_address(bus_);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/pelnor-test-bus", 1);
  // Both creates run while the variable points nowhere. It is restored before any assertion can
  // end the test early, so TearDown and later tests see the private bus again.
  const auto made = wsh::gtk::create_sni_tray(desc());
  const auto again = wsh::gtk::create_sni_tray(desc());
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  // The tray is made even though export failed, so an application that needs it still starts.
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_FALSE(again.has_value()) << "the id is taken all the same";
  EXPECT_FALSE(wsh::gtk::sni_tray_shown());
  EXPECT_TRUE(wsh::gtk::remove_sni_tray("pelnor-tray"));
}

}  // namespace
