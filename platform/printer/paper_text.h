// The paper as plain text: what a person reads on it, without the looks.
#pragma once

#include <string>

#include "platform/printer/escp_stream.h"

namespace printout {

// UTF-8, one line per printed line with its trailing blanks dropped, a form feed ("\f") as a
// line of its own between pages. Characters keep their order on the line; a gap on the
// paper becomes as many blanks as characters of the next one's width would fill it, and of
// characters printed over each other the one that is not a blank or an underscore shows.
std::string PaperText(const Paper& paper);

// One page of that text, without the form feed before it. The line the last page ends on
// counts only when something was printed on it.
std::string PageText(const Page& page, bool last);

}  // namespace printout
