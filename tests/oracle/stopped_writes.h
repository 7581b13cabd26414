// Stops a run dead right before any one of its writes to a disk image, as a kill or a power
// cut would, so that tests can look at what every such stop leaves on the disk.
//
// A test binary that links this replaces pwrite() (the only call that writes to an image):
// every pwrite of the process is counted, and in a run started by StoppedBeforeWrite the
// process ends itself when the allowed writes are used up. One chosen write can fail instead.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace oracle {

// The pwrite calls this process has made since it was last set to 0.
extern long writes_done;

// The pwrite call, counted as writes_done counts them, that fails with EIO and writes
// nothing, as a bad sector or a drive taken away fails it; 0: none fails.
extern long failing_write;

// Writes the image afresh from base_bytes and runs the call in a forked child that ends
// itself just before write number stop + 1; true when it was stopped, false when the call
// ran to its end.
bool StoppedBeforeWrite(const std::string& image, const std::string& base_bytes, long stop,
                        const std::function<void()>& call);

// What fsck.fat may say of a disk left by a stopped run: lost clusters, FATs that differ
// but are both intact, and its usual head and tail lines. Anything else is damage.
::testing::AssertionResult AtWorstLostClusters(const std::string& image);

}  // namespace oracle
