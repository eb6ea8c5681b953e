// A shared library loaded when first used, its functions resolved into a
// table of pointers: the programs start without it and the libraries behind
// it. Each table says why it cannot be used, once, for every caller.
#pragma once

#include <QLibrary>
#include <QString>

#include <type_traits>

namespace orva {

class FunctionLoader {
 public:
  // what: the library for a person, "the SQLite library".
  FunctionLoader(QLibrary& library, QString what) : library_(library), what_(std::move(what)) {
    if (!library_.load()) problem_ = QStringLiteral("%1 cannot be loaded (%2)").arg(what_, library_.errorString());
  }
  // Resolves name into function; a missing one is remembered.
  template <typename Function>
  void operator()(Function& function, const char* name) {
    if (!problem_.isEmpty()) return;
    function = reinterpret_cast<std::remove_reference_t<Function>>(library_.resolve(name));
    if (!function)
      problem_ = QStringLiteral("%1 '%2' lacks a function this tool uses (%3)")
                     .arg(what_, library_.fileName(), QString::fromLatin1(name));
  }
  // Empty when the library loaded and every function asked for was there.
  QString problem() const { return problem_; }

 private:
  QLibrary& library_;
  QString what_;
  QString problem_;
};

}  // namespace orva
