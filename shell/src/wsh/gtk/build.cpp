// Builder::build on the GTK backend.
#include <exception>

#include "wsh/app.hpp"
#include "wsh/gtk/gtk_backend.hpp"
#include "wsh/gtk/proxy_resolver.hpp"

namespace wsh {

Result<App> Builder::build(Context context) {
  auto shared = std::make_shared<const Context>(std::move(context));
  auto made = gtk::GtkBackend::create(shared);
  if (!made) return fail(made.error());
  std::shared_ptr<gtk::GtkBackend> backend = std::move(*made);
  // Requests of our own go through the proxy the web engine uses.
  gtk::install_glib_proxy_resolver();

  auto core = std::make_shared<AppCore>();
  core->backend = backend;
  core->runtime = make_thread_pool_runtime(4);
  core->context = shared;
  register_state(core->state);
  backend->attach(core, std::move(plugins_), invoke_, setup_);

  const AppHandle handle(core);
  // In registration order; the first failure is the build's.
  for (const auto& plugin : backend->plugins()) {
    if (!plugin.setup) continue;
    Result<> done;
    try {
      done = plugin.setup(handle);
    } catch (const std::exception& e) {
      done = fail(std::string("plugin ") + plugin.id + ": " + e.what());
    } catch (...) {
      done = fail("plugin " + plugin.id + " failed to set up");
    }
    if (!done) return fail(done.error());
  }
  return App(handle, [backend](RunEventHandler handler) { return backend->run(std::move(handler)); });
}

}  // namespace wsh
