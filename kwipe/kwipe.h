// KWIPE, the floppy wipe tool: under a permanent warning, a main menu picks the floppy in
// drive A: or B:, which is then emptied by the attribute program and the directory removal
// program, until the user quits.
#pragma once

// The whole program, from start-up to its closing line; exit code 0 after the quit topic.
void Kwipe();
