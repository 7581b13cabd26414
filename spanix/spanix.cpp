// SPANIX from start to end: the form and the search, then the copy loop.
#include "spanix/spanix.h"

#include "spanix/copy_form.h"
#include "spanix/copy_job.h"
#include "spanix/copy_loop.h"

SpanixRecord spanix;

void Spanix() {
  spanix = SpanixRecord{};
  RunForm();
  RunCopy();
}
