// SPANIX from start to end: the form and the search, then the copy loop.
#include "spanix/spanix.h"

#include "spanix/copy_job.h"

SpanixRecord spanix;

void Spanix() {
  spanix = SpanixRecord{};
  RunForm();
  RunCopy();
}
