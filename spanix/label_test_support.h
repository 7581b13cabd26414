// What the label tests share: the free space of blank disks as the label code tells their
// capacities apart, the names padded into their label columns, a fixture that copies
// \DOCS\*.TXT, and the worked example of two disks.
#pragma once

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "spanix/copy_job.h"
#include "spanix/disk_labels.h"
#include "spanix/test_machine.h"

inline constexpr std::int32_t k360 = 362496;
inline constexpr std::int32_t k720 = 730112;
inline constexpr std::int32_t k1440 = 1457664;

inline std::string Padded(const std::string& name, std::size_t width) {
  return name + std::string(width - name.size(), ' ');
}

// The labels of a copy of \DOCS\*.TXT, printed on the test machine.
struct LabelTest : ::testing::Test {
  SpanixTestMachine pc;

  void SetUp() override {
    spanix.Job = CopyJob{};
    spanix.Job.PathSpec = "\\DOCS";
    spanix.Job.FileSpec = "\\*.TXT";
  }
};

// Disk 1, a 360K disk, takes A.TXT to G.TXT; H.TXT goes onto disk 2, a 720K disk, whose
// label is left open.
inline void LabelTheTwoDiskExample() {
  spanix.Job.TargetSize = k360;
  BeginLabel(1);
  for (const char* name : {"A.TXT", "B.TXT", "C.TXT", "D.TXT", "E.TXT", "F.TXT", "G.TXT"})
    ListOnLabel(name);
  CloseLabel();
  spanix.Job.TargetSize = k720;
  BeginLabel(2);
  ListOnLabel("H.TXT");
}
