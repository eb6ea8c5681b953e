// The support bundle: an archive with what support needs, and no secret.
#include "base/archive.h"
#include "cli/cli.h"
#include "tests/cli/buffer_io.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace orva {
namespace {

using testing::CliRun;

CliRun orvaUsb(const QStringList& args) { return testing::runCli(args); }

// Environment variables set for one test, put back afterwards.
class Environment {
 public:
  void set(const char* name, const QByteArray& value) {
    if (!saved_.count(name)) saved_[name] = qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
    qputenv(name, value);
  }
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
  env.set("ORVA_SERVICE_KEY", "SeCrEtKeY123");
  env.set("PGPASSWORD", "HunTer2pw");
  env.set("ORVA_SHARED_RECORD", "host=db.example password=HunTer3pw");
  env.set("ORVA_STATION", "bench-7");
  ASSERT_EQ(orvaUsb({"--simulate=horns=2", "--record", record, "info", "--all"}).status, 0);

  const CliRun r = orvaUsb({"--simulate=horns=2", "--record", record, "report", bundle});
  ASSERT_EQ(r.status, 0) << r.err.toStdString();
  EXPECT_TRUE(r.out.startsWith("Support bundle written to '")) << r.out.toStdString();

  const Result<std::vector<ArchiveFile>> files = readArchive(bundle);
  ASSERT_TRUE(files) << files.message().toStdString();
  std::map<QString, QByteArray> by;
  QStringList names;
  for (const ArchiveFile& f : *files) {
    names << f.name;
    by[f.name] = f.bytes;
  }
  EXPECT_EQ(names, (QStringList{"README.txt", "tool.json", "list.json", "horn-1.json", "horn-2.json", "records.json",
                                "settings.json", "trace.txt"}));
  const auto object = [&](const QString& name) { return QJsonDocument::fromJson(by[name]).object(); };
  EXPECT_EQ(object("tool.json")["hid_library"].toString(), "simulated");
  EXPECT_FALSE(object("tool.json")["os"].toString().isEmpty());
  EXPECT_EQ(object("list.json")["devices"].toArray().size(), 2);
  EXPECT_EQ(object("horn-2.json")["serial_number"].toString(), "SIM0002") << by["horn-2.json"].toStdString();
  EXPECT_EQ(object("records.json")["records"].toArray().size(), 2) << "the two info records of this station";
  EXPECT_EQ(object("settings.json")["record"].toObject()["station"].toString(), "bench-7");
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
  const CliRun onRecord = orvaUsb({"--simulate", "--record", record, "report", record});
  EXPECT_EQ(onRecord.status, 2) << onRecord.err.toStdString();
  EXPECT_TRUE(onRecord.err.contains("which keeps the tool's record")) << onRecord.err.toStdString();

  const CliRun onFolder = orvaUsb({"--simulate", "--record", "off", "report", dir.path()});
  EXPECT_EQ(onFolder.status, 1);
  EXPECT_TRUE(onFolder.err.startsWith("orva-usb: cannot write '")) << onFolder.err.toStdString();
  EXPECT_EQ(onFolder.err.count('\n'), 1);
}

}  // namespace
}  // namespace orva
