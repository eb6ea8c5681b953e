#include "one_way.h"

namespace orva {

namespace {

void send(Session& s, std::uint8_t command, std::uint8_t selector, std::uint8_t parameter) {
  if (!s.targetReady()) return;
  s.ClearBuffer(s.PackageSize);
  s.SendBuf[1] = command;
  s.SendBuf[3] = selector;
  s.SendBuf[4] = parameter;
  s.SendCMD();
}

}  // namespace

void switchChannel(Session& s, int channel, bool on) {
  send(s, 0x10, static_cast<std::uint8_t>(channel), on ? 1 : 0);
}

void callLoader(Session& s) { send(s, 0x40, 0, 0); }

void jumpLoader(Session& s) { send(s, 0x41, 0, 0); }

}  // namespace orva
