// SPANIX's form: the first screen, where the user names the files, the source and the target.
#pragma once

// Start-up, the frames, the four entries, the search for the files and the route line; leaves
// the entries and the table of files in `spanix` and a ready, empty disk in the target drive.
void RunForm();
