// The shell plug-ins: each factory returns a plug-in ready to register with
// wsh::Builder. Every plug-in answers its own commands "plugin:<id>|<name>";
// a command this platform cannot carry out yet is rejected with an error
// text, never answered with a silent success.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "wsh/app.hpp"

namespace wsh::plugins {

// Native dialogs ("dialog").
Plugin dialog();
// Page file access ("fs").
Plugin fs();
// Notifications ("notification").
Plugin notification();
// Process control ("process"): restart and exit of the application.
Plugin process();

// Called with the second launch's command line (argv[0] first) and working
// directory, on a worker of the async runtime.
using SecondInstanceCallback =
    std::function<void(const AppHandle& app, std::vector<std::string> args, std::string cwd)>;

// Single-instance guard ("single-instance"). Its setup either makes this
// process the running instance (it then listens for later launches until
// the Exit run event) or hands this launch to the running instance and ends
// the process with exit code 0.
Plugin single_instance(SecondInstanceCallback on_second_instance);

// Self-updater ("updater"): reads its endpoint and public key from
// Config::plugins["updater"] at setup and updates the installation this
// process runs from.
Plugin updater();
// The same for the installation that holds executable (tests).
Plugin updater(std::filesystem::path executable);

// How the application is started at login.
enum class AutostartLauncher {
  // A per-user launch entry (on Linux desktops an XDG autostart entry).
  PerUserEntry,
};

struct AutostartOptions {
  std::string app_name;
  AutostartLauncher launcher = AutostartLauncher::PerUserEntry;
  std::vector<std::string> args;
};

// Launch-at-login service ("autostart"). Setting it up only prepares it:
// the launch entry is neither written nor removed.
Plugin autostart(AutostartOptions options);

}  // namespace wsh::plugins
