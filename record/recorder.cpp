#include "record/recorder.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QStandardPaths>
#include <QThreadPool>
#include <QUuid>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#ifndef _WIN32
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace orva::record {

namespace {

// Entries sent in one transaction; an operation sends one such batch of
// what waits, `sync` all of them.
constexpr int kSendBatch = 500;
// After the shared database could not be reached, the operations of the
// next seconds do not wait for it again, in this run nor in the runs after
// it: they keep their entries here. The wait doubles while it stays away.
constexpr int kFirstBackoffSeconds = 30;
constexpr int kLongestBackoffSeconds = 300;
// The queue file is taken into the database by the run that finds it this
// long (some hundreds of records): reading it beside the database stays cheap.
constexpr qint64 kQueueTakenInAt = 256 * 1024;

// Something is at path, if only a link to nothing.
bool somethingAt(const QString& path) {
  const QFileInfo info(path);
  return info.exists() || info.isSymLink();
}

// What is at path when it is no regular file (nor a link to one): "a
// FIFO", "a folder"...; empty for a regular file, or where nothing is yet.
// Such a file is never opened: a FIFO would hold the run until another
// program wrote to it.
QString notAFile(const QString& path) {
  const QFileInfo info(path);
  if (info.isSymLink() && !info.exists())
    return QStringLiteral("a link to '%1', which is not there").arg(QDir::toNativeSeparators(info.symLinkTarget()));
  if (!info.exists() || info.isFile()) return {};
  if (info.isDir()) return QStringLiteral("a folder");
#ifndef _WIN32
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) == 0) {
    if (S_ISFIFO(st.st_mode)) return QStringLiteral("a FIFO");
    if (S_ISSOCK(st.st_mode)) return QStringLiteral("a socket");
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return QStringLiteral("a device");
  }
#endif
  return QStringLiteral("a special file");
}

// key = value lines; '#' and ';' begin comments, [sections] are ignored.
// A file that is there but cannot be read (also a folder, a FIFO or a link
// to nothing in its place) is an error.
Result<std::map<QString, QString>> readConfig(const QString& path) {
  std::map<QString, QString> values;
  if (!somethingAt(path)) return values;
  const auto unreadable = [&](const QString& why) {
    return Error(QStringLiteral("the record's configuration file '%1' cannot be read: %2")
                     .arg(QDir::toNativeSeparators(path), why),
                 Fault::Input);
  };
  if (const QString what = notAFile(path); !what.isEmpty()) return unreadable(QStringLiteral("it is ") + what);
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return unreadable(file.errorString());
  for (const QByteArray& raw : file.readAll().split('\n')) {
    const QString line = QString::fromUtf8(raw).trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';')) ||
        line.startsWith(QLatin1Char('[')))
      continue;
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq <= 0) continue;
    values.emplace(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
  }
  return values;
}

// Which shared setting a back-off is for: a digest of its connection
// string, so that the string itself (a host, a user) is not written down.
QString lineTarget(const QString& conninfo) {
  return QString::fromLatin1(QCryptographicHash::hash(conninfo.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
}

bool forThisLine(const LocalStore::LineDown& down, const QString& conninfo) {
  return down.target.isEmpty() || down.target == lineTarget(conninfo);
}

// The line's database of this setting was found away by an earlier run,
// and its back-off is not over.
bool lineResting(const QString& localPath, const QString& conninfo) {
  const Result<std::optional<LocalStore::LineDown>> down = LocalStore::lineDown(localPath);
  return down && *down && forThisLine(**down, conninfo) && QDateTime::currentMSecsSinceEpoch() < (*down)->retryAtMs;
}

bool truthOf(const QString& text) {
  const QString t = text.trimmed().toLower();
  return t == QLatin1String("1") || t == QLatin1String("yes") || t == QLatin1String("true") || t == QLatin1String("on");
}

}  // namespace

QString defaultLocalPath() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/orva-usb/record.sqlite");
}

QString hostName() { return QSysInfo::machineHostName(); }

QString osUserName() {
#ifndef _WIN32
  if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_name) return QString::fromLocal8Bit(pw->pw_name);
  return qEnvironmentVariable("USER");
