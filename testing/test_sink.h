#pragma once
// A log sink that keeps every formatted line and counts flushes.

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

namespace testing_support {

// The base class holds its own lock while it writes, so the recorded state has a lock of its own,
// and the line callback may read it.
class TestSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(state_);
    return lines_;
  }
  // Forgets the lines kept so far: a test that writes many keeps only those it still looks at.
  void clear() {
    std::lock_guard<std::mutex> lock(state_);
    lines_.clear();
  }
  std::size_t flushes() {
    std::lock_guard<std::mutex> lock(state_);
    return flushes_;
  }
  // Called with each line as it is written, e.g. to see what else had happened by then.
  void on_line(std::function<void(const std::string&)> callback) {
    std::lock_guard<std::mutex> lock(state_);
    on_line_ = std::move(callback);
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(message, formatted);
    std::string line(formatted.data(), formatted.size());
    std::function<void(const std::string&)> callback;
    {
      std::lock_guard<std::mutex> lock(state_);
      lines_.push_back(line);
      callback = on_line_;
    }
    if (callback) callback(line);
  }
  void flush_() override {
    std::lock_guard<std::mutex> lock(state_);
    ++flushes_;
  }

 private:
  std::mutex state_;
  std::vector<std::string> lines_;
  std::size_t flushes_ = 0;
  std::function<void(const std::string&)> on_line_;
};

}  // namespace testing_support
