// The system's text of a Windows error code (GetLastError()), for our own
// sentences. Windows only.
#pragma once

#include <QString>

namespace orva {

QString windowsErrorText(unsigned long error);

}  // namespace orva
