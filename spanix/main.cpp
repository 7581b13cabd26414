#include "platform/host/run_on_terminal.h"
#include "spanix/spanix.h"

int main() { return pc::RunOnTerminal(Spanix); }