#else
  return qEnvironmentVariable("USERNAME");
#endif
}

Result<Settings> settingsOf(const GivenSettings& given) {
  Settings s;
  // The configuration files, the user's before the system's: the first that
  // sets a key gives it. Whatever stands in a file's place counts, also a
  // folder or a link to nothing: it cannot be read, and says so.
  QStringList files;
  if (qEnvironmentVariableIsSet(kConfigVariable)) files << qEnvironmentVariable(kConfigVariable);
  else
    for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation))
      if (const QString f = folder + QLatin1Char('/') + QString::fromLatin1(kConfigFileName); somethingAt(f)) files << f;
  std::map<QString, QString> config;
  std::map<QString, QString> fileOf;  // of each setting, for its lines
  std::set<QString> afterUnreadable;  // settings that a file before, which cannot be read, may have set otherwise
  QString unreadable;                 // a file that may have set them, but cannot be read
  for (const QString& f : files) {
    const Result<std::map<QString, QString>> read = readConfig(f);
    if (!read) {
      if (unreadable.isEmpty()) unreadable = read.message();
      continue;
    }
    for (const auto& [key, value] : *read)
      if (config.emplace(key, value).second) {
        fileOf[key] = f;
        if (!unreadable.isEmpty()) afterUnreadable.insert(key);
      }
  }
  const auto pick = [&](const QString& fromCommandLine, const char* variable, const char* key, QString* source) {
    if (!fromCommandLine.isEmpty()) {
      if (source) *source = QStringLiteral("the command line");
      return fromCommandLine;
    }
    if (qEnvironmentVariableIsSet(variable)) {
      if (source) *source = QString::fromLatin1(variable);
      return qEnvironmentVariable(variable);
    }
    const auto it = config.find(QString::fromLatin1(key));
    if (it == config.end()) return QString();
    if (source) *source = QDir::toNativeSeparators(fileOf[QString::fromLatin1(key)]);
    return it->second;
  };

  QString localSource;
  const QString local = pick(given.localPath, kLocalVariable, "local", &localSource);
  s.enabled = local.compare(QLatin1String("off"), Qt::CaseInsensitive) != 0;
  s.localPath = local.isEmpty() || !s.enabled ? defaultLocalPath() : local;
  // SQLite and the files beside it take their names as UTF-8: a name with
  // bytes that are not would be another file.
  if (s.enabled && QString::fromUtf8(s.localPath.toUtf8()) != s.localPath)
    return Error(QStringLiteral("the record's file name '%1' is not UTF-8 text; give it a name that is")
                     .arg(QDir::toNativeSeparators(s.localPath)),
                 Fault::Input);
  // The record and the files beside it are regular files, or new ones:
  // anything else is refused before any horn is reached.
  if (s.enabled)
    for (const QString& f : LocalStore::filesOf(s.localPath))
      if (const QString what = notAFile(f); !what.isEmpty())
        return Error(QStringLiteral("the record's file '%1' (%2) is %3, not a regular file; give the record a file of "
                                    "its own, or 'off'")
                         .arg(QDir::toNativeSeparators(f),
                              localSource.isEmpty() ? QStringLiteral("the default") : QStringLiteral("from ") + localSource,
                              what),
                     Fault::Input);
  QString source;
  s.shared = pick(given.shared, kSharedVariable, "shared", &source);
  if (!s.shared.isEmpty()) {
    s.sharingMeant = true;
    // Given on the command line, the string is read whole now (a mistake
    // there is the user's to mend at once); from elsewhere only what may be
    // a password is looked at before the connection. So is one that an
    // earlier run found away, while its back-off lasts: it was read whole
    // then, and the client library is not loaded for a run that will not
    // reach it.
    const bool quick = given.shared.isEmpty() || (s.enabled && lineResting(s.localPath, s.shared));
    if (const Status accepted = SharedStore::acceptable(s.shared, quick); !accepted) {
      if (!given.shared.isEmpty()) return accepted.error().within(QStringLiteral("--shared-record: "));
      s.sharedProblem = QStringLiteral("%1 (from %2)").arg(accepted.message(), source);
      s.shared.clear();
    } else if (!sharedStoreBuilt()) {
      s.sharedProblem = QStringLiteral("this build of the tool has no PostgreSQL client: the shared record (from %1) "
                                       "cannot be reached")
                            .arg(source);
      s.shared.clear();
    }
  } else if (!unreadable.isEmpty()) {
    // The file that cannot be read may be the one that names the line's
    // database: the records wait here for it, not marked as local only.
    s.sharingMeant = true;
    s.sharedProblem = unreadable;
  }
  // The station's name may be in the file that cannot be read: the records
  // are kept without one until a run can read it, never under the host's.
  const bool stationGiven = !given.station.isEmpty() || qEnvironmentVariableIsSet(kStationVariable);
  s.station = pick(given.station, kStationVariable, "station", nullptr);
  if (!stationGiven && !unreadable.isEmpty() &&
      (s.station.isEmpty() || afterUnreadable.count(QStringLiteral("station")))) {
    s.station.clear();
    s.stationProblem = QStringLiteral("the station's name is not known: ") + unreadable;
  } else if (s.station.isEmpty()) {
    s.station = hostName();
  }
  if (!s.sharedProblem.isEmpty())
    s.problems << s.sharedProblem + QStringLiteral("; the records are kept on this computer, unsent, until the setting "
                                                   "is mended (then 'orva-usb sync' sends them)");
  else if (!s.stationProblem.isEmpty())
    s.problems << s.stationProblem + QStringLiteral("; the records are kept on this computer, unsent, until the file "
                                                    "can be read (then 'orva-usb sync' sends them)");
  s.operatorName = pick(given.operatorName, kOperatorVariable, "operator", nullptr);
  if (s.operatorName.isEmpty()) s.operatorName = osUserName();
  s.required = given.required || truthOf(pick(QString(), kRequiredVariable, "required", nullptr));
  return s;
}

