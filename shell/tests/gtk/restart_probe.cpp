// Probe for the restart test: records each run (its arguments, how many
// descriptors it inherited and its CPU painting setting) in the file argv[1];
// the first run restarts, the second exits with 5. A watchdog ends a run that
// hangs.
// With the argument "--swap-current" the probe runs from an installation
// (lib/pelnor/versions/<v>/pelnor): its first run points the installation's
// current link at versions/next, as an update does, before it restarts, and
// each run also records the executable it runs as.
#include <dirent.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <glib.h>

#include "wsh/app.hpp"
#include "wsh/gtk/gtk_backend.hpp"

// Open descriptors beyond stdin, stdout and stderr.
int inherited_descriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  int count = 0;
  while (dirent* e = readdir(dir)) {
    const int fd = std::atoi(e->d_name);
    if (e->d_name[0] != '.' && fd > 2 && fd != dirfd(dir)) ++count;
  }
  closedir(dir);
  return count;
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const int fds = inherited_descriptors();
  const std::string record = argv[1];
  std::string line = "run";
  bool swap = false;
  for (int i = 1; i < argc; ++i) {
    line += (i == 1 ? " " : "|") + std::string(argv[i]);
    swap = swap || std::string(argv[i]) == "--swap-current";
  }
  if (swap) line += " exe=" + std::filesystem::read_symlink("/proc/self/exe").string();
  std::string before;
  {
    std::ifstream in(record);
    before.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const char* cpu = std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING");
  std::ofstream(record, std::ios::app) << line << " fds=" << fds << " cpu=" << (cpu ? cpu : "unset") << "\n";
  const bool first = before.empty();
  if (!first && before.find('\n') != before.rfind('\n')) return 3;  // more than two runs: never loop

  g_timeout_add_seconds(20, [](gpointer) -> gboolean { std::_Exit(4); }, nullptr);
  wsh::Context context;
  context.config.identifier = "com.pelnor.desktop.test";
  wsh::Builder builder;
  auto app = builder.build(std::move(context));
  if (!app) return 6;
  return app->run([first, swap](const wsh::AppHandle& handle, const wsh::RunEvent& e) {
    if (e.kind != wsh::RunEventKind::Ready) return;
    if (first && swap) {
      const auto root = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path();
      std::filesystem::create_symlink("versions/next", root / "current.next");
      std::filesystem::rename(root / "current.next", root / "current");
    }
    if (first)
      handle.restart();
    else
      handle.exit(5);
  });
}
