// The support bundle: an archive with what support needs, and no secret.
#include "base/archive.h"
#include "cli/cli.h"
#include "tests/cli/buffer_io.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace orva {
namespace {

using testing::CliRun;

// Runs the tool's command line on simulated horns, has it write a support bundle into a temporary
// folder and reads the archive back to check its files. The runs of a test share state through
// files: records and traces left by an earlier command are what the later report command gathers
// or must refuse to overwrite. Tests that don't need records pass --record off. Refusals are
// checked by exit status, by the text of the error and by its being a single line.
CliRun orvaUsb(const QStringList& args) { return testing::runCli(args); }

// Environment variables set for one test, put back afterwards.
class Environment {
 public:
  void set(const char* name, const QByteArray& value) {
    // Only the first set of a name saves the old value; a second one would save the test's own
    // value. nullopt keeps a variable that was not set apart from one set to an empty text.
    if (!saved_.count(name)) saved_[name] = qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
    qputenv(name, value);
  }
  // Being a destructor, this also runs when a failed ASSERT leaves the test early, so later tests
  // don't inherit the values.
  ~Environment() {
    for (const auto& [name, value] : saved_) {
      if (value) qputenv(name.c_str(), *value);
      else qunsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<QByteArray>> saved_;
};

TEST(SupportBundle, HoldsWhatSupportNeedsAndNoSecret) {
  QTemporaryDir dir;
  const QString record = dir.filePath("record.sqlite");
  const QString bundle = dir.filePath("bundle.tar.gz");
  Environment env;
  // The three secrets differ from one another, so a failure in the search below tells which
  // variable leaked.
  env.set("ORVA_SERVICE_KEY", "SeCrEtKeY123");
  env.set("PGPASSWORD", "HunTer2pw");
  env.set("ORVA_SHARED_RECORD", "host=db.example password=HunTer3pw");
  env.set("ORVA_STATION", "bench-7");
  // Asking both horns leaves two records, which the count in records.json below relies on.
  ASSERT_EQ(orvaUsb({"--simulate=horns=2", "--record", record, "info", "--all"}).status, 0);

  const CliRun r = orvaUsb({"--simulate=horns=2", "--record", record, "report", bundle});
  ASSERT_EQ(r.status, 0) << r.err.toStdString();
  EXPECT_TRUE(r.out.startsWith("Support bundle written to '")) << r.out.toStdString();

  const Result<std::vector<ArchiveFile>> files = readArchive(bundle);
  ASSERT_TRUE(files) << files.message().toStdString();
  std::map<QString, QByteArray> by;
  QStringList names;
  for (const ArchiveFile& f : *files) {
    // The list keeps the archive's own order, which the map, sorted by name, would lose.
    names << f.name;
    by[f.name] = f.bytes;
  }
  EXPECT_EQ(names, (QStringList{"README.txt", "tool.json", "list.json", "horn-1.json", "horn-2.json", "records.json",
                                "settings.json", "trace.txt"}));
  // A missing name or bytes that are not JSON give an empty object, so the checks below fail on
  // empty values instead of crashing.
  const auto object = [&](const QString& name) { return QJsonDocument::fromJson(by[name]).object(); };
  EXPECT_EQ(object("tool.json")["hid_library"].toString(), "simulated");
  EXPECT_FALSE(object("tool.json")["os"].toString().isEmpty());
  EXPECT_EQ(object("list.json")["devices"].toArray().size(), 2);
  EXPECT_EQ(object("horn-2.json")["serial_number"].toString(), "SIM0002") << by["horn-2.json"].toStdString();
  EXPECT_EQ(object("records.json")["records"].toArray().size(), 2) << "the two info records of this station";
  EXPECT_EQ(object("settings.json")["record"].toObject()["station"].toString(), "bench-7");
  // The trace begins with the information request: 65 bytes written, report ID 00, then command
  // 02.
  EXPECT_TRUE(by["trace.txt"].startsWith("W 65: 00 02 22")) << by["trace.txt"].left(80).toStdString();

  // No secret anywhere, whatever the environment held.
  for (const auto& [name, bytes] : by)
    for (const char* secret : {"SeCrEtKeY123", "HunTer2pw", "HunTer3pw"})
      EXPECT_FALSE(bytes.contains(secret)) << name.toStdString() << " holds " << secret;
  EXPECT_EQ(object("settings.json")["environment"].toObject()["ORVA_SERVICE_KEY"].toString(), "set (left out)");
}

TEST(SupportBundle, NeverTheRecordAndOneLineWhenItCannotBeWritten) {
  QTemporaryDir dir;
  const QString record = dir.filePath("record.sqlite");
  ASSERT_EQ(orvaUsb({"--simulate", "--record", record, "info"}).status, 0);
  // The record is a file the run itself has in use, so naming it as the bundle is refused with
  // status 2, as a wrong argument is.
  const CliRun onRecord = orvaUsb({"--simulate", "--record", record, "report", record});
  EXPECT_EQ(onRecord.status, 2) << onRecord.err.toStdString();
  EXPECT_TRUE(onRecord.err.contains("which keeps the tool's record")) << onRecord.err.toStdString();

  // A folder can't be opened as a file. This is a failed write, not a refused argument, hence
  // status 1.
  const CliRun onFolder = orvaUsb({"--simulate", "--record", "off", "report", dir.path()});
  EXPECT_EQ(onFolder.status, 1);
  EXPECT_TRUE(onFolder.err.startsWith("orva-usb: cannot write '")) << onFolder.err.toStdString();
  EXPECT_EQ(onFolder.err.count('\n'), 1);
}

// The bundle says which horns answered and holds why the others did not.
TEST(SupportBundle, SaysWhichHornsAnswered) {
  struct Case {
    const char* simulate;
    QString said;                  // after the file count
    std::map<QString, bool> horns;  // horn-N.json: an answer (true) or an error
  };
  // In the last case the prefix "2:" silences horn 2 alone, so the sentence must join 1 and 3 and
  // name only horn-2.json.
  const std::vector<Case> cases = {
      {"--simulate", "horn 1 answered", {{"horn-1.json", true}}},
      {"--simulate=noreply", "horn 1 did not (see horn-1.json)", {{"horn-1.json", false}}},
      {"--simulate=replylen=10", "horn 1 did not (see horn-1.json)", {{"horn-1.json", false}}},
      {"--simulate=horns=3,2:noreply", "horns 1 and 3 answered, horn 2 did not (see horn-2.json)",
       {{"horn-1.json", true}, {"horn-2.json", false}, {"horn-3.json", true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.simulate);
    QTemporaryDir dir;
    const QString bundle = dir.filePath("b.tar.gz");
    const CliRun r = orvaUsb({c.simulate, "--record", "off", "report", bundle});
    // A silent horn doesn't fail the report: the bundle is still written, with the error in that
    // horn's file.
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.endsWith("; " + c.said + ".\n")) << r.out.toStdString();
    const Result<std::vector<ArchiveFile>> files = readArchive(bundle);
    ASSERT_TRUE(files) << files.message().toStdString();
    std::map<QString, bool> horns;
    for (const ArchiveFile& f : *files) {
      if (!f.name.startsWith("horn-")) continue;
      const QJsonObject o = QJsonDocument::fromJson(f.bytes).object();
      // The "error" key alone tells the two kinds of file apart; an answer must then hold a serial
      // number, and an error must hold a text.
      horns[f.name] = !o.contains("error");
      if (o.contains("error")) EXPECT_FALSE(o["error"].toString().isEmpty());
      else EXPECT_FALSE(o["serial_number"].toString().isEmpty()) << f.bytes.toStdString();
    }
    // Comparing whole maps also catches a horn file that is missing or one too many.
    EXPECT_EQ(horns, c.horns);
  }
}

// The bundle holds the station's records: only its owner reads it. It is
// never a file this run reads or writes otherwise.
TEST(SupportBundle, OnlyItsOwnerReadsItAndNoInputIsReplaced) {
  QTemporaryDir dir;
  const QString bundle = dir.filePath("b.tar.gz");
  // Mode 0600 leaves no bit of the mask below, while 0644 would leave ReadGroup and ReadOther.
  ASSERT_EQ(orvaUsb({"--simulate", "--record", "off", "report", bundle}).status, 0);
#ifndef _WIN32
  // Windows gives a file its folder's access rights.
  EXPECT_EQ(QFileInfo(bundle).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
            QFile::Permissions());
#endif

  const QString trace = dir.filePath("info.trace");
  // This trace is the input that the first case replays, so it must exist before the table runs.
  ASSERT_EQ(orvaUsb({"--simulate", "--record", "off", "--trace", trace, "info"}).status, 0);
  struct Case {
    const char* name;
    QStringList args;
    const char* err;
  };
  const std::vector<Case> cases = {
      {"the trace it replays", {"--simulate=replay=" + trace, "report", trace}, "which this command reads"},
      {"its own trace", {"--simulate", "--trace", dir.filePath("new.trace"), "report", dir.filePath("new.trace")},
       "which is the trace of this run"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Read anew before each run, so the comparison at the end shows whether this very case touched
    // the trace.
    const QByteArray before = [&] {
      QFile f(trace);
      return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    const CliRun r = orvaUsb(QStringList{"--record", "off"} + c.args);
    EXPECT_EQ(r.status, 2) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(c.err)) << r.err.toStdString();
    EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
    QFile after(trace);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), before);
  }
}

}  // namespace
}  // namespace orva