Recorder::Recorder(Settings settings) : settings_(std::move(settings)) {}

Recorder::~Recorder() {
  // Entries handed over for later are written before the recorder goes.
  if (pool_) pool_->waitForDone();
}

QString Recorder::once(const QString& warning) {
  if (warning.isEmpty() || said_.contains(warning)) return {};
  said_ << warning;
  return warning;
}

Result<LocalStore*> Recorder::local() {
  if (local_) return local_.get();
  if (!localError_.isEmpty()) return Error(localError_, Fault::Output);
  Result<std::unique_ptr<LocalStore>> opened = LocalStore::open(settings_.localPath);
  if (!opened) {
    localError_ = opened.message();
    return opened.error();
  }
  local_ = std::move(opened).value();
  return local_.get();
}

Result<SharedStore*> Recorder::sharedStore(bool force) {
  if (shared_ && shared_->usable()) return shared_.get();
  shared_.reset();
  std::optional<LocalStore::LineDown> down;
  if (Result<std::optional<LocalStore::LineDown>> read = LocalStore::lineDown(settings_.localPath); read) down = *read;
  if (!force) {
    if (const Status tried = lineTried(down); !tried) return tried.error();
  }
  Result<std::unique_ptr<SharedStore>> connected = SharedStore::connect(settings_.shared);
  if (!connected) {
    lineFailed(connected.message());
    return connected.error();
  }
  sharedError_.clear();
  if (down) (void)LocalStore::clearLineDown(settings_.localPath);
  shared_ = std::move(connected).value();
  return shared_.get();
}

void Recorder::lineFailed(const QString& error) {
  shared_.reset();
  sharedError_ = error;
  sharedDown_.start();
  std::optional<LocalStore::LineDown> down;
  if (Result<std::optional<LocalStore::LineDown>> read = LocalStore::lineDown(settings_.localPath); read && *read &&
      forThisLine(**read, settings_.shared))
    down = *read;
  LocalStore::LineDown next;
  next.since = down ? down->since : now();
  next.error = error;
  next.target = lineTarget(settings_.shared);
  next.backoffSeconds = down ? std::min(down->backoffSeconds * 2, kLongestBackoffSeconds) : kFirstBackoffSeconds;
  next.retryAtMs = QDateTime::currentMSecsSinceEpoch() + qint64(next.backoffSeconds) * 1000;
  (void)LocalStore::setLineDown(settings_.localPath, next);
}

