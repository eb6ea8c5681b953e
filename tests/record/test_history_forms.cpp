// The forms 'history' prints a known record in, byte for byte: the table,
// JSON and CSV, with the texts a horn or a file can bring (quotes, commas,
// control characters, a line break, letters outside ASCII, over-long
// cells); and a reader that goes away mid-reading.
#include "cli/cli.h"
#include "cli/history_forms.h"
#include "record/local_store.h"
#include "tests/cli/buffer_io.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sqlite3.h>

namespace orva {
namespace {

using record::Entry;
using record::LocalStore;
using testing::CliRun;

// Three records of two stations, newest last: an update, a failure whose
// texts hold what a horn may send, and a set whose settings and file are
// longer than a terminal's line.
std::vector<Entry> knownEntries() {
  Entry update;
  update.uuid = "11111111-2222-4333-8444-555555555555";
  // The milliseconds tell the forms apart: JSON and CSV print the time as it is kept, the table
  // cuts it to "2026-12-01 08:00:00".
  update.at = "2026-12-01T08:00:00.125Z";
  update.station = "line1-a";
  update.operatorName = "anna";
  update.toolVersion = "1.4.0";
  update.serial = "SN0001";
  update.path = "/dev/hidraw3";
  update.vendorId = 1046;
  update.productId = 65313;
  update.deviceType = "A1";
  update.firmwareBefore = "01.00";
  update.firmwareAfter = "02.06";
  update.settingsBefore = "address 1, 9600,N,8,1";
  update.settingsAfter = "address 1, 115200,N,8,1";
  update.operation = "update";
  update.result = "updated";
  update.durationMs = 41234;
  // A comma and quotes in one name: CSV wraps the field in quotes and doubles those inside, JSON
  // puts a backslash before each, and the table shows only the first five characters and three
  // dots.
  update.fileName = "fw,2.06 \"final\".bin";
  update.fileSize = 30000;
  update.fileSha256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  update.loaderName = "RunRAM_UpdateFW.bin";
  update.loaderSha256 = "60303ae22b998861bce3b28f33eec1be758a213c86c93c076dbe9f558c11c752";

  Entry failed;
  failed.uuid = "22222222-2222-4333-8444-555555555555";
  failed.at = "2026-12-02T09:30:15.000Z";
  // Letters outside ASCII must be counted as characters, not bytes: this name is 11 characters
  // long and sets the STATION column to 11, so a count of its UTF-8 bytes would push the later
  // columns out of line.
  failed.station = "Pr\u00fcfplatz-\u03b2";
  failed.operatorName = "o\"neil\\x";
  failed.toolVersion = "1.4.0";
  // A spreadsheet would run a cell that begins with '=' as a formula, so CSV is expected to put an
  // apostrophe before it. The table and JSON show the serial unchanged.
  failed.serial = "=HYPERLINK(x)";
  failed.path = "/dev/hidraw0";
  failed.vendorId = 1046;
  failed.productId = 65313;
  failed.deviceType = "A1";
  // No version after the operation: the table then shows "01.00" alone. It draws an arrow only
  // where two versions differ, as in the update's "01.00 -> 02.06"; the set, with 02.06 on both
  // sides, shows it once.
  failed.firmwareBefore = "01.00";
  failed.operation = "channel";
  failed.result = "failed";
  // Each form treats these four control characters in its own way. The table writes all of them as
  // visible escapes, so the text stays on one line and cannot colour the terminal. JSON escapes
  // all but 0x7f, which it passes raw. CSV makes 0x1b and 0x7f visible but keeps the line break
  // and the tab inside a quoted field.
  failed.error = "the horn did not answer: \x1b[31mno reply\x7f\nafter 3 s\ttwice";
  failed.durationMs = 3001;
  // Without a file name the table shows the detail in its FILE column, here cut to "chann...".
  failed.detail = "channel 0 on";

  Entry set;
  set.uuid = "33333333-2222-4333-8444-555555555555";
  set.at = "2026-12-03T10:45:59.999Z";
  set.station = "line1-a";
  set.operatorName = "bert";
  set.toolVersion = "1.4.1";
  set.serial = "SN0002";
  set.path = "/dev/hidraw1";
  set.vendorId = 1046;
  set.productId = 65313;
  set.deviceType = "B2";
  set.firmwareBefore = "02.06";
  set.firmwareAfter = "02.06";
  set.settingsBefore = "address 1, 115200,N,8,1";
  set.settingsAfter = "address 17, 115200,N,8,1, tone 12, volume 8, pattern slow-fast-slow, relay 2 latched, watchdog 30 s";
  set.operation = "set";
  set.result = "unconfirmed";
  // 53 characters and 100 more make 153: the table cuts this line and ends it in three dots, while
  // JSON and CSV must give it whole.
  set.error = QString("the horn took the settings but did not say so again: ") + QString(100, QChar('w'));
  set.durationMs = 812;
  // A leading minus that is only a number's sign: CSV leaves it without the apostrophe that the
  // serial beginning with '=' gets.
  set.detail = "-5";
  return {update, failed, set};
}

// A record holding the known entries: the update sent, the failure set
// aside by the line, the set waiting.
QString knownRecord(const QTemporaryDir& dir) {
  // The file lies in the caller's temporary folder, so that QTemporaryDir has to outlive every use
  // of the returned path.
  const QString path = dir.filePath("record.sqlite");
  auto store = LocalStore::open(path);
  // EXPECT and not ASSERT: the ASSERT macros return without a value, which a function returning a
  // QString cannot do.
  EXPECT_TRUE(store) << store.message().toStdString();
  const std::vector<Entry> entries = knownEntries();
  EXPECT_TRUE((*store)->add(entries[0], LocalStore::Sending::Sent));
  EXPECT_TRUE((*store)->add(entries[1], LocalStore::Sending::Unsent));
  // The entry has to be in the record before it can be set aside by its uuid. The reason given
  // here comes out as send_error in JSON and CSV; the table says only "set aside".
  EXPECT_TRUE((*store)->setAside(entries[1].uuid, "ERROR: value too long for type character varying(32)"));
  EXPECT_TRUE((*store)->add(entries[2], LocalStore::Sending::Unsent));
  return path;
}

CliRun history(const QString& record, const QStringList& args) {
  // The record's path goes ahead of the case's own arguments, so that options of the whole tool,
  // such as --json, can still stand before the command: --record PATH --json history.
  return testing::runCli(QStringList{"--record", record} + args);
}

// The texts are those of the forms as they were when each gathered the
// whole record before it wrote: streaming changed none of them.
TEST(HistoryForms, KnownRecordInEachForm) {
  QTemporaryDir dir;
  const QString record = knownRecord(dir);
  struct Case {
    QStringList args;
    QString out;
  };
  // The entries were added oldest first and are expected newest first. In the tables SETTINGS and
  // FILE are the columns that give way: with all three records both are down to 8 characters,
  // while the single record of the last case leaves SETTINGS 24, which makes its row 120
  // characters wide.
  const std::vector<Case> cases = {
      {{"history"}, QString::fromUtf8(
           "TIME (UTC)           STATION      OPERATOR  SERIAL         OPERATION  FIRMWARE        SETTINGS  FILE      RESULT       LINE\n"
           "2026-12-03 10:45:59  line1-a      bert      SN0002         set        02.06           -> ad...  -5        unconfirmed  unsent\n"
           "    the horn took the settings but did not say so again: wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww...\n"
           "2026-12-02 09:30:15  Pr\u00fcfplatz-\u03b2  o\"neil\\x  =HYPERLINK(x)  channel    01.00           --        chann...  failed       set aside\n"
           "    the horn did not answer: \\x1b[31mno reply\\x7f\\nafter 3 s\\ttwice\n"
           "2026-12-01 08:00:00  line1-a      anna      SN0001         update     01.00 -> 02.06  -> ad...  fw,2....  updated      sent\n")},
      {{"--json", "history"}, QString::fromUtf8(
           "{\"records\":[{\"at\":\"2026-12-03T10:45:59.999Z\",\"detail\":\"-5\",\"device_type\":\"B2\",\"duration_ms\":812,\"error\":\"the horn took the settings but did not say so again: wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww\",\"file_name\":\"\",\"file_sha256\":\"\",\"file_size\":0,\"firmware_after\":\"02.06\",\"firmware_before\":\"02.06\",\"loader_name\":\"\",\"loader_sha256\":\"\",\"operation\":\"set\",\"operator\":\"bert\",\"path\":\"/dev/hidraw1\",\"product_id\":65313,\"result\":\"unconfirmed\",\"send_error\":\"\",\"sent\":\"unsent\",\"serial\":\"SN0002\",\"settings_after\":\"address 17, 115200,N,8,1, tone 12, volume 8, pattern slow-fast-slow, relay 2 latched, watchdog 30 s\",\"settings_before\":\"address 1, 115200,N,8,1\",\"station\":\"line1-a\",\"tool_version\":\"1.4.1\",\"uuid\":\"33333333-2222-4333-8444-555555555555\",\"vendor_id\":1046},"
           "{\"at\":\"2026-12-02T09:30:15.000Z\",\"detail\":\"channel 0 on\",\"device_type\":\"A1\",\"duration_ms\":3001,\"error\":\"the horn did not answer: \\u001b[31mno reply\x7f""\\nafter 3 s\\ttwice\",\"file_name\":\"\",\"file_sha256\":\"\",\"file_size\":0,\"firmware_after\":\"\",\"firmware_before\":\"01.00\",\"loader_name\":\"\",\"loader_sha256\":\"\",\"operation\":\"channel\",\"operator\":\"o\\\"neil\\\\x\",\"path\":\"/dev/hidraw0\",\"product_id\":65313,\"result\":\"failed\",\"send_error\":\"ERROR: value too long for type character varying(32)\",\"sent\":\"set aside\",\"serial\":\"=HYPERLINK(x)\",\"settings_after\":\"\",\"settings_before\":\"\",\"station\":\"Pr\u00fcfplatz-\u03b2\",\"tool_version\":\"1.4.0\",\"uuid\":\"22222222-2222-4333-8444-555555555555\",\"vendor_id\":1046},"
           "{\"at\":\"2026-12-01T08:00:00.125Z\",\"detail\":\"\",\"device_type\":\"A1\",\"duration_ms\":41234,\"error\":\"\",\"file_name\":\"fw,2.06 \\\"final\\\".bin\",\"file_sha256\":\"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08\",\"file_size\":30000,\"firmware_after\":\"02.06\",\"firmware_before\":\"01.00\",\"loader_name\":\"RunRAM_UpdateFW.bin\",\"loader_sha256\":\"60303ae22b998861bce3b28f33eec1be758a213c86c93c076dbe9f558c11c752\",\"operation\":\"update\",\"operator\":\"anna\",\"path\":\"/dev/hidraw3\",\"product_id\":65313,\"result\":\"updated\",\"send_error\":\"\",\"sent\":\"sent\",\"serial\":\"SN0001\",\"settings_after\":\"address 1, 115200,N,8,1\",\"settings_before\":\"address 1, 9600,N,8,1\",\"station\":\"line1-a\",\"tool_version\":\"1.4.0\",\"uuid\":\"11111111-2222-4333-8444-555555555555\",\"vendor_id\":1046}]}\n")},
      {{"history", "--csv"}, QString::fromUtf8(
           "uuid,at,station,operator,tool_version,serial,path,vendor_id,product_id,device_type,firmware_before,firmware_after,settings_before,settings_after,operation,result,error,duration_ms,file_name,file_size,file_sha256,loader_name,loader_sha256,detail,sent,send_error\r\n"
           "33333333-2222-4333-8444-555555555555,2026-12-03T10:45:59.999Z,line1-a,bert,1.4.1,SN0002,/dev/hidraw1,1046,65313,B2,02.06,02.06,\"address 1, 115200,N,8,1\",\"address 17, 115200,N,8,1, tone 12, volume 8, pattern slow-fast-slow, relay 2 latched, watchdog 30 s\",set,unconfirmed,the horn took the settings but did not say so again: wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww,812,,0,,,,-5,unsent,\r\n"
           "22222222-2222-4333-8444-555555555555,2026-12-02T09:30:15.000Z,Pr\u00fcfplatz-\u03b2,\"o\"\"neil\\x\",1.4.0,'=HYPERLINK(x),/dev/hidraw0,1046,65313,A1,01.00,,,,channel,failed,\"the horn did not answer: \\x1b[31mno reply\\x7f\n"
           "after 3 s\ttwice\",3001,,0,,,,channel 0 on,set aside,ERROR: value too long for type character varying(32)\r\n"
           "11111111-2222-4333-8444-555555555555,2026-12-01T08:00:00.125Z,line1-a,anna,1.4.0,SN0001,/dev/hidraw3,1046,65313,A1,01.00,02.06,\"address 1, 9600,N,8,1\",\"address 1, 115200,N,8,1\",update,updated,,41234,\"fw,2.06 \"\"final\"\".bin\",30000,9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08,RunRAM_UpdateFW.bin,60303ae22b998861bce3b28f33eec1be758a213c86c93c076dbe9f558c11c752,,sent,\r\n")},
      {{"history", "--station", "line1-a", "--limit", "1"}, QString::fromUtf8(
           "TIME (UTC)           STATION  OPERATOR  SERIAL  OPERATION  FIRMWARE  SETTINGS                  FILE  RESULT       LINE\n"
           "2026-12-03 10:45:59  line1-a  bert      SN0002  set        02.06     -> address 17, 115200...  -5    unconfirmed  unsent\n"
           "    the horn took the settings but did not say so again: wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww...\n")},
  };
  for (const Case& c : cases) {
    const CliRun r = history(record, c.args);
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    // Nothing may go to standard error, so a warning about the record fails the case even when the
    // output is right.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out) << c.args.join(' ').toStdString() << "\n" << r.out.toStdString();
  }
}

// A long history's table is sized by its first rows: a later, wider row
// keeps the widths, a cell of a column that gives way is cut as the others,
// any other cell (a serial) is shown whole.
TEST(HistoryForms, TableSizedByItsFirstRows) {
  struct Case {
    const char* name;
    // The number of rows that set the widths, the heading counted among them: 2 means the heading
    // and SN1.
    std::size_t sizedBy;
    QString text;
  };
  // Sized whole, the serial takes 12, RESULT 6 and the two gaps 4 of the 40 characters, which
  // leaves FILE 18: "firmware-2.06-f...". Sized by two rows, FILE stays at the 5 of "a.bin", so
  // the last name becomes "fi..." although the line has room, and the long serial pushes its own
  // row to the right.
  const std::vector<Case> cases = {
      {"sized whole", 10,
       "SERIAL        FILE                RESULT\n"
       "SN1           a.bin               ok\n"
       "SN2           b.bin               failed\n"
       "    why\n"
       "SN0000000003  firmware-2.06-f...  ok\n"},
      {"sized by the heading and the first row", 2,
       "SERIAL  FILE   RESULT\n"
       "SN1     a.bin  ok\n"
       "SN2     b.bin  failed\n"
       "    why\n"
       "SN0000000003  fi...  ok\n"},
  };
  for (const Case& c : cases) {
    QString text;
    // The table hands its text over in pieces, and the callback's true says that each was taken.
    // The line is 40 wide, and only column 1, FILE, gives way.
    cli::TextTable table([&](const QString& piece) {
      text += piece;
      return true;
    }, 40, {1}, c.sizedBy);
    EXPECT_TRUE(table.add({"SERIAL", "FILE", "RESULT"}));
    EXPECT_TRUE(table.add({"SN1", "a.bin", "ok"}));
    // The second argument is a note, printed on a line of its own under the row and indented by
    // four spaces.
    EXPECT_TRUE(table.add({"SN2", "b.bin", "failed"}, "why"));
    EXPECT_TRUE(table.add({"SN0000000003", "firmware-2.06-final", "ok"}));
    // With four rows where ten may set the widths, only this call tells the table that no more are
    // coming, so the text is compared after it.
    EXPECT_TRUE(table.finish());
    EXPECT_EQ(text, c.text) << c.name << "\n" << text.toStdString();
  }
}

#ifndef _WIN32
// A reader that goes away mid-reading (| head) stops the reading: one
// line says why, and the run does not end as a success, in every form.
TEST(HistoryForms, ReaderGoneStopsTheReading) {
  QTemporaryDir dir;
  const QString record = knownRecord(dir);
  // Enough records that every form fills the pipe many times over.
  sqlite3* db = nullptr;
  // The rows go in through SQLite directly, in one statement; knownRecord() has already made the
  // schema and let go of its store.
  ASSERT_EQ(sqlite3_open(QFile::encodeName(record).constData(), &db), SQLITE_OK);
  char* why = nullptr;
  // The recursive query counts i from 1 to 20000. The time repeats every 3600 rows (i = 3725 gives
  // 08:02:05, as does i = 125), so the uuid made from i is what keeps the rows apart. Columns not
  // named here get what the schema fills in.
  const int made = sqlite3_exec(
      db,
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
      "INSERT INTO records (uuid, at, station, operator, tool_version, serial, path, vendor_id, product_id, device_type, "
      "firmware_before, firmware_after, settings_before, settings_after, operation, result, error, duration_ms, sent) "
      "SELECT printf('u-%d', i), printf('2026-11-01T08:%02d:%02d.000Z', i / 60 % 60, i % 60), 'line1-a', 'anna', '1.4.0', "
      "printf('SN%06d', i), '/dev/hidraw0', 1046, 65313, 'A1', '01.00', '02.06', 'address 1, 9600,N,8,1', "
      "'address 1, 115200,N,8,1', 'update', 'updated', '', 41000, 1 FROM n",
      nullptr, nullptr, &why);
  EXPECT_EQ(made, SQLITE_OK) << (why ? why : "");
  // SQLite allocates the message, so it is freed with SQLite's own function, which accepts null
  // when there was no error.
  sqlite3_free(why);
  sqlite3_close(db);
  for (const QStringList& form : {QStringList{"history"}, QStringList{"--json", "history"}, QStringList{"history", "--csv"}}) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ORVA", QStringLiteral(ORVA_USB_CLI));
    env.insert("RECORD", record);
    // The form travels as one string and stands unquoted in the script, so that bash splits it
    // again: "--json history" becomes two arguments. The paths are quoted there and stay whole.
    env.insert("FORM", form.join(' '));
    p.setProcessEnvironment(env);
    // The script writes standard error to "err" by a relative name; this puts it in the test's
    // folder, where it is read back below. Each form's run overwrites it.
    p.setWorkingDirectory(dir.path());
    // head leaves after 1000 bytes, and the tool's next writes meet a closed pipe. The status of a
    // pipeline is that of its last command, head, so the tool's own is taken from PIPESTATUS,
    // which needs bash and not a plain sh.
    p.start("bash", {"-c", R"("$ORVA" --record "$RECORD" $FORM 2>err | head -c 1000 >/dev/null; echo ${PIPESTATUS[0]})"});
    ASSERT_TRUE(p.waitForFinished(60000)) << form.join(' ').toStdString();
    // 1 is an exit the tool chose itself: had SIGPIPE killed it, bash would report 141 (128 + 13).
    EXPECT_EQ(p.readAllStandardOutput().trimmed(), "1") << form.join(' ').toStdString();
    QFile err(dir.filePath("err"));
    ASSERT_TRUE(err.open(QIODevice::ReadOnly));
    // The whole of standard error is compared, so a second line, such as one for each failed
    // write, fails the test too.
    EXPECT_EQ(err.readAll(), "orva-usb: cannot write to standard output: Broken pipe\n") << form.join(' ').toStdString();
  }
}
#endif

}  // namespace
}  // namespace orva
