/*
 * Carries out the console verbs and gives back a status for the caller. Flash and reset first
 * check the numbers against a fresh search, so a bad number is refused before a controller is
 * changed. They then take the controllers in the order given and end at the first failure.
 */
#include "app/cli_verbs.h"

#include <unistd.h>

#include <iostream>
#include <set>

#include "app/controller_report.h"
#include "app/device_report.h"
#include "app/flash_progress.h"
#include "app/job_texts.h"
#include "controller/firmware_flash.h"
#include "discovery/controller_filter.h"

namespace quarnell {
namespace {

// Bytes that are not valid UTF-8 come out as replacement characters; the default handler would
// throw and lose the whole report.
std::string Dump(const nlohmann::json& j) {
  return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The controllers named by number, or null after saying what is wrong.
std::unique_ptr<ControllerList> Controllers(const std::vector<int>& numbers) {
  auto all = FindArrayControllers();
  std::set<int> seen;
  for (int n : numbers) {
    if (n < 1 || n > all->GetSize()) {
      std::cerr << "quarnell-cli: there is no controller #" << n << " (" << all->GetSize()
                << " found; see 'list')\n";
      return nullptr;
    }
    // insert tells whether the number was new: 2 1 2 is refused, since the second 2 would run the
    // same controller again.
    if (!seen.insert(n).second) {
      std::cerr << "quarnell-cli: controller #" << n << " is named twice\n";
      return nullptr;
    }
  }
  return all;
}

}  // namespace

int RunDevices(bool json) {
  const nlohmann::json adapters = DescribeAdapters();
  std::cout << (json ? Dump(adapters) + "\n" : FormatAdapters(adapters));
  return 0;
}

int RunList(bool json) {
  const nlohmann::json controllers = DescribeControllers();
  std::cout << (json ? Dump(controllers) + "\n" : FormatControllerEntries(controllers));
  return 0;
}

int RunFlash(const std::string& image, const std::vector<int>& numbers) {
  const auto controllers = Controllers(numbers);
  if (!controllers) return kExitUsage;
  int result = FlashSucceeded;
  for (int n : numbers) {
    // endl flushes, so this heading stands before the progress, which goes to stderr.
    std::cout << FlashingControllerText(n) << std::endl;
    ConsoleFlashProgress progress(n, stderr);
    // The numbers start at 1 and the list's positions at 0, so controller #3 is GetAt(2).
    result = FlashFirmware(controllers->GetAt(n - 1), image.c_str(), &progress);
    std::fflush(stdout);
    if (result != FlashSucceeded) break;
  }
  std::cout << "\n" << FlashCompletionText(result, image) << std::endl;
  return result;
}

int RunReset(const std::vector<int>& numbers, bool confirmed) {
  const auto controllers = Controllers(numbers);
  if (!controllers) return kExitUsage;
  if (!confirmed) {
    std::cerr << kResetQuestion << " [y/N] " << std::flush;
    std::string answer;
    // End of input, an empty line or another word all count as no, so a script with nothing on
    // stdin resets nothing unless it comes in confirmed.
    if (!std::getline(std::cin, answer) || (answer != "y" && answer != "Y" && answer != "yes")) {
      std::cout << kResetCancelled << std::endl;
      return 1;
    }
  }
  for (int n : numbers) {
    std::cout << ResettingControllerText(n) << std::endl;
    const bool ok = ResetController(controllers->GetAt(n - 1));
    std::cout << (ok ? ResetSucceededText(n) : ResetFailedText(n)) << std::endl;
    if (!ok) return 1;
  }
  return 0;
}

}  // namespace quarnell
