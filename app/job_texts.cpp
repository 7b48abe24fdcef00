/*
 * Pure text builders for the flash and reset jobs. Each function makes a new string from its
 * arguments alone and shares no state, so the worker thread and the dialog can call them without a
 * lock.
 */
#include "app/job_texts.h"

#include "controller/firmware_flash.h"

namespace quarnell {

std::string StoppedFlashText(const std::string& why) {
  // An empty reason falls back to the bare word, so the line never starts with its colon.
  return (why.empty() ? std::string("cancelled") : why) +
         ": the download was stopped after the block in flight and cancelled; nothing was committed";
}

std::string CancelledByText(const std::string& signalName) { return "cancelled by " + signalName; }

std::string FlashCompletionText(int result, const std::string& path) {
  switch (result) {
    case FlashSucceeded:
      return "Firmware Flashing Was Successful!\nPower-Cycle the controller(s) for \nthe change to take effect.";
    case FlashOpenFailed: return "Error Attempting to Open " + path;
    // Only this text and the one for a failed open name the path; the other results ignore it.
    case FlashInvalidFile: return "Invalid File: " + path;
    case FlashDownloadFailed: return "Firmware Download Error!";
    case FlashCommitFailed: return "Error During Firmware Flash Process!";
    // Catches each result without a case above, so an unknown value reads as an error, not a
    // success.
    default: return "Unhandled Firmware Error During Download!";
  }
}

std::string FlashingControllerText(int number) {
  return "Flashing Controller #" + std::to_string(number) + "...";
}
std::string ResetSucceededText(int number) {
  return "Reset Controller #" + std::to_string(number) + " Successful";
}
std::string ResetFailedText(int number) {
  return "Reset Controller #" + std::to_string(number) + " Failed!.";
}
std::string ResettingControllerText(int number) {
  return "Reseting Controller #" + std::to_string(number) + "...";
}

}  // namespace quarnell
