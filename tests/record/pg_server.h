// A PostgreSQL server of one test's own (pg_server.sh, Debian's postgresql),
// in a folder of its own, stopped when the test ends; START_SERVER skips
// the test, with the reason, where there is none to start.
#pragma once

#include "record/shared_store.h"

#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <utility>

namespace orva::testing {

// The server of one test, stopped when it goes.
class PgServer {
 public:
  PgServer() {
    if (!record::sharedStoreBuilt()) {
      skip_ = "this build has no PostgreSQL client";
      return;
    }
    const auto [status, out] = script("start");
    if (status == 77) skip_ = out.trimmed();
    else if (status != 0) failed_ = out;
    else conninfo_ = out.trimmed();
  }
  ~PgServer() {
    if (running()) script("stop");
  }
  bool running() const { return !conninfo_.isEmpty() && !stopped_; }
  const QString& skip() const { return skip_; }
  const QString& failed() const { return failed_; }
  const QString& conninfo() const { return conninfo_; }
  QString passFile() const { return dir_.filePath("pg/pgpass"); }
  // What the server logged (its errors among it).
  QString log() const {
    QFile file(dir_.filePath("pg/server.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }
  void stop() {
    EXPECT_EQ(script("stop").first, 0);
    stopped_ = true;
  }
  void start() {
    EXPECT_EQ(script("start").first, 0);
    stopped_ = false;
  }

 private:
  std::pair<int, QString> script(const char* what) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("bash", {QStringLiteral(ORVA_PG_SERVER_SCRIPT), QString::fromLatin1(what), dir_.filePath("pg")});
    p.waitForFinished(120000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromLocal8Bit(p.readAll())};
  }
  QTemporaryDir dir_;
  QString conninfo_, skip_, failed_;
  bool stopped_ = false;
};

#define START_SERVER(server)                                                   \
  ::orva::testing::PgServer server;                                            \
  if (!server.skip().isEmpty()) GTEST_SKIP() << server.skip().toStdString();   \
  ASSERT_TRUE(server.running()) << server.failed().toStdString()

}  // namespace orva::testing
