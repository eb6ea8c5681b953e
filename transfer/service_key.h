// The service key that unlocks the firmware update. The program holds only
// its SHA-256 digest, never the key itself.
#pragma once

#include <QString>

namespace orva {

bool serviceKeyMatches(const QString& typed);

}  // namespace orva
