// The wire trace: one line per report written or read, so that a technician
// can send us what happened between the tool and the horn.
#pragma once

#include <QFile>
#include <QString>

#include <cstdint>

namespace orva {

class Trace {
 public:
  // Opens (truncates) the file. Returns an empty text on success, otherwise
  // the reason with the file name.
  QString open(const QString& path);
  bool isOpen() const { return file_.isOpen(); }

  // "W 65: 00 02 22 ..." for a report that went through.
  void transfer(char direction, const std::uint8_t* data, int count);
  // "R 65 failed: <reason>" for a report that did not.
  void failed(char direction, int attempted, const QString& reason);

  static QByteArray formatTransfer(char direction, const std::uint8_t* data, int count);
  static QByteArray formatFailed(char direction, int attempted, const QString& reason);

 private:
  void put(const QByteArray& line);
  QFile file_;
};

}  // namespace orva
