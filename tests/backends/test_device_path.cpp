// The order of device paths: numbers by value, and a strict weak order that
// std::sort can rely on whatever the paths hold.
#include "backends/hidapi_backend.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>

namespace orva {
namespace {

// Digit runs of every shape, non-ASCII digits (U+0669 Arabic-Indic nine,
// U+0661 Arabic-Indic one, U+FF11 fullwidth one), a surrogate pair, and
// characters just below and above '0'..'9'.
const QStringList kTricky = {
    "", "0", "00", "1", "01", "001", "9", "10", "a", "1a", "01a", "a1", "a01", "a2", "a10",
    QString::fromUtf8("\xd9\xa9"), QString::fromUtf8("\xd9\xa1"), QString::fromUtf8("\xef\xbc\x91"),
    QString::fromUtf8("1\xd9\xa9"), QString::fromUtf8("\xf0\x9f\x98\x80"), "/", ":", "9/", "9:",
    "18446744073709551615", "18446744073709551616", "000018446744073709551616", "99999999999999999999999",
    "/dev/hidraw2", "/dev/hidraw10", "/dev/hidraw010", "1-1:1.0", "1-1:1.0x", "1-10:1.0"};

TEST(DevicePathOrder, IsAStrictTotalOrder) {
  const auto less = [](const QString& x, const QString& y) { return devicePathLess(x, y); };
  QStringList broken;
  for (const QString& a : kTricky) {
    if (less(a, a)) broken << "'" + a + "' < itself";
    for (const QString& b : kTricky) {
      if (a != b && less(a, b) == less(b, a)) broken << "'" + a + "' and '" + b + "' are not ordered one way";
      for (const QString& c : kTricky)
        if (less(a, b) && less(b, c) && !less(a, c)) broken << "'" + a + "' < '" + b + "' < '" + c + "' but not the ends";
    }
  }
  EXPECT_TRUE(broken.isEmpty()) << broken.size() << " breaches, e.g.\n" << broken.mid(0, 5).join('\n').toStdString();
}

TEST(DevicePathOrder, NumbersByValue) {
  QStringList paths = {"/dev/hidraw10", "/dev/hidraw2", "/dev/hidraw18446744073709551616", "/dev/hidraw1",
                       "/dev/hidraw02", "/dev/hidraw18446744073709551615", QString::fromUtf8("/dev/hidraw\xd9\xa9"),
                       "/dev/hidrawx"};
  std::sort(paths.begin(), paths.end(), devicePathLess);
  EXPECT_EQ(paths, (QStringList{"/dev/hidraw1", "/dev/hidraw02", "/dev/hidraw2", "/dev/hidraw10",
                                "/dev/hidraw18446744073709551615", "/dev/hidraw18446744073709551616",
                                "/dev/hidrawx", QString::fromUtf8("/dev/hidraw\xd9\xa9")}));
}

}  // namespace
}  // namespace orva
