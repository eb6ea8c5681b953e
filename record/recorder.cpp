#include "record/recorder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSysInfo>
#include <QStandardPaths>
#include <QThreadPool>
#include <QUuid>

#include <map>

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

namespace orva::record {

namespace {

// Entries sent in one transaction.
constexpr int kSendBatch = 500;
// After the shared database could not be reached, the operations of the
// next seconds do not wait for it again: they keep their entries here.
constexpr qint64 kRetryAfterMs = 30000;

// key = value lines; '#' and ';' begin comments, [sections] are ignored.
std::map<QString, QString> readConfig(const QString& path) {
  std::map<QString, QString> values;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return values;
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

bool truthOf(const QString& text) {
  const QString t = text.trimmed().toLower();
  return t == QLatin1String("1") || t == QLatin1String("yes") || t == QLatin1String("true") || t == QLatin1String("on");
}

}  // namespace

QString defaultLocalPath() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/orva-usb/record.sqlite");
}

QString hostName() { return QSysInfo::machineHostName(); }

QString operatorName() {
#ifndef _WIN32
  if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_name) return QString::fromLocal8Bit(pw->pw_name);
  return qEnvironmentVariable("USER");
#else
  return qEnvironmentVariable("USERNAME");
#endif
}

Result<Settings> settingsOf(const GivenSettings& given) {
  // The configuration files, the user's before the system's: the first that
  // sets a key gives it.
  QStringList files;
  if (qEnvironmentVariableIsSet(kConfigVariable)) files << qEnvironmentVariable(kConfigVariable);
  else files = QStandardPaths::locateAll(QStandardPaths::GenericConfigLocation, QString::fromLatin1(kConfigFileName));
  std::map<QString, QString> config;
  QString configFileOf;  // of the shared setting, for its problem line
  for (const QString& f : files)
    for (const auto& [key, value] : readConfig(f))
      if (config.emplace(key, value).second && key == QLatin1String("shared")) configFileOf = f;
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
    if (source) *source = QDir::toNativeSeparators(configFileOf);
    return it->second;
  };

  Settings s;
  const QString local = pick(given.localPath, kLocalVariable, "local", nullptr);
  s.enabled = local.compare(QLatin1String("off"), Qt::CaseInsensitive) != 0;
  s.localPath = local.isEmpty() || !s.enabled ? defaultLocalPath() : local;
  QString source;
  s.shared = pick(given.shared, kSharedVariable, "shared", &source);
  if (!s.shared.isEmpty()) {
    if (const QString refused = SharedStore::refusal(s.shared); !refused.isEmpty()) {
      if (!given.shared.isEmpty()) return Error(QStringLiteral("--shared-record: ") + refused, Fault::Input);
      s.problems << QStringLiteral("%1 (from %2); the record stays on this computer").arg(refused, source);
      s.shared.clear();
    } else if (!sharedStoreBuilt()) {
      s.problems << QStringLiteral("this build of the tool has no PostgreSQL client: the shared record (from %1) "
                                   "cannot be reached; the record stays on this computer")
                        .arg(source);
      s.shared.clear();
    }
  }
  s.station = pick(given.station, kStationVariable, "station", nullptr);
  if (s.station.isEmpty()) s.station = hostName();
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

Result<SharedStore*> Recorder::sharedStore() {
  if (shared_ && shared_->usable()) return shared_.get();
  shared_.reset();
  if (!sharedError_.isEmpty() && sharedDown_.isValid() && sharedDown_.elapsed() < kRetryAfterMs)
    return Error(sharedError_, Fault::Output);
  Result<std::unique_ptr<SharedStore>> connected = SharedStore::connect(settings_.shared);
  if (!connected) {
    sharedError_ = connected.message();
    sharedDown_.start();
    return connected.error();
  }
  sharedError_.clear();
  shared_ = std::move(connected).value();
  return shared_.get();
}