Status Recorder::lineTried(const std::optional<LocalStore::LineDown>& found) const {
  // A back-off of another shared setting is not this one's.
  const std::optional<LocalStore::LineDown> down =
      found && forThisLine(*found, settings_.shared) ? found : std::nullopt;
  if (!sharedError_.isEmpty() && sharedDown_.isValid() &&
      sharedDown_.elapsed() < qint64(down ? down->backoffSeconds : kFirstBackoffSeconds) * 1000)
    return Error(sharedError_, Fault::Output);
  // Found away by an earlier run: not waited for again before its time.
  if (down && QDateTime::currentMSecsSinceEpoch() < down->retryAtMs)
    return Error(QStringLiteral("%1 (since %2; tried again after %3 UTC)")
                     .arg(down->error, QString(down->since.left(19)).replace(QLatin1Char('T'), QLatin1Char(' ')),
                          QDateTime::fromMSecsSinceEpoch(down->retryAtMs, Qt::UTC).toString(QStringLiteral("HH:mm:ss"))),
                 Fault::Output);
  return {};
}

bool Recorder::sharesNow() const {
  if (settings_.shared.isEmpty() || (cancel_ && cancel_->requested())) return false;
  if (shared_ && shared_->usable()) return true;
  std::optional<LocalStore::LineDown> down;
  if (Result<std::optional<LocalStore::LineDown>> read = LocalStore::lineDown(settings_.localPath); read) down = *read;
  return lineTried(down).ok();
}

namespace {

// Names an entry kept without the station's name (made while it could not
// be read); false when it is still not known: the entry waits.
bool named(Entry& e, const Settings& settings, Recorder::Sent& total) {
  if (!e.station.isEmpty()) return true;
  if (settings.station.isEmpty()) {
    total.unnamed << e.uuid;
    return false;
  }
  e.station = settings.station;
  return true;
}

// Counts what the line's database made of the entries sent: the uuids it
// took (new or there already), the refused ones noted.
std::vector<QString> takenBy(const SharedStore::Added& added, const std::vector<Entry>& entries, Recorder::Sent& total) {
  std::vector<QString> uuids;
  for (const Entry& e : entries)
    if (std::none_of(added.refused.begin(), added.refused.end(), [&](const SharedStore::Refused& r) { return r.uuid == e.uuid; }))
      uuids.push_back(e.uuid);
  for (const SharedStore::Refused& r : added.refused) {
    if (total.firstRefusal.isEmpty()) total.firstRefusal = r.error;
    total.refused << r.uuid;
  }
  total.sent += static_cast<qint64>(uuids.size()) - added.already;
  total.already += added.already;
  total.setAside += static_cast<qint64>(added.refused.size());
  return uuids;
}

}  // namespace

Result<Recorder::Sent> Recorder::sendLocked(bool everything, bool force) {
  // The line first: while it is away, the local database is not opened.
  Result<SharedStore*> s = sharedStore(force);
  if (!s) return s.error();
  Result<LocalStore*> l = local();
  if (!l) return l.error();
  Sent total;
  // Stopped after some went: those, and why; before any went: the error.
  const auto stop = [&](const Error& why) -> Result<Sent> {
    if (total.sent + total.already + total.setAside == 0) return why;
    total.stopped = why;
    return total;
  };
  qint64 after = 0;
  for (;;) {
    Result<std::vector<LocalStore::Row>> batch = (*l)->toSend(kSendBatch, after, everything);
    if (!batch) return stop(batch.error());
    if (batch->empty()) return total;
    std::vector<Entry> entries;
    for (const LocalStore::Row& row : *batch) {
      Entry e = row.entry;
      if (named(e, settings_, total)) entries.push_back(std::move(e));
    }
    after = batch->back().id;
    if (!entries.empty()) {
      const Result<SharedStore::Added> added = (*s)->add(entries);
      if (!added) {
        lineFailed(added.message());
        return stop(added.error());
      }
      const std::vector<QString> uuids = takenBy(*added, entries, total);
      // Sent but not marked (this write failed): sent again later, stored once.
      if (const Status marked = (*l)->markSent(uuids, settings_.station); !marked) return stop(marked.error());
      for (const SharedStore::Refused& r : added->refused)
        if (const Status aside = (*l)->setAside(r.uuid, r.error); !aside) return stop(aside.error());
    }
    // An operation sends one batch of what waits; `sync` sends it all.
    if (!force) return total;
  }
}

