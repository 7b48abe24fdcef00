// The operator texts the jobs report with.
#pragma once

#include <string>

namespace quarnell {

// The completion text of a flash run, chosen by its result.
std::string FlashCompletionText(int result, const std::string& path);
std::string FlashingControllerText(int number);      // "Flashing Controller #%d..."
std::string ResetSucceededText(int number);          // "Reset Controller #%d Successful"
std::string ResetFailedText(int number);             // "Reset Controller #%d Failed!."
std::string ResettingControllerText(int number);     // "Reseting Controller #%d..."

inline constexpr const char* kCompletionCaption = "Completion Status";
inline constexpr const char* kResetStatusCaption = "Reset Status";
inline constexpr const char* kResetQuestion = "Are You Sure You Want to RESET the Selected Controller(s)?";
inline constexpr const char* kResetQuestionCaption = "Reset Controller(s)";
inline constexpr const char* kResetCancelled = "Reset Controller(s) Cancelled.";

}  // namespace quarnell
