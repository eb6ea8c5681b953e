#include "base/console.h"

#include "base/files.h"


namespace orva {

QStringList programArguments(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << decodeArgument(argv[i]);
  return arguments;
}

Status writeText(std::FILE* to, const QString& text) {
  return writeBytes(to, encodeFileName(text));
}

}  // namespace orva
