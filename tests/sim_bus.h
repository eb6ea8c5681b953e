// A session on a simulated bus, the fixture of the link tests.
#pragma once

#include "sim/controller.h"
#include "sim/options.h"
#include "link/session.h"

#include <QCoreApplication>
#include <QStringList>

#include <gtest/gtest.h>

namespace orva::testing {

inline sim::Options simOptions(const QString& text = {}) {
  const auto options = sim::parseOptions(text);
  EXPECT_TRUE(options) << options.message().toStdString();
  return options ? *options : sim::Options{};
}

struct SimBus {
  explicit SimBus(const QString& options = {}) : controller(simOptions(options)), session(controller) {
    session.setLog([this](const QString& line) { log << line; });
  }
  // Lets queued device-change notifications through, as the event loop would.
  void settle() { QCoreApplication::processEvents(); }

  sim::Controller controller;
  Session session;
  QStringList log;
};

}  // namespace orva::testing
