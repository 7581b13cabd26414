// The yardstick of the start-up benchmark: what a trivial ncurses program does before its
// first frame (the terminal taken, one line drawn), then a key ends it.
#include <curses.h>

int main() {
  initscr();
  raw();
  noecho();
  mvaddstr(0, 0, "first frame");
  refresh();
  getch();
  endwin();
  return 0;
}
