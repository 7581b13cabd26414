#include "kwipe/kwipe.h"
#include "platform/host/run_on_terminal.h"

int main() { return pc::RunOnTerminal(Kwipe); }
