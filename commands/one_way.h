// Commands the horn takes without a reply: channel switches and the loader.
#pragma once

#include "link/session.h"

namespace orva {

// Each fails when the command could not be written to the target.

// Command 0x10: channel 0 ("LT0") or 1 ("LT1") on or off.
Status switchChannel(Session& session, int channel, bool on);
// Command 0x40, "Call Loader".
Status callLoader(Session& session);
// Command 0x41, "Jump Loader": the horn starts its loader.
Status jumpLoader(Session& session);

}  // namespace orva
