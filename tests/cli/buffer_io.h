// The command line run in-process: standard output and error into buffers
// (from several horns' threads at once), and the service key as the
// environment would give it to a program that is not on a terminal.
#pragma once

#include "cli/cli.h"
#include "cli/io.h"

#include <QStringList>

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

// What a run of the command line came to.
struct CliRun {
  int status = -1;
  QString out, err;
};

// Runs "orva-usb ARGS" in-process, with this service key.
inline CliRun runCli(const QStringList& args, const QString& key = {}) {
  BufferIo io(key);
  const int status = cli::run(QStringList{"orva-usb"} + args, io);
  return {status, io.out_, io.err_};
}

}  // namespace orva::testing
