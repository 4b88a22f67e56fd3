#include "host/framework.h"

#include "host/platform.h"

namespace host {

bool ReportStartFailure(const char* text) noexcept {
  const auto report = reinterpret_cast<ReportPluginStartFailureFn>(
      FindExportedFunction(kFrameworkLibrary, kReportPluginStartFailure));
  if (report == nullptr) return false;
  report(text);
  return true;
}

}  // namespace host
