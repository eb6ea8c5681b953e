// orva-usb: the tool's jobs from a script, on the same core as the window.
#pragma once

namespace orva::cli {

// Exit statuses.
enum Status {
  kOk = 0,
  kDeviceFailed = 1,  // the device failed or did not answer
  kBadUsage = 2,      // bad usage or bad input
  kNoTarget = 3,      // no horn present
};

// Runs one command line; needs a QCoreApplication.
int run(int argc, char** argv);

}  // namespace orva::cli
