// How long a real floppy drive takes for a request: 300 rpm, so a turn takes 200 ms and the
// sector under the head follows the clock; the sectors of every track start at the same angle
// (no skew); a head switch costs nothing; a step costs 3 ms a cylinder and 15 ms to settle.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace floppy_rig {

using Clock = std::chrono::steady_clock;
using Micros = std::chrono::microseconds;

// The tracks of a floppy: cylinders of two heads, each track of `sectors` sectors.
struct Geometry {
  std::uint32_t cylinders = 0;
  std::uint32_t sectors = 0;
};
constexpr std::uint32_t kHeads = 2;

// "360K", "720K", "1.44M"; nothing for another name.
std::optional<Geometry> GeometryNamed(const std::string& name);

class DriveTiming {
 public:
  // The disk turns from `start` on, sector 0 of every track under the head at that instant;
  // the head is on cylinder 0.
  explicit DriveTiming(Clock::time_point start) : start_(start) {}
  // Instant when there is no geometry.
  void Set(std::optional<Geometry> geometry) { geometry_ = geometry; }

  // When the request of `count` sectors from `first` is done, if it comes at `now` (not
  // before start); the head is then where the request left it.
  Clock::time_point Serve(std::uint64_t first, std::uint64_t count, Clock::time_point now);

 private:
  std::optional<Geometry> geometry_;
  Clock::time_point start_;
  std::int64_t cylinder_ = 0;
};

}  // namespace floppy_rig
