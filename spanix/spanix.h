// SPANIX, the multi-disk copier: copies the files that match a file pattern in one
// directory onto as many empty floppies as they need and prints a label for each disk.
#pragma once

// The program: the form, the search, the copy loop; ends with exit code 0.
void Spanix();
