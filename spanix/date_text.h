// The texts of dates and numbers on SPANIX's labels and in its messages.
#pragma once

#include <cstdint>

#include "platform/text.h"

// Today's date as "Sun., Jan.  5, 1992".
Text<255> DateText();

// Today's date as the labels show it, " 5/ 1/92", into spanix.Job.ShortDate.
void MakeShortDate();

// A whole number in decimal without padding, for messages and label headers.
Text<11> DecimalText(std::int32_t number);
