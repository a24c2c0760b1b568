// Services of the desktop the backend hands to the program: data directory,
// default handler, save dialog, and the process's own command line for a
// restart.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wsh/types.hpp"

namespace wsh::gtk {

// $XDG_DATA_HOME (when absolute) or ~/.local/share, joined with identifier.
// Fails for an identifier that is empty or not one plain path component.
Result<std::filesystem::path> data_dir_for(std::string_view identifier);

// The directory downloads are proposed into and save dialogs open in: the
// user's XDG download directory when it exists, else the home directory.
std::filesystem::path downloads_dir();

// Without a GPU, has Skia paint on the CPU in every web process: its GL
// painting would be the CPU's work too, with some 20 MiB of caches in each
// process that composites with GL. Call before any web process or other
// thread starts; a value the user set stays.
void paint_on_cpu_without_gpu(bool gpu_gl);

// Hands uri to the desktop's default handler as one argument (no shell),
// without the setting paint_on_cpu_without_gpu() made for this process.
// Blocking; failures are dropped.
void open_uri_with_default_handler(const std::string& uri);

// Modal save dialog (main thread): the chosen path, or nothing on cancel.
std::optional<std::filesystem::path> run_save_dialog(const std::string& title, const std::string& suggested_name,
                                                     GtkWindow* parent);

// This process's argv, read from /proc/self/cmdline.
std::vector<std::string> read_own_argv();

// What a restart starts: for an installed copy its launcher, which follows
// the installation's current link (an update may have replaced this
// process's own file); otherwise this process's executable.
std::filesystem::path restart_executable();

// Replaces the process with a fresh start of executable with argv, in the
// environment this process was given (without paint_on_cpu_without_gpu()'s
// setting). Returns only on failure, with its text.
std::string exec_self(const std::filesystem::path& executable, const std::vector<std::string>& argv);

}  // namespace wsh::gtk