Result<Recorder::Sent> Recorder::sendAsTheyAre(std::vector<Entry> entries) {
  Sent total;
  std::vector<Entry> sending;
  for (Entry& e : entries)
    if (named(e, settings_, total)) sending.push_back(std::move(e));
  if (sending.empty()) return total;
  Result<SharedStore*> s = sharedStore(false);
  if (!s) return s.error();
  const Result<SharedStore::Added> added = (*s)->add(sending);
  if (!added) {
    lineFailed(added.message());
    return added.error();
  }
  (void)takenBy(*added, sending, total);
  return total;
}

void Recorder::stamp(Entry& e) const {
  if (e.uuid.isEmpty()) e.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
  if (e.at.isEmpty()) e.at = now();
  e.station = settings_.station;
  e.operatorName = settings_.operatorName;
  e.toolVersion = QCoreApplication::applicationVersion();
}

Status Recorder::keep(const Entry& e, QString* queued) {
  const LocalStore::Sending sending = settings_.sharingMeant ? LocalStore::Sending::Unsent : LocalStore::Sending::Local;
  // Nothing goes to the line now, and the database is there: the entry
  // waits in the queue file, one append and one flush instead of opening
  // the database; the run that finds the queue long takes it in.
  if (localWritable_ && !local_ && !sharesNow() && LocalStore::looksWritable(settings_.localPath)) {
    if (LocalStore::enqueue(settings_.localPath, e, sending)) {
      if (LocalStore::queueSize(settings_.localPath) >= kQueueTakenInAt) (void)local();
      return {};
    }
    // The queue file cannot take it: the database itself may.
  }
  QString why;
  if (localWritable_) {
    Result<LocalStore*> l = local();
    const Status added = l ? (*l)->add(e, sending) : Status(l.error());
    if (added) return {};
    // Another writer holds the file, the disk is full, the file is no
    // database: this run's records wait in the queue, and never hold up a
    // horn for the busy timeout again.
    localWritable_ = false;
    why = localWriteError_ = added.message();
  } else {
    // The same reason as the first time, said once.
    why = localWriteError_;
  }
  if (const Status put = LocalStore::enqueue(settings_.localPath, e, sending); !put)
    return Error(QStringLiteral("%1; %2").arg(why, put.message()), Fault::Output);
  *queued = why;
  return {};
}

QString Recorder::queuedText(const QString& why) const {
  return QStringLiteral("the operation's record cannot be written now (%1); it waits in '%2' and goes in with the next "
                        "run that can write it")
      .arg(why, QDir::toNativeSeparators(LocalStore::queuePath(settings_.localPath)));
}

Recorder::Outcome Recorder::record(Entry e) {
  if (!settings_.enabled) return {};
  stamp(e);
  const std::lock_guard lock(mutex_);
  QString queued;
  const Status kept = keep(e, &queued);
  return shareAndSay(e, kept, queued);
}

