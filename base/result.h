// What can fail returns a Result: its value, or an Error that carries one
// line with its context ("cannot open 'fw.bin': No such file or directory")
// up to the one place that shows it. Each layer that adds context puts it
// in front (within), and the kind of fault stays as it was found. Only the
// command line's parsing of its options throws an Error, before any horn,
// port or database is reached.
#pragma once

#include <QString>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>

namespace orva {

// What kind of failure: the command line's exit status follows from it.
enum class Fault {
  Input,     // bad usage or bad input: a text, a file that cannot be read
  Refused,   // input that was read but cannot be used: an empty or too large file, an image the horn cannot take
  Device,    // the horn failed, went away or did not answer
  NoTarget,  // no horn present
  Output,    // what this run writes (standard output, a trace) could not be written
  Cancelled, // a person asked to stop
  Unconfirmed,  // done, but nothing confirms that it took effect
  InUse,     // the horn is held by another program
  TooLarge,  // a file larger than any image the horn can take
  Garbled,   // bytes came back on the bus that make no frame
};

class Error : public std::runtime_error {
 public:
  explicit Error(const QString& message, Fault fault = Fault::Input)
      : std::runtime_error(message.toStdString()), message_(message), fault_(fault) {}
  // The message as given: a file name that is not UTF-8 survives here, not
  // in what().
  const QString& message() const { return message_; }
  Fault fault() const { return fault_; }
  // The same failure with more context before it: "the read-back failed: ...".
  Error within(const QString& context) const { return Error(context + message_, fault_); }

 private:
  QString message_;
  Fault fault_;
};

// A value taken from a failed Result: a fault of the program, not of the
// horn or the input, and no caller can carry on. Says the error and aborts.
[[noreturn]] inline void valueOfFailure(const Error& error) {
  std::fprintf(stderr, "orva-usb: a value was taken from a failure: %s\n", error.message().toLocal8Bit().constData());
  std::fflush(stderr);
  std::abort();
}

// An error taken from a success: as much a fault of the program.
[[noreturn]] inline void errorOfSuccess() {
  std::fprintf(stderr, "orva-usb: an error was taken from a success\n");
  std::fflush(stderr);
  std::abort();
}

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // The value. Only after ok(): taken from a failure it aborts the
  // program with the failure's message (valueOfFailure).
  T& value() & {
    if (!ok()) valueOfFailure(error());
    return std::get<0>(v_);
  }
  const T& value() const& {
    if (!ok()) valueOfFailure(error());
    return std::get<0>(v_);
  }
  T&& value() && {
    if (!ok()) valueOfFailure(error());
    return std::get<0>(std::move(v_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  // Only for a failure: taken from a success it aborts (errorOfSuccess).
  const Error& error() const {
    if (ok()) errorOfSuccess();
    return std::get<1>(v_);
  }
  QString message() const { return ok() ? QString() : error().message(); }
  // The same result with context in front of a failure's message, its
  // Fault kept: "the read-back failed: " + "the horn did not answer ...".
  Result within(const QString& context) && {
    if (!ok()) return error().within(context);
    return std::move(*this);
  }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  // Only for a failure: taken from a success it aborts (errorOfSuccess).
  const Error& error() const {
    if (!error_) errorOfSuccess();
    return *error_;
  }
  QString message() const { return error_ ? error_->message() : QString(); }
  // The same status with context in front of a failure's message, its
  // Fault kept.
  Result within(const QString& context) const {
    if (error_) return error_->within(context);
    return {};
  }

 private:
  std::optional<Error> error_;
};

using Status = Result<void>;

}  // namespace orva
