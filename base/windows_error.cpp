/*
 * Gives the system's message for an error code, or the bare number when it has none.
 */
#include "base/windows_error.h"

#include <windows.h>

namespace orva {

QString windowsErrorText(unsigned long error) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  QString result = n ? QString::fromWCharArray(text, static_cast<qsizetype>(n)).trimmed()
                     : QStringLiteral("Windows error %1").arg(error);
  // FormatMessageW allocated this buffer, so it is freed here, after result has copied it.
  if (text) LocalFree(text);
  return result;
}

}  // namespace orva
