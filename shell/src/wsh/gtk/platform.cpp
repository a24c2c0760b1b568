/*
 * Maps desktop services onto XDG, GLib, GTK and Linux calls. paint_on_cpu_without_gpu() records in
 * a process-wide flag whether it set the CPU painting variable itself.
 * open_uri_with_default_handler() and exec_self() read that flag to keep the setting away from the
 * programs they start. It must run before either of them for the filtering to apply.
 * read_own_argv() and restart_executable() supply what exec_self() needs for a restart.
 */
#include "wsh/gtk/platform.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "wsh/installation.hpp"

namespace wsh::gtk {

Result<std::filesystem::path> data_dir_for(std::string_view identifier) {
  // The identifier must be one plain path component so the result stays under the base:
  // "com.example" gives base/com.example, while "a/b" and ".." fail.
  if (identifier.empty() || identifier == "." || identifier == ".." ||
      identifier.find('/') != std::string_view::npos || identifier.find('\0') != std::string_view::npos)
    return fail("the bundle identifier does not name a directory");
  std::filesystem::path base;
  // A relative XDG_DATA_HOME is ignored, as is a relative HOME; the account's home directory from
  // GLib is the last resort.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    base = std::filesystem::path(home) / ".local" / "share";
  } else if (const char* pw_home = g_get_home_dir(); pw_home && pw_home[0] == '/') {
    base = std::filesystem::path(pw_home) / ".local" / "share";
  } else {
    return fail("unable to determine the home directory");
  }
  return base / std::string(identifier);
}

std::filesystem::path downloads_dir() {
  std::error_code ec;
  // The error_code overload keeps a missing or unreadable directory from throwing; any such case
  // falls back to the home directory.
  if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
      dir && dir[0] == '/' && std::filesystem::is_directory(dir, ec))
    return dir;
  return g_get_home_dir();
}

namespace {

constexpr const char* kCpuPainting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
// True only when this process set the variable, not the user, so that only our own value is
// stripped from children.
std::atomic<bool> cpu_painting_set{false};

}  // namespace

void paint_on_cpu_without_gpu(bool gpu_gl) {
  // A value already in the environment is the user's: it is left alone, and the flag stays false
  // so it is passed on.
  if (gpu_gl || g_getenv(kCpuPainting)) return;
  g_setenv(kCpuPainting, "1", FALSE);
  cpu_painting_set = true;
}

void open_uri_with_default_handler(const std::string& uri) {
  if (uri.empty() || uri.find('\0') != std::string::npos) return;
  GAppLaunchContext* launch = g_app_launch_context_new();
  // The user's browser paints as it would without us.
  if (cpu_painting_set) g_app_launch_context_unsetenv(launch, kCpuPainting);
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), launch, &error)) {
    if (error) g_error_free(error);
  }
  g_object_unref(launch);
}

std::optional<std::filesystem::path> run_save_dialog(const std::string& title, const std::string& suggested_name,
                                                     GtkWindow* parent) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Отмена",
                                                  GTK_RESPONSE_CANCEL, "_Сохранить", GTK_RESPONSE_ACCEPT, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  // Not the process's working directory, which GTK would show otherwise.
  gtk_file_chooser_set_current_folder(chooser, downloads_dir().c_str());
  if (!suggested_name.empty()) gtk_file_chooser_set_current_name(chooser, suggested_name.c_str());
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  std::optional<std::filesystem::path> chosen;
  // gtk_dialog_run blocks in a nested main loop until the user answers or closes the dialog.
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (char* file = gtk_file_chooser_get_filename(chooser)) {
      chosen = std::filesystem::path(file);
      g_free(file);
    }
  }
  gtk_widget_destroy(dialog);
  return chosen;
}

std::vector<std::string> read_own_argv() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> argv;
  // Arguments are NUL-terminated: "a\0b\0" yields start 0 to "a", start 2 to "b", then start 4
  // equals the size and the loop stops without an empty entry.
  std::size_t start = 0;
  while (start < all.size()) {
    auto end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    argv.emplace_back(all.substr(start, end - start));
    start = end + 1;
  }
  return argv;
}

std::filesystem::path restart_executable() {
  auto exe = own_executable();
  if (!exe) return "/proc/self/exe";
  if (auto installed = find_installation(*exe)) return installed->launcher();
  return *exe;
}

std::string exec_self(const std::filesystem::path& executable, const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  // An empty argv still gets a fixed argv[0], since execve expects at least a program name.
  if (args.empty()) args.push_back(const_cast<char*>("pelnor"));
  args.push_back(nullptr);
  // The next run gets the environment this one was given: what we set for
  // ourselves would read as the user's choice there.
  std::vector<char*> env;
  const std::string own = std::string(kCpuPainting) + "=";
  // Entries are borrowed pointers into environ, valid until execve replaces the process.
  for (char** e = environ; e && *e; ++e)
    if (!cpu_painting_set || !std::string_view(*e).starts_with(own)) env.push_back(*e);
  env.push_back(nullptr);
  // Nothing of this run (sockets, the X connection, locks) passes to the next.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd < 65536; ++fd) {
      const int flags = ::fcntl(fd, F_GETFD);
      if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
  }
  ::execve(executable.c_str(), args.data(), env.data());
  // Reached only when execve failed; errno still holds its cause.
  return std::string("unable to restart: ") + std::strerror(errno);
}

}  // namespace wsh::gtk
