// Runs the tests inside a QApplication, on a platform without a display
// unless another one was asked for: offscreen, or on Windows minimal (with
// the system's fonts), the one a Windows build of Qt has. Wine does not pass
// QT_* variables to its programs, so there the default is what runs.
#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
#ifdef _WIN32
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "minimal:enable_fonts");
#else
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
  // CI has no session: give Qt a runtime directory of its own.
  QTemporaryDir runtime;
  if (!qEnvironmentVariableIsSet("XDG_RUNTIME_DIR") && runtime.isValid()) {
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
  }
  // The record of the operations the tests run goes to a database of this
  // run, never to the user's data folder or a line's shared database; the
  // tests of the record set their own.
  QTemporaryDir record;
  if (!qEnvironmentVariableIsSet("ORVA_RECORD") && record.isValid())
    qputenv("ORVA_RECORD", (record.path() + QStringLiteral("/record.sqlite")).toLocal8Bit());
  qputenv("ORVA_RECORD_CONFIG", (record.path() + QStringLiteral("/none.conf")).toLocal8Bit());
  for (const char* variable : {"ORVA_SHARED_RECORD", "ORVA_STATION", "ORVA_RECORD_REQUIRED"}) qunsetenv(variable);
  testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
