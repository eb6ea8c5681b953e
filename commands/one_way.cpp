/*
 * Sends the commands that bring back no reply: the calls share one helper that checks for a target
 * before it writes, so success means the frame went out, not that the horn acted on it.
 */
#include "commands/one_way.h"

namespace orva {

namespace {

Status send(Session& s, protocol::Command command, std::uint8_t selector, std::uint8_t parameter) {
  if (!s.targetReady()) return Session::notPresent();
  return s.sendCommand(command, {{protocol::kSelectorAt, selector}, {protocol::kSwitchAt, parameter}});
}

}  // namespace

Status switchChannel(Session& s, int channel, bool on) {
  return send(s, protocol::Command::Channel, static_cast<std::uint8_t>(channel), on ? 1 : 0);
}

Status callLoader(Session& s) { return send(s, protocol::Command::CallLoader, 0, 0); }

Status jumpLoader(Session& s) { return send(s, protocol::Command::JumpLoader, 0, 0); }

}  // namespace orva
