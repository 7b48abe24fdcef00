#include "cli/cli_verbs.h"

#include <iostream>
#include <optional>
#include <set>

#include "cli/console_redirect.h"
#include "cli/console_surface.h"
#include "cli/controller_report.h"
#include "app/job_runner.h"
#include "cli/device_report.h"
#include "cli/failure_report.h"
#include "cli/flash_progress.h"
#include "app/job_texts.h"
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

// Why the controller that failed the job failed, as far as its device said.
void ReportJobFailure(const CJobRunner& runner) {
  const DeviceFailure& failure = runner.LastJobFailure();
  if (runner.LastFailedController() == 0 || !failure.present) return;
  std::cerr << "quarnell-cli: controller #" << runner.LastFailedController()
            << " refused: " << DescribeDeviceFailure(failure) << '\n';
}

// A flash or reset job's outcome for --json: its result and text, and the
// controller that failed it with why (both null when none failed).
nlohmann::json JobReport(const CJobRunner& runner, int result, const std::string& text) {
  nlohmann::json report;
  report["result"] = result;
  report["text"] = text;
  const int failed = runner.LastFailedController();
  report["failed_controller"] = failed != 0 ? nlohmann::json(failed) : nlohmann::json(nullptr);
  report["failure"] = failed != 0 ? DeviceFailureJson(runner.LastJobFailure()) : nlohmann::json(nullptr);
  return report;
}

std::vector<int> Indices(const std::vector<int>& numbers) {
  std::vector<int> indices;
  for (int n : numbers) indices.push_back(n - 1);
  return indices;
}

}  // namespace

// The ports discovery left out, as entries of a JSON report.
void AddLeftOutPorts(nlohmann::json& report, bool withDevices) {
  for (nlohmann::json port : PortFailuresJson()) {
    port["left_out"] = true;
    if (withDevices) port["devices"] = nlohmann::json::array();
    report.push_back(std::move(port));
  }
}

int RunDevices(bool json) {
  nlohmann::json adapters = DescribeAdapters();
  const int leftOut = ReportPortFailures(std::cerr);
  AddLeftOutPorts(adapters, true);
  std::cout << (json ? Dump(adapters) + "\n" : FormatAdapters(adapters));
  return leftOut > 0 ? kExitIncomplete : 0;
}

int RunList(bool json) {
  nlohmann::json controllers = DescribeControllers();
  int failed = ReportPortFailures(std::cerr);
  for (const nlohmann::json& c : controllers) {
    if (c["failure"].is_null()) continue;
    std::cerr << "quarnell-cli: controller #" << c["number"].get<int>() << " (port " << c["port"].get<int>()
              << ", path " << c["path_id"].get<int>() << ", target " << c["target_id"].get<int>() << ", LUN "
              << c["lun"].get<int>() << ") failed a query: " << c["failure"]["text"].get<std::string>() << '\n';
    ++failed;
  }
  AddLeftOutPorts(controllers, false);
  std::cout << (json ? Dump(controllers) + "\n" : FormatControllerEntries(controllers));
  return failed > 0 ? kExitIncomplete : 0;
}

int RunFlash(const std::string& image, const std::vector<int>& numbers, bool json) {
  auto controllers = Controllers(numbers);
  if (!controllers) return kExitUsage;
  std::optional<StdoutToStderr> aside;  // with --json, standard output carries the report alone
  if (json) aside.emplace();
  ConsoleSurface surface(stderr, stdout);
  surface.SetPath(image);
  surface.SetSelection(Indices(numbers));  // in the order the command line gave them
  CJobRunner runner(&surface);
  runner.UseControllers(std::move(controllers));
  runner.SetFlashObserverFactory(
      [](int number) { return std::make_unique<ConsoleFlashProgress>(number, stderr); });
  runner.StartFlashJob();
  runner.Wait();
  ReportJobFailure(runner);
  aside.reset();
  if (json)
    std::cout << Dump(JobReport(runner, runner.LastFlashResult(), FlashCompletionText(runner.LastFlashResult(), image)))
              << std::endl;
  return runner.LastFlashResult();
}

int RunReset(const std::vector<int>& numbers, bool confirmed, bool json) {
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
  std::optional<StdoutToStderr> aside;
  if (json) aside.emplace();
  ConsoleSurface surface(stderr, stdout);
  surface.SetSelection(Indices(numbers));
  CJobRunner runner(&surface);
  runner.UseControllers(std::move(controllers));
  runner.StartResetJob();
  runner.Wait();
  ReportJobFailure(runner);
  aside.reset();
  const int status = runner.LastResetSucceeded() ? 0 : 1;
  if (json)
    std::cout << Dump(JobReport(runner, status,
                                status == 0 ? "" : ResetFailedText(runner.LastFailedController())))
              << std::endl;
  return status;
}

}  // namespace quarnell
