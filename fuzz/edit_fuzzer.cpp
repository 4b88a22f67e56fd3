// Wardlane.Add and Wardlane.Remove on random file bytes and random command text: the file after the
// edit reads back as the list with (or without) the id, every other line unchanged and in order,
// and the list in force is the file's new content.
//
// Input: one byte (even: add, odd: remove), the command's argument up to the first line feed, then
// the file's bytes.

#include <stdlib.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "admission/commands/commands.h"
#include "admission/list/player_id.h"
#include "admission/list_file_edit.h"
#include "admission/log.h"
#include "admission/state.h"
#include "fuzz/fuzz_support.h"
#include "host/system.h"
#include "testing/list_model.h"
#include "testing/plugin_log.h"

namespace {

// The list file in memory: read as the input's bytes, replaced by keeping the new bytes.
class MemoryFiles final : public host::System {
 public:
  std::string file;
  bool replaced = false;

  host::ReadStatus ReadFile(const std::string&, host::FileBytes& out,
                            const host::ReadOptions&) const override {
    out.data.reset(new char[file.size() + 1]);
    std::memcpy(out.data.get(), file.data(), file.size());
    out.size = file.size();
    out.stamp = host::FileStamp{1, 1, file.size(), 0, 0};
    return host::ReadStatus::kRead;
  }
  bool LookAt(const std::string&, host::FileStamp& stamp) const override {
    stamp = host::FileStamp{1, 1, file.size(), 0, 0};
    return true;
  }
  host::ReplaceOutcome ReplaceWhole(const std::string&, std::string_view bytes,
                                    const host::ReplaceHooks& hooks) const override {
    host::ReplaceOutcome outcome;
    if (hooks.before_rename && !hooks.before_rename()) {
      outcome.status = host::ReplaceOutcome::Status::kCancelled;
      return outcome;
    }
    auto& self = const_cast<MemoryFiles&>(*this);
    self.file.assign(bytes);
    self.replaced = true;
    outcome.status = host::ReplaceOutcome::Status::kReplaced;
    return outcome;
  }
};

std::vector<std::string> Without(std::vector<std::string> lines, const std::string& id) {
  std::erase(lines, id);
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::Server();
  testing_support::CreatePluginLog(wardlane::PluginLog(), "fuzz");  // over the server's sinks: none
  // The edits' lock file goes to a folder of its own, not where the fuzzer runs.
  static char folder[] = "/tmp/wardlane-edit-fuzzer-XXXXXX";
  if (mkdtemp(folder) == nullptr) fuzzing::Fail("no temporary folder");
  standin::Framework::Get().SetCurrentDir(folder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool add = data[0] % 2 == 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t feed = rest.find('\n');
  const std::string argument = rest.substr(0, feed);
  const std::string old = feed == std::string::npos ? "" : rest.substr(feed + 1);

  MemoryFiles files;
  files.file = old;
  wardlane::AdmissionState state(files);
  const std::string command = (add ? "Wardlane.Add " : "Wardlane.Remove ") + argument;
  const wardlane::Reply reply = add ? wardlane::AddReply(state, wardlane::Invocation{command})
                                    : wardlane::RemoveReply(state, wardlane::Invocation{command});
  fuzzing::Check(reply.size() == 1, "one reply line");

  const auto id = wardlane::ParseTypedId(wardlane::ArgumentOf(command));
  if (!id) {
    fuzzing::Check(!files.replaced && reply[0].text.starts_with("usage: "), "a bad id edits");
    return 0;
  }
  if (*id == 0) {
    fuzzing::Check(!files.replaced && reply[0].text == "0 is no player's id", "0 was edited");
    return 0;
  }
  if (wardlane::LooksLikeUtf16(wardlane::UpToEndOfText(old))) {
    fuzzing::Check(!files.replaced, "a UTF-16 file was edited");
    return 0;
  }
  std::array<char, 20> buffer;
  const std::string key(wardlane::DecimalId(*id, buffer));
  auto expected = testing_support::ModelEntries(old);
  if (add) {
    expected.insert(key);
  } else {
    expected.erase(key);
  }
  fuzzing::Check(testing_support::ModelEntries(files.file) == expected,
                 "the file does not read back as the list with or without the id");
  fuzzing::Check(Without(testing_support::ModelLines(files.file), key) ==
                     Without(testing_support::ModelLines(old), key),
                 "a line other than the id's changed");
  const std::size_t old_end = old.find('\x1a');
  const std::size_t new_end = files.file.find('\x1a');
  fuzzing::Check((old_end == std::string::npos ? "" : old.substr(old_end)) ==
                     (new_end == std::string::npos ? "" : files.file.substr(new_end)),
                 "what follows 0x1A changed");
  if (files.replaced) {
    fuzzing::Check(state.list.entries().size() == expected.size(),
                   "the list in force is not the file");
    fuzzing::Check(state.list.entries().Contains(key) == add, "the id's membership in force");
  }
  return 0;
}
