// Errors that carry their own message up to the one place that shows it.
#pragma once

#include <QString>

#include <stdexcept>

namespace orva {

class Error : public std::runtime_error {
 public:
  explicit Error(const QString& message) : std::runtime_error(message.toStdString()) {}
  QString message() const { return QString::fromStdString(what()); }
};

}  // namespace orva
