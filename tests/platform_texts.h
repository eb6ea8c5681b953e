// The platform's own words for the errors the tests provoke: the tool passes
// them on as the platform gives them.
#pragma once

#include <QString>
#include <QtGlobal>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

namespace orva::testing {

inline QString noSuchFile() {
#ifdef _WIN32
  return qt_error_string(ERROR_FILE_NOT_FOUND);
#else
  return qt_error_string(ENOENT);
#endif
}

}  // namespace orva::testing
