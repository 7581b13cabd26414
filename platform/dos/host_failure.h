// The host's side of a DOS failure: when a call fails because the host refused something
// (a file that cannot be created, a folder that cannot be read, a device that takes no
// byte), the code that saw the system's error notes it here, so that once the program has
// ended by its run-time error the host can say in its own terms what failed and why:
//   LPT1 (file /x/labels.prn): cannot create: No such file or directory
// One record for the process: the programs run one at a time, on one thread.
#pragma once

#include <string>
#include <string_view>

namespace dos {

// What a host place is to DOS: the place (a folder, an image, a file, a box of images) at
// `host_path` is `device` ("C:", "LPT1"), set up as `kind` ("folder", "image", "images",
// "file", "device"). Failures at or below the path are told as that device's.
void NameHostPlace(std::string host_path, std::string device, std::string kind);
void ForgetHostPlaces();

// Notes that `action` ("cannot create", "cannot read", ...) on `host_path` failed for
// errno's `error`, or for the reason given in words. A `device` given names the place the
// failure is told as; else the place the path lies in does.
void NoteHostFailure(std::string_view host_path, std::string_view action, int error,
                     std::string_view device = {});
void NoteHostFailure(std::string_view host_path, std::string_view action, std::string_view reason,
                     std::string_view device = {});
void ForgetHostFailure();

// The last failure noted since it was forgotten, told as
// "DEVICE (KIND PLACE): ACTION[ NAME]: REASON", NAME being the path below the place; empty
// when there is none.
std::string DescribeHostFailure();
// A failure told as DescribeHostFailure tells one, without noting it.
std::string TellHostFailure(std::string_view host_path, std::string_view action,
                            std::string_view reason, std::string_view device = {});

}  // namespace dos
