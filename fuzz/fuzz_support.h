#pragma once
// What the fuzzers share: the stand-in server they run in, and a file read that answers with the
// fuzzer's bytes.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "host/files.h"
#include "host/system.h"
#include "standin/server/server.h"

namespace fuzzing {

inline std::string& Input() {
  static std::string input;
  return input;
}

// Every file "read" gets the current input; there is no file to look at.
class InputFiles final : public host::System {
 public:
  host::ReadStatus ReadFile(const std::string& /*path*/, host::FileBytes& out,
                            const host::ReadOptions& /*options*/) const override {
    const std::string& input = Input();
    out.data.reset(new char[input.size() + 1]);
    std::memcpy(out.data.get(), input.data(), input.size());
    out.size = input.size();
    return host::ReadStatus::kRead;
  }
  bool LookAt(const std::string& /*path*/, host::FileStamp& /*stamp*/) const override {
    return false;
  }
};

inline standin::Server& Server() {
  static standin::Server server(standin::Server::Options{});
  return server;
}

[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

inline void Check(bool ok, const char* what) {
  if (!ok) Fail(what);
}

}  // namespace fuzzing
