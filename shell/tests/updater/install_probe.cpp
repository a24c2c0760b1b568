// Installs one package into an installation, as the updater does once the
// package has been verified: install_probe EXECUTABLE PACKAGE VERSION, where
// EXECUTABLE is the running version's executable inside the installation.
// The kill test ends it at random moments.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "wsh/installation.hpp"
#include "wsh/plugins/update_install.hpp"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  auto installation = wsh::find_installation(argv[1]);
  auto version = wsh::SemVer::parse(argv[3]);
  const int fd = ::open(argv[2], O_RDONLY | O_CLOEXEC);
  if (!installation || !version || fd < 0) return 3;
  auto done = wsh::plugins::install_package(*installation, fd, *version);
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().c_str());
    return 1;
  }
  return 0;
}
