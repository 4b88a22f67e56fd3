#pragma once
// The development server's console: one command a line, and what it prints.

#include <functional>
#include <string>
#include <vector>

#include "standin/server/server.h"

namespace devserver {

class Console {
 public:
  using Emit = std::function<void(const std::string&)>;

  // Output lines go to `emit` as they arise, so they interleave with log lines in the order things
  // happened.
  Console(standin::Server& server, Emit emit) : server_(server), emit_(std::move(emit)) {}

  // Returns false for quit. Never throws: a bad line gives "error: " and a reason.
  bool Execute(const std::string& line);

  // The console's own commands, then the commands the framework has registered now.
  std::string Help() const;

 private:
  void Run(const std::vector<std::string>& words, const std::string& line);

  standin::Server& server_;
  Emit emit_;
};

// Splits at runs of blanks and tabs.
std::vector<std::string> Words(const std::string& line);
// "plugins.unload NAME: ok", or ": failed: " and the reason: the outcome of a plug-in command.
std::string PluginOutcome(const std::string& command, bool ok, const std::string& error);
// The rest of `line` after its first `count` words, leading blanks dropped.
std::string RestAfter(const std::string& line, std::size_t count);

}  // namespace devserver
