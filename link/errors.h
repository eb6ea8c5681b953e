// Errors that carry their own message up to the one place that shows it.
#pragma once

#include <QString>

#include <stdexcept>

namespace orva {

class Error : public std::runtime_error {
 public:
  explicit Error(const QString& message) : std::runtime_error(message.toStdString()), message_(message) {}
  // The message as given: a file name that is not UTF-8 survives here, not
  // in what().
  const QString& message() const { return message_; }

 private:
  QString message_;
};

}  // namespace orva
