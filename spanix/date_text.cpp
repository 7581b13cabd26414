// The date at the head of every label: the long date text with English abbreviations, and
// the short day/month/year form taken back out of it.
#include <string>

#include "platform/dos.h"
#include "spanix/copy_job.h"
#include "spanix/date_text.h"

namespace {

const Text<3> DayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const Text<3> MonthNames[13] = {"",    "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const Text<36> MonthLetters = "JanFebMarAprMayJunJulAugSepOctNovDec";

// A number of one or two digits with a blank in front when it has one.
Text<2> TwoColumns(int number) {
  const Text<11> digits = DecimalText(number);
  return digits.Length() == 1 ? Text<2>(" " + digits) : Text<2>(digits);
}

}  // namespace

Text<11> DecimalText(std::int32_t number) { return Text<11>(std::to_string(number)); }

Text<255> DateText() {
  const TodayDateResult today = TodayDate();
  return DayNames[today.day_of_week] + "., " + MonthNames[today.month] + ". " +
         TwoColumns(today.day) + ", " + DecimalText(today.year);
}

void MakeShortDate() {
  const Text<255> date = DateText();
  const int month = static_cast<int>(MonthLetters.Find(date.Part(7, 3).View()) / 3 + 1);
  spanix.Job.ShortDate = date.Part(12, 2) + "/" + TwoColumns(month) + "/" + date.Part(18, 2);
}
