/*
 * Works out character times and texts for line settings, and hands settings announced for a device
 * to the listeners registered under its canonical path. The listeners sit in one table for the
 * whole process, guarded by its mutex.
 */
#include "bus/line.h"

#include <QFileInfo>

#include <map>
#include <mutex>
#include <utility>

namespace orva::bus {

std::chrono::microseconds LineSettings::characters(double n) const {
  // Adding 0.5 rounds to the nearest microsecond: one character at 9600 8E1 is 11 bits, 1145.8 us,
  // and gives 1146.
  return std::chrono::microseconds(static_cast<long long>(n * bitsPerCharacter() * 1e6 / baudRate + 0.5));
}

QString lineText(const LineSettings& line) {
  return QStringLiteral("%1 8%2%3").arg(line.baudRate).arg(QLatin1Char(line.parity)).arg(line.stopBits);
}

QString parityWord(char parity) {
  return parity == 'N' ? QStringLiteral("none") : parity == 'O' ? QStringLiteral("odd") : QStringLiteral("even");
}

std::optional<char> parityFromWord(const QString& word) {
  if (word == QLatin1String("none")) return 'N';
  if (word == QLatin1String("even")) return 'E';
  if (word == QLatin1String("odd")) return 'O';
  return std::nullopt;
}

namespace {

struct Listeners {
  std::mutex mutex;
  int next = 1;
  std::map<int, std::pair<std::string, LineListener>> byId;
};

Listeners& listeners() {
  static Listeners l;
  return l;
}

}  // namespace

int listenToLine(const std::string& canonicalDevice, LineListener listener) {
  Listeners& l = listeners();
  const std::lock_guard lock(l.mutex);
  const int id = l.next++;
  l.byId.emplace(id, std::make_pair(canonicalDevice, std::move(listener)));
  return id;
}

void stopListening(int id) {
  Listeners& l = listeners();
  const std::lock_guard lock(l.mutex);
  l.byId.erase(id);
}

void announceLine(const QString& device, const LineSettings& line) {
  const std::string canonical = QFileInfo(device).canonicalFilePath().toStdString();
  // A device that no longer exists has no canonical path, so nobody is told.
  if (canonical.empty()) return;
  Listeners& l = listeners();
  // Listeners run with the mutex held: one that called listenToLine or stopListening would lock it
  // twice. In return, no call is still running once stopListening returns.
  const std::lock_guard lock(l.mutex);
  for (const auto& [id, entry] : l.byId)
    if (entry.first == canonical) entry.second(line);
}

}  // namespace orva::bus
