// SPANIX's copy loop, which spans the files over as many disks as they need.
#pragma once

// Copies every file of the table, asking for the next disk where one is full, prints the
// labels, and ends the program.
void RunCopy();

// The current file, the disk and the counters in the information frames.
void ShowCopyStatus();
