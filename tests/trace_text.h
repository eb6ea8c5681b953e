// A trace's text as the tests compare it.
#pragma once

#include "link/trace.h"

#include <QByteArray>

namespace orva::testing {

// The trace without the times at its lines' ends (--trace-times): a replay
// makes the same lines at other times.
inline QByteArray untimed(const QByteArray& trace) {
  QByteArray lines;
  for (const QByteArray& line : trace.split('\n'))
    if (!line.isEmpty()) lines += Trace::parseLine(line)->text() + '\n';
  return lines;
}

}  // namespace orva::testing
