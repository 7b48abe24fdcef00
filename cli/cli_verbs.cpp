#include "cli/cli_verbs.h"

#include <iostream>
#include <set>

#include "cli/console_surface.h"
#include "cli/controller_report.h"
#include "app/job_runner.h"
#include "cli/device_report.h"
#include "cli/flash_progress.h"
#include "app/job_texts.h"
#include "controller/firmware_flash.h"
#include "discovery/controller_filter.h"

namespace quarnell {
namespace {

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
    if (!seen.insert(n).second) {
      std::cerr << "quarnell-cli: controller #" << n << " is named twice\n";
      return nullptr;
    }
  }
  return all;
}

std::vector<int> Indices(const std::vector<int>& numbers) {
  std::vector<int> indices;
  for (int n : numbers) indices.push_back(n - 1);
  return indices;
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
  auto controllers = Controllers(numbers);
  if (!controllers) return kExitUsage;
  ConsoleSurface surface(stderr, stdout);
  surface.SetPath(image);
  surface.SetSelection(Indices(numbers));  // in the order the command line gave them
  CJobRunner runner(&surface);
  runner.UseControllers(std::move(controllers));
  std::size_t started = 0;  // the runner goes through the controllers in order
  runner.SetFlashObserverFactory([&started](int number) {
    ++started;
    return std::make_unique<ConsoleFlashProgress>(number, stderr);
  });
  runner.StartFlashJob();
  runner.Wait();
  const int result = runner.LastFlashResult();
  if (result == FlashSucceeded || numbers.size() < 2) return result;

  // A run that stopped after some controllers committed the image must not
  // read as one that changed nothing: say which ones hold it.
  const std::size_t committed = started > 0 ? started - 1 : 0;
  for (std::size_t k = 0; k < numbers.size(); ++k) {
    const char* what = k < committed ? "committed the new firmware"
                       : k == committed ? "failed; the run stopped here"
                                        : "not flashed";
    std::cout << "Controller #" << numbers[k] << ": " << what << '\n';
  }
  if (committed == 0) return result;
  std::cout << committed << " of " << numbers.size()
            << " controllers committed the new firmware before the run stopped.\n";
  return kExitPartialFlash;
}

int RunReset(const std::vector<int>& numbers, bool confirmed) {
  auto controllers = Controllers(numbers);
  if (!controllers) return kExitUsage;
  if (!confirmed) {
    std::cerr << kResetQuestion << " [y/N] " << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer) || (answer != "y" && answer != "Y" && answer != "yes")) {
      std::cout << kResetCancelled << std::endl;
      return 1;
    }
  }
  ConsoleSurface surface(stderr, stdout);
  surface.SetSelection(Indices(numbers));
  CJobRunner runner(&surface);
  runner.UseControllers(std::move(controllers));
  runner.StartResetJob();
  runner.Wait();
  return runner.LastResetSucceeded() ? 0 : 1;
}

}  // namespace quarnell
