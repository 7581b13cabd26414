#include "tests/floppy_rig/drive_timing.h"

#include <cstdlib>

namespace floppy_rig {

std::optional<Geometry> GeometryNamed(const std::string& name) {
  if (name == "360K") return Geometry{40, 9};
  if (name == "720K") return Geometry{80, 9};
  if (name == "1.44M") return Geometry{80, 18};
  return std::nullopt;
}

Clock::time_point DriveTiming::Serve(std::uint64_t first, std::uint64_t count,
                                     Clock::time_point now) {
  if (!geometry_ || count == 0) return now;
  constexpr std::int64_t kTurn = 200'000;
  const std::int64_t slot = kTurn / geometry_->sectors;
  // A request that comes within this much after its sector's start still catches it, as a
  // controller does in the gap in front of a sector: the requests of one transfer that the
  // host splits follow each other without losing a turn.
  constexpr std::int64_t kGap = 1'000;
  const std::uint64_t per_cylinder = static_cast<std::uint64_t>(kHeads) * geometry_->sectors;
  std::int64_t t = std::chrono::duration_cast<Micros>(now - start_).count();
  for (std::uint64_t sector = first; sector < first + count; ++sector) {
    const auto cylinder = static_cast<std::int64_t>(sector / per_cylinder);
    const auto on_track = static_cast<std::int64_t>(sector % geometry_->sectors);
    if (cylinder != cylinder_) {
      t += 3'000 * std::abs(cylinder - cylinder_) + 15'000;
      cylinder_ = cylinder;
    }
    // The first start of the sector under the head at or after t - kGap.
    const std::int64_t earliest = t < kGap ? 0 : t - kGap;
    std::int64_t begin = earliest - earliest % kTurn + on_track * slot;
    if (begin < earliest) begin += kTurn;
    t = begin + slot;
  }
  return start_ + Micros(t);
}

}  // namespace floppy_rig
