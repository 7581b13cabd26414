#include "platform/host/run_on_terminal.h"
#include "tallier/tallier.h"

int main() { return pc::RunOnTerminal(Tallier); }
