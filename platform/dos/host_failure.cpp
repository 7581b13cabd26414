/*
 * Holds the named host places and the last noted failure for the whole process, and words a
 * failure as a sentence about the DOS device it belongs to. A failure is stored in its raw parts
 * and worded only when asked for, so its owner is looked up among the places named at that moment.
 * Both records are plain globals without a lock.
 */
#include "platform/dos/host_failure.h"

#include <cstring>
#include <optional>
#include <vector>

namespace dos {
namespace {

struct HostPlace {
  std::string path;
  std::string device;
  std::string kind;
};

struct HostFailure {
  std::string device;
  std::string path;
  std::string action;
  std::string reason;
};

std::vector<HostPlace> places;
std::optional<HostFailure> last_failure;

// Whether `path` is `place` or lies below it.
bool Within(const std::string& path, const std::string& place) {
  // A common beginning is not enough: /x/disk must not own /x/disk2, so a slash has to follow
  // unless the place ends in one itself, as "/" does.
  return path.starts_with(place) &&
         (path.size() == place.size() || path[place.size()] == '/' || place.ends_with('/'));
}

std::string Told(const HostFailure& failure) {
  const HostPlace* owner = nullptr;
  for (const HostPlace& place : places) {
    const bool owns = Within(failure.path, place.path) &&
                      (failure.device.empty() || place.device == failure.device);
    // Places may lie inside one another, so the longest matching path wins; of two equal ones the
    // first named stays.
    if (owns && (owner == nullptr || place.path.size() > owner->path.size())) owner = &place;
  }
  if (owner == nullptr) return failure.path + ": " + failure.action + ": " + failure.reason;
  std::string below = failure.path.substr(owner->path.size());
  if (below.starts_with('/')) below.erase(0, 1);
  return owner->device + " (" + owner->kind + " " + owner->path + "): " + failure.action +
         (below.empty() ? "" : " " + below) + ": " + failure.reason;
}

}  // namespace

void NameHostPlace(std::string host_path, std::string device, std::string kind) {
  places.push_back({std::move(host_path), std::move(device), std::move(kind)});
}

void ForgetHostPlaces() { places.clear(); }

void NoteHostFailure(std::string_view host_path, std::string_view action, int error,
                     std::string_view device) {
  // The explicit string_view picks the overload below, which copies strerror's text before a later
  // call can overwrite it.
  NoteHostFailure(host_path, action, std::string_view(std::strerror(error)), device);
}

void NoteHostFailure(std::string_view host_path, std::string_view action, std::string_view reason,
                     std::string_view device) {
  last_failure = HostFailure{std::string(device), std::string(host_path), std::string(action),
                             std::string(reason)};
}

void ForgetHostFailure() { last_failure.reset(); }

std::string DescribeHostFailure() { return last_failure ? Told(*last_failure) : std::string(); }

std::string TellHostFailure(std::string_view host_path, std::string_view action,
                            std::string_view reason, std::string_view device) {
  return Told(
      {std::string(device), std::string(host_path), std::string(action), std::string(reason)});
}

}  // namespace dos
