/*
 * Fills a caller's buffer from an open file and tells whether the file goes on beyond it.
 */
#include "base/files.h"

#include <algorithm>

namespace orva {

Result<InputRead> readInput(QFile& file, const QString& path, std::uint8_t* into, qint64 capacity) {
  const auto failed = [&] { return Error(QStringLiteral("cannot read '%1': %2").arg(path, file.errorString())); };
  InputRead result;
  while (result.bytes < capacity) {
    const qint64 n = file.read(reinterpret_cast<char*>(into) + result.bytes, capacity - result.bytes);
    if (n < 0) return failed();
    if (n == 0) break;
    result.bytes += n;
  }
  result.size = result.bytes;
  // A full buffer does not show whether the file ended there, so one more byte is tried.
  if (result.bytes == capacity) {
    char probe;
    const qint64 n = file.read(&probe, 1);
    if (n < 0) return failed();
    if (n > 0) {
      result.more = true;
      // A file that claims size 0 still gets capacity + 1 here.
      result.size = std::max(file.size(), capacity + 1);
    }
  }
  return result;
}

}  // namespace orva
