// The operator texts the jobs report with.
#pragma once

#include <string>

namespace quarnell {

// The completion text of a flash run, chosen by its result.
std::string FlashCompletionText(int result, const std::string& path);
// The text a flash stopped before its end is recorded with, after why it
// was stopped ("cancelled by SIGTERM").
std::string StoppedFlashText(const std::string& why);
// Why a run stopped by a signal stopped: "cancelled by SIGTERM", from the
// signal's name; every face records a signal's stop with it.
std::string CancelledByText(const std::string& signalName);
std::string FlashingControllerText(int number);      // "Flashing Controller #%d..."
std::string ResetSucceededText(int number);          // "Reset Controller #%d Successful"
std::string ResetFailedText(int number);             // "Reset Controller #%d Failed!."
std::string ResettingControllerText(int number);     // "Reseting Controller #%d..."

inline constexpr const char* kCompletionCaption = "Completion Status";
inline constexpr const char* kResetStatusCaption = "Reset Status";
inline constexpr const char* kResetQuestion = "Are You Sure You Want to RESET the Selected Controller(s)?";
inline constexpr const char* kResetQuestionCaption = "Reset Controller(s)";
inline constexpr const char* kResetCancelled = "Reset Controller(s) Cancelled.";

// A flash or reset with no controller selected sends nothing, and says so:
// a run that did nothing must never read as a success.
inline constexpr const char* kNothingFlashed = "No Controller Selected: Nothing Was Flashed.";
inline constexpr const char* kNothingReset = "No Controller Selected: Nothing Was Reset.";
// Shown under the running job's own status when a second job is refused.
inline constexpr const char* kJobRunningRefused = "A Job Is Still Running: Try Again When It Has Finished.";

}  // namespace quarnell