std::vector<Recorder::Outcome> Recorder::record(std::vector<Entry> entries) {
  std::vector<Outcome> outcomes(entries.size());
  if (!settings_.enabled) return outcomes;
  for (Entry& e : entries) stamp(e);
  const std::lock_guard lock(mutex_);
  // As keep() does for one: the queue file, when nothing goes to the line
  // now and the database is there.
  const LocalStore::Sending sending = settings_.sharingMeant ? LocalStore::Sending::Unsent : LocalStore::Sending::Local;
  if (localWritable_ && !local_ && !sharesNow() && LocalStore::looksWritable(settings_.localPath) &&
      LocalStore::enqueue(settings_.localPath, entries, sending)) {
    if (LocalStore::queueSize(settings_.localPath) >= kQueueTakenInAt) (void)local();
    for (std::size_t i = 0; i < entries.size(); ++i) outcomes[i] = shareAndSay(entries[i], {}, {});
    return outcomes;
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    QString queued;
    const Status kept = keep(entries[i], &queued);
    outcomes[i] = shareAndSay(entries[i], kept, queued);
  }
  return outcomes;
}

Recorder::Outcome Recorder::begin(Entry& e) {
  std::vector<Entry> one{e};
  const Outcome o = begin(one);
  e = std::move(one.front());
  return o;
}

Recorder::Outcome Recorder::begin(std::vector<Entry>& entries) {
  if (!settings_.enabled || entries.empty()) return {};
  for (Entry& e : entries) {
    e.result = QString::fromLatin1(kPending);
    stamp(e);
  }
  const std::lock_guard lock(mutex_);
  // In the queue file, never in the database alone: most runs only append
  // to the queue, and one that finds this record there pending, its run
  // gone, reads it as interrupted; the next writer completes it so.
  const LocalStore::Sending sending = settings_.sharingMeant ? LocalStore::Sending::Unsent : LocalStore::Sending::Local;
  if (QDir().mkpath(QFileInfo(settings_.localPath).absolutePath()) &&
      LocalStore::enqueue(settings_.localPath, entries, sending))
    return {};
  // One by one where the queue file cannot take them; the warning said once.
  Outcome o;
  for (const Entry& e : entries) {
    QString queued, warning;
    if (const Status kept = keep(e, &queued); !kept)
      warning = once(QStringLiteral("warning: the operation's record could not be kept: %1").arg(kept.message()));
    else if (!queued.isEmpty())
      warning = once(QStringLiteral("warning: ") + queuedText(queued));
    if (o.warning.isEmpty()) o.warning = warning;
  }
  return o;
}

Recorder::Outcome Recorder::shareAndSay(const Entry& e, const Status& kept, const QString& queued) {
  Outcome o;
  const bool canShare = !settings_.shared.isEmpty() && !(cancel_ && cancel_->requested());
  if (!kept) {
    // Nowhere on this computer: straight to the line's database, under the
    // host's name if the station's is not known (kept nowhere, it would
    // be lost).
    if (canShare) {
      Entry named = e;
      if (named.station.isEmpty()) named.station = hostName();
      const Result<Sent> sent = sendAsTheyAre({named});
      if (sent && sent->setAside == 0) {
        o.warning = once(QStringLiteral("warning: the operation's record could not be kept here (%1); it went to the "
                                        "shared record only")
                             .arg(kept.message()));
        return o;
      }
    }
    o.warning = once(QStringLiteral("warning: the operation's record could not be kept: %1").arg(kept.message()));
    if (settings_.required) o.required = Error(QStringLiteral("its record could not be kept: %1").arg(kept.message()), Fault::Output);
    return o;
  }
  QStringList warnings;
  if (!queued.isEmpty()) warnings << queuedText(queued);
  const auto finish = [&] {
    if (!warnings.isEmpty()) o.warning = once(QStringLiteral("warning: ") + warnings.join(QStringLiteral("; ")));
    return o;
  };
  const auto notReached = [](const QString& why) {
    return Error(QStringLiteral("its record did not reach the shared record: %1 (it is kept here unsent)").arg(why),
                 Fault::Output);
  };
  if (!settings_.sharingMeant) {
    if (!queued.isEmpty() && settings_.required)
      o.required = Error(QStringLiteral("its record could not be written (%1; it waits in '%2')")
                             .arg(queued, QDir::toNativeSeparators(LocalStore::queuePath(settings_.localPath))),
                         Fault::Output);
    return finish();
  }
  const QString unsent = QStringLiteral("the record is kept here unsent, and sent with a later operation or by "
                                        "'orva-usb sync'");
  if (settings_.shared.isEmpty()) {
    // Said once with the settings (Settings::problems).
    if (settings_.required)
      o.required = Error(QStringLiteral("its record cannot reach the shared record: %1 (it is kept here unsent)")
                      .arg(settings_.sharedProblem), Fault::Output);
    return finish();
  }
  if (!canShare) {
    warnings << QStringLiteral("interrupted: ") + unsent;
    if (settings_.required) o.required = notReached(QStringLiteral("interrupted"));
    return finish();
  }
  // With the database, what waits in it; without it this run (queued),
  // the entry as it is, sent again (stored once) when the queue goes in.
  const Result<Sent> sent = queued.isEmpty() ? sendLocked(false, false) : sendAsTheyAre({e});
  if (!sent) {
    warnings << QStringLiteral("%1; %2").arg(sent.message(), unsent);
    if (settings_.required) o.required = notReached(sent.message());
  } else if (sent->unnamed.contains(e.uuid) && settings_.required) {
    // Said once with the settings (Settings::problems).
    o.required = notReached(settings_.stationProblem);
  }
  if (sent && sent->setAside > 0) {
    warnings << QStringLiteral("the shared record refused %1 record%2 (%3); set aside here: 'orva-usb history' shows "
                               "them, 'orva-usb sync --all' offers them again")
                    .arg(sent->setAside)
                    .arg(sent->setAside == 1 ? QString() : QStringLiteral("s"))
                    .arg(sent->firstRefusal);
    if (settings_.required && sent->refused.contains(e.uuid))
      o.required = Error(QStringLiteral("the shared record refused its record: %1").arg(sent->firstRefusal), Fault::Output);
  }
  return finish();
}