Result<int> Recorder::sendLocked() {
  Result<LocalStore*> l = local();
  if (!l) return l.error();
  Result<SharedStore*> s = sharedStore();
  if (!s) return s.error();
  int sent = 0;
  for (;;) {
    Result<std::vector<Entry>> batch = (*l)->unsent(kSendBatch);
    if (!batch) return batch.error();
    if (batch->empty()) return sent;
    if (const Status added = (*s)->add(*batch); !added) return added.error();
    std::vector<QString> uuids;
    for (const Entry& e : *batch) uuids.push_back(e.uuid);
    // Sent but not marked (this write failed): sent again later, stored once.
    if (const Status marked = (*l)->markSent(uuids); !marked) return marked.error();
    sent += static_cast<int>(batch->size());
  }
}

Recorder::Outcome Recorder::record(Entry e) {
  if (!settings_.enabled) return {};
  if (e.uuid.isEmpty()) e.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
  if (e.at.isEmpty()) e.at = now();
  e.station = settings_.station;
  e.operatorName = operatorName();
  e.toolVersion = QCoreApplication::applicationVersion();

  const std::lock_guard lock(mutex_);
  Outcome o;
  const bool sharing = !settings_.shared.isEmpty();
  Result<LocalStore*> l = local();
  Status kept = l ? (*l)->add(e, sharing) : Status(l.error());
  if (!kept && l) kept = kept.error().within(QStringLiteral("the record '%1': ").arg(QDir::toNativeSeparators(settings_.localPath)));

  if (!sharing) {
    if (!kept) {
      o.warning = once(QStringLiteral("warning: the operation's record could not be kept: %1").arg(kept.message()));
      if (settings_.required) o.failure = QStringLiteral("its record could not be kept: %1").arg(kept.message());
    }
    return o;
  }
  if (kept) {
    if (const Result<int> sent = sendLocked(); !sent) {
      o.warning = once(QStringLiteral("warning: %1; the record is kept here unsent, and sent with a later operation or "
                                      "by 'orva-usb sync'")
                           .arg(sent.message()));
      if (settings_.required)
        o.failure = QStringLiteral("its record did not reach the shared record: %1 (it is kept here unsent)").arg(sent.message());
    }
    return o;
  }
  // The local database cannot take it: straight to the shared one.
  Result<SharedStore*> s = sharedStore();
  const Status sent = s ? (*s)->add({e}) : Status(s.error());
  if (sent) {
    o.warning = once(QStringLiteral("warning: %1; the record went to the shared record only").arg(kept.message()));
    return o;
  }
  o.warning = once(QStringLiteral("warning: the operation's record could not be kept: %1; nor sent: %2")
                       .arg(kept.message(), sent.message()));
  if (settings_.required) o.failure = QStringLiteral("its record could not be kept: %1").arg(sent.message());
  return o;
}

void Recorder::recordLater(Entry entry, std::function<void(const Outcome&)> done) {
  {
    const std::lock_guard lock(mutex_);
    if (!pool_) {
      pool_ = std::make_unique<QThreadPool>();
      pool_->setMaxThreadCount(1);  // in order, one at a time
    }
  }
  pool_->start([this, entry = std::move(entry), done = std::move(done)]() mutable {
    const Outcome o = record(std::move(entry));
    if (done) done(o);
  });
}

Result<int> Recorder::sendUnsent() {
  if (settings_.shared.isEmpty())
    return Error(QStringLiteral("no shared record is set (--shared-record, %1, or 'shared' in %2)")
                     .arg(QString::fromLatin1(kSharedVariable), QString::fromLatin1(kConfigFileName)),
                 Fault::Input);
  const std::lock_guard lock(mutex_);
  sharedError_.clear();  // asked for now: tried now
  return sendLocked();
}

Result<std::vector<Entry>> Recorder::history(const Filter& filter, bool shared) {
  const std::lock_guard lock(mutex_);
  if (shared) {
    if (settings_.shared.isEmpty())
      return Error(QStringLiteral("no shared record is set (--shared-record, %1, or 'shared' in %2)")
                       .arg(QString::fromLatin1(kSharedVariable), QString::fromLatin1(kConfigFileName)),
                   Fault::Input);
    sharedError_.clear();
    Result<SharedStore*> s = sharedStore();
    if (!s) return s.error();
    return (*s)->find(filter);
  }
  Result<LocalStore*> l = local();
  if (!l) return l.error();
  return (*l)->find(filter);
}

}  // namespace orva::record
