#include "base/console.h"

#include "base/files.h"

#include <io.h>
#include <windows.h>
// windows.h before shellapi.h
#include <shellapi.h>


namespace orva {

QStringList programArguments(int argc, char** argv) {
  QStringList arguments;
  int count = 0;
  if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
    if (count == argc)
      for (int i = 0; i < count; ++i) arguments << QString::fromWCharArray(wide[i]);
    LocalFree(wide);
    if (count == argc) return arguments;
    arguments.clear();
  }
  for (int i = 0; i < argc; ++i) arguments << decodeArgument(argv[i]);
  return arguments;
}

Status writeText(std::FILE* to, const QString& text) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(to)));
  DWORD mode = 0;
  if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
    // A console takes UTF-16, whatever its code page.
    std::fflush(to);
    DWORD written = 0;
    if (WriteConsoleW(handle, text.utf16(), static_cast<DWORD>(text.size()), &written, nullptr)) return {};
    return Error(QStringLiteral("Windows error %1").arg(GetLastError()), Fault::Output);
  }
  return writeBytes(to, encodeFileName(text));
}

// A Windows program started without a standard stream has no handle for it,
// and the files it opens never take one's place.
void holdStandardStreams() {}

}  // namespace orva