void Recorder::recordLater(Entry entry, std::function<void(const Outcome&)> done) {
  {
    const std::lock_guard lock(mutex_);
    if (!pool_) {
      pool_ = std::make_unique<QThreadPool>();
      pool_->setMaxThreadCount(1);  // in order, one at a time
    }
  }
  {
    const std::lock_guard lock(laterMutex_);
    later_.push_back({std::move(entry), std::move(done)});
  }
  pool_->start([this] { recordNext(); });  // one task per entry, one thread: in order
}

void Recorder::recordNext() {
  Later next;
  {
    const std::lock_guard lock(laterMutex_);
    next = std::move(later_.front());
    later_.pop_front();
  }
  const Outcome o = record(std::move(next.entry));
  if (next.done) next.done(o);
}

namespace {

Error noSharedRecord(const Settings& s) {
  if (s.sharingMeant) return Error(s.sharedProblem, Fault::Input);
  return Error(QStringLiteral("no shared record is set (--shared-record, %1, or 'shared' in %2)")
                   .arg(QString::fromLatin1(kSharedVariable), QString::fromLatin1(kConfigFileName)),
               Fault::Input);
}

}  // namespace

Result<Recorder::Sent> Recorder::sendUnsent(bool everything) {
  if (settings_.shared.isEmpty()) return noSharedRecord(settings_);
  const std::lock_guard lock(mutex_);
  return sendLocked(everything, true);  // asked for now: tried now
}

Result<LocalStore::Backlog> Recorder::backlog() {
  Result<std::unique_ptr<LocalStore>> l = LocalStore::open(settings_.localPath, LocalStore::Access::Read);
  if (!l) return l.error();
  return (*l)->backlog();
}

Status Recorder::history(const Filter& filter, bool shared, const EntrySink& sink) {
  if (shared) {
    if (settings_.shared.isEmpty()) return noSharedRecord(settings_);
    const std::lock_guard lock(mutex_);
    Result<std::unique_ptr<SharedStore>> s = SharedStore::connect(settings_.shared);
    if (!s) return s.error();
    return (*s)->find(filter, sink);
  }
  // Reading changes nothing: the file is opened to read only.
  Result<std::unique_ptr<LocalStore>> l = LocalStore::open(settings_.localPath, LocalStore::Access::Read);
  if (!l) return l.error();
  return (*l)->find(filter, sink);
}

}  // namespace orva::record
