#include "commands/one_way.h"

namespace orva {

namespace {

bool send(Session& s, protocol::Command command, std::uint8_t selector, std::uint8_t parameter) {
  if (!s.targetReady()) return false;
  s.ClearBuffer(s.PackageSize);
  s.SendBuf[1] = static_cast<std::uint8_t>(command);
  s.SendBuf[3] = selector;
  s.SendBuf[4] = parameter;
  return s.SendCMD();
}

}  // namespace

bool switchChannel(Session& s, int channel, bool on) {
  return send(s, protocol::Command::Channel, static_cast<std::uint8_t>(channel), on ? 1 : 0);
}

bool callLoader(Session& s) { return send(s, protocol::Command::CallLoader, 0, 0); }

bool jumpLoader(Session& s) { return send(s, protocol::Command::JumpLoader, 0, 0); }

}  // namespace orva
