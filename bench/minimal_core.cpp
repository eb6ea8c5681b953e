// The baseline of the command line's memory: a Qt Core program that starts
// its application object and ends.
#include <QCoreApplication>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("minimal"));
  return 0;
}
