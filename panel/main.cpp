// wardlane-panel: a web page for the operator of one server or of a cluster, over RCON.
//
//   wardlane-panel SETTINGS [--listen ADDRESS] [--port PORT]

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>
#include <asio.hpp>

#include "panel/app.h"
#include "panel/settings.h"

// Reads the settings and the listen options, and exits with 2 when the settings are bad or the
// address is not an IP address. It warns when the address is not loopback, then builds the panel,
// exiting with 1 when it cannot listen. It prints the watched servers and the login address, and
// runs the io_context until SIGINT or SIGTERM, when it stops the panel and the io_context. The
// panel's log lines go to standard output; errors go to standard error. Everything, panel and
// signal handler alike, runs on the one io_context thread that calls io.run().
int main(int argc, char** argv) {
  CLI::App cli("wardlane-panel: every server of a cluster on one page, over RCON");
  std::string settings_path;
  panel::PanelOptions options;
  cli.add_option("settings", settings_path, "the settings file naming the servers (see the README)")
      ->required();
  cli.add_option("--listen", options.address,
                 "the address to serve the page at (default 127.0.0.1: this machine only)");
  cli.add_option("--port", options.port, "the port to serve the page at (0: any free one)")
      ->capture_default_str();
  CLI11_PARSE(cli, argc, argv);

  panel::Settings settings;
  try {
    settings = panel::ReadSettings(settings_path);
  } catch (const panel::SettingsError& error) {
    std::cerr << "wardlane-panel: " << error.what() << "\n";
    return 2;
  }
  asio::error_code address_error;
  const asio::ip::address address = asio::ip::make_address(options.address, address_error);
  if (address_error) {
    std::cerr << "wardlane-panel: --listen " << options.address << " is not an IP address\n";
    return 2;
  }
  if (!address.is_loopback()) {
    std::cerr << "wardlane-panel: warning: serving at " << options.address
              << ", which other machines can reach: the page, the login token and the session "
                 "cross the network unencrypted. Prefer 127.0.0.1 and an SSH tunnel.\n";
  }
  options.log = [](const std::string& line) { std::cout << line << std::endl; };

  asio::io_context io;
  std::unique_ptr<panel::Panel> app;
  try {
    app = std::make_unique<panel::Panel>(io.get_executor(), settings, options);
  } catch (const std::system_error& error) {
    std::cerr << "wardlane-panel: cannot serve at " << options.address << ":" << options.port
              << ": " << error.code().message() << "\n";
    return 1;
  }
  app->Start();
  std::cout << "wardlane-panel: watching " << settings.servers.size() << " server"
            << (settings.servers.size() == 1 ? "" : "s") << ":";
  for (const auto& server : settings.servers) {
    std::cout << " " << server.name << " (" << server.host << ":" << server.port << ")";
  }
  std::cout << "\nwardlane-panel: open this address to log in (it holds a secret: keep it to "
               "yourself):\nlogin: "
            << app->LoginAddress() << std::endl;

  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const asio::error_code&, int) {
    app->Stop();
    io.stop();
  });
  io.run();
  std::cout << "wardlane-panel: stopped" << std::endl;
  return 0;
}
