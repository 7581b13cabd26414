/*
 * Checks the long and the short date together on a test machine whose clock is fixed to each case
 * in turn. The cases take in both ends of the DOS range, 1980 and 2099, and days and months of one
 * and two digits, since MakeShortDate cuts its parts out of DateText by column.
 */
#include <gtest/gtest.h>

#include <string>

#include "spanix/copy_job.h"
#include "spanix/date_text.h"
#include "spanix/test_machine.h"

namespace {

TEST(DateTextTest, LongAndShortDatesKeepTheirColumnsAcrossTheDosRange) {
  static const struct {
    dos::DosDate date;
    const char* long_text;
    const char* short_date;
  } cases[] = {
      {{1992, 1, 5, 0}, "Sun., Jan.  5, 1992", " 5/ 1/92"},
      {{1991, 12, 25, 3}, "Wed., Dec. 25, 1991", "25/12/91"},
      {{2000, 1, 1, 6}, "Sat., Jan.  1, 2000", " 1/ 1/00"},
      {{1991, 9, 30, 1}, "Mon., Sep. 30, 1991", "30/ 9/91"},
      {{1980, 1, 1, 2}, "Tue., Jan.  1, 1980", " 1/ 1/80"},
      {{2099, 12, 31, 4}, "Thu., Dec. 31, 2099", "31/12/99"},
      {{2024, 11, 9, 6}, "Sat., Nov.  9, 2024", " 9/11/24"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.long_text);
    SpanixTestMachine pc;
    pc.system.SetFixedDate(c.date);
    std::string long_text;
    // 2000 must give "00", the last two digits of the year's text.
    ASSERT_EQ(pc.Run([&] {
                  long_text = std::string(DateText().View());
                  MakeShortDate();
                }).exit_code,
              0);
    EXPECT_EQ(long_text, c.long_text);
    EXPECT_EQ(std::string(spanix.Job.ShortDate.View()), c.short_date);
  }
}

}  // namespace
