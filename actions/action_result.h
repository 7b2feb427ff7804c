#pragma once
// What an action on a stream reports back to the window or the CLI, and the texts it shows.

#include <string>
#include <vector>

namespace tessivar {

inline constexpr char kMsgViewCopyFailed[] = "Error occurred while setting up the stage for opening the stream file.";
inline constexpr char kMsgSaveFailed[] =
    "Failed to save the stream file. Make sure you have write access to the selected folder.";
inline constexpr char kMsgDeleteFailed[] = "Failed to delete the selected stream file/folder.";
inline constexpr char kMsgRunWarning[] =
    "The executable you are trying to launch may be malicious and can cause undesired effect on your system. "
    "\n\nAre you sure want to continue?";
inline constexpr char kMsgRunCopyFailed[] = "Error occurred while saving the stream file to disk.";
inline constexpr char kMsgRunLaunchFailed[] = "There was an error while launching the executable process";
inline constexpr char kMsgMd5Failed[] =
    "Online verification is aborted due to failure in computation of MD5 checksum for the stream file.";

// A message with the system's reason after it, "message (reason)"; the message alone without one.
inline std::string WithReason(const std::string& message, const std::string& reason) {
  return reason.empty() ? message : message + " (" + reason + ")";
}

struct ActionResult {
  enum Status {
    kDone,
    kStopped,  // ended without a message: nothing selected, an empty stream, a refused question
    kFailed,   // `message` says what to show
  };
  Status status = kStopped;
  std::string message;
  std::string detail;               // the OS's reason, where there is one
  std::string path;                 // the copy or page written
  std::vector<std::string> argv;    // what was started, if anything

  bool done() const { return status == kDone; }
  static ActionResult Done() { return {kDone, {}, {}, {}, {}}; }
  static ActionResult Stopped() { return {kStopped, {}, {}, {}, {}}; }
  static ActionResult Failed(std::string message, std::string detail = {}) {
    return {kFailed, std::move(message), std::move(detail), {}, {}};
  }
  // What a window or terminal shows: the message and the system's reason.
  std::string Shown() const { return WithReason(message, detail); }
};

}  // namespace tessivar
