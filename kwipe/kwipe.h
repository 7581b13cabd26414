// KWIPE, the floppy wipe tool: under a permanent warning, a main menu picks the floppy in
// drive A: or B:, which is then emptied by the attribute program and the directory removal
// program, until the user quits.
#pragma once

#include "kwipe/menu/menu.h"

// KWIPE's main menu: three topics (drive A:, drive B:, quit), one per line, no prefixes, a
// double frame from row 7, its own colours, no Esc.
void SetUpMainMenu(MenuRecord& menu);

// The whole program, from start-up to its closing line; exit code 0 after the quit topic.
void Kwipe();
