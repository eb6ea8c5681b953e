// The result type: context goes in front of a failure's message and its
// kind of fault stays; a value taken from a failure stops the program with
// the failure's message.
#include "base/result.h"

#include <gtest/gtest.h>

#include <string>

namespace orva {
namespace {

constexpr Fault kEveryFault[] = {Fault::Input,       Fault::Refused,     Fault::Device, Fault::NoTarget,
                                 Fault::Output,      Fault::Cancelled,   Fault::Unconfirmed,
                                 Fault::InUse,       Fault::TooLarge,    Fault::Garbled};

TEST(ResultWithin, ContextInFrontKeepsTheFault) {
  for (const Fault fault : kEveryFault) {
    SCOPED_TRACE(static_cast<int>(fault));
    const Error error(QStringLiteral("the horn did not answer"), fault);
    const Error within = error.within(QStringLiteral("the read-back failed: "));
    EXPECT_EQ(within.fault(), fault);
    EXPECT_EQ(within.message(), QStringLiteral("the read-back failed: the horn did not answer"));

    const Status status = Status(error).within(QStringLiteral("sent, but "));
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().fault(), fault);
    EXPECT_EQ(status.message(), QStringLiteral("sent, but the horn did not answer"));

    Result<int> value = Result<int>(error).within(QStringLiteral("reading 'fw.bin': "));
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().fault(), fault);
    EXPECT_EQ(value.message(), QStringLiteral("reading 'fw.bin': the horn did not answer"));
  }
  // A success takes no context and keeps its value.
  EXPECT_TRUE(Status().within(QStringLiteral("never: ")));
  Result<int> seven = Result<int>(7).within(QStringLiteral("never: "));
  ASSERT_TRUE(seven);
  EXPECT_EQ(*seven, 7);
}

using ResultDeathTest = ::testing::Test;

TEST_F(ResultDeathTest, AValueTakenFromAFailureStopsWithItsMessage) {
  // The window's tests run a QApplication and its threads: the child starts anew.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Result<int> failed = Error(QStringLiteral("cannot open 'fw.bin': Permission denied"), Fault::Input);
  EXPECT_DEATH((void)failed.value(), "cannot open 'fw.bin': Permission denied");
  EXPECT_DEATH((void)*failed, "cannot open 'fw.bin': Permission denied");
  Result<QString> text = Error(QStringLiteral("no horn present"), Fault::NoTarget);
  EXPECT_DEATH((void)text->size(), "no horn present");
  EXPECT_DEATH((void)std::move(text).value(), "no horn present");
  // The other way round, too.
  EXPECT_DEATH((void)Status().error(), "an error was taken from a success");
  EXPECT_DEATH((void)Result<int>(7).error(), "an error was taken from a success");
}

}  // namespace
}  // namespace orva
