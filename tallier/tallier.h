// Tallier: counts the files that match a file specification in a directory and adds up
// their sizes, showing the running count and total.
#pragma once

void Tallier();
