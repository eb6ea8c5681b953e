// The service key is matched exactly, by its digest.
#include "transfer/service_key.h"

#include <gtest/gtest.h>

namespace orva {
namespace {

TEST(ServiceKey, OnlyTheExactKeyMatches) {
#ifndef ORVA_TEST_SERVICE_KEY
  GTEST_SKIP() << "this build knows only the key's digest";
#else
  const QString key = ORVA_TEST_SERVICE_KEY;
  EXPECT_TRUE(serviceKeyMatches(key));
  for (const QString& wrong : {key + " ", " " + key, key.chopped(1), key + "5", QString(), key.toLower() + "x"})
    EXPECT_FALSE(serviceKeyMatches(wrong)) << "'" << wrong.toStdString() << "'";
#endif
}

}  // namespace
}  // namespace orva
