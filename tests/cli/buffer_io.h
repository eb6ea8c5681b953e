// The command line run in-process: standard output and error into buffers
// (from several horns' threads at once), and the service key as the
// environment would give it to a program that is not on a terminal.
#pragma once

#include "cli/io.h"

#include <mutex>

namespace orva::testing {

class BufferIo : public cli::Io {
 public:
  explicit BufferIo(QString key = {}) : key_(std::move(key)) {}
  orva::Status out(const QString& text) override {
    const std::lock_guard lock(mutex_);
    out_ += text;
    return {};
  }
  void err(const QString& text) override {
    const std::lock_guard lock(mutex_);
    err_ += text;
  }
  bool errIsTerminal() const override { return false; }
  QString serviceKey() override { return key_; }
  QString out_, err_;

 private:
  QString key_;
  std::mutex mutex_;
};

}  // namespace orva::testing
