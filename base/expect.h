// Rules of the code that must hold in every build, checked where they can be
// broken: a broken one ends the program at once with the rule and the place,
// rather than letting two threads share a device or a scan free a device in
// a transfer's hands.
#pragma once

#include <QtGlobal>

#define ORVA_EXPECT(condition, rule)                                                                 \
  do {                                                                                                \
    if (!(condition)) qFatal("%s:%d: broken rule: %s (%s)", __FILE__, __LINE__, rule, #condition); \
  } while (false)
