#pragma once
#include "core/backup/RunState.h"

#include <string>
#include <vector>

namespace vyn {

// The figures of the configured databases in the Prometheus text exposition format, for the
// node exporter's textfile collector: for each database (label database="<path>") the time of
// its last success (0 when it never succeeded) and of its last attempt, the last result (1 or
// 0), the archive's size, how long the server's backup, the restore test and the packing took
// (label phase="server" | "restore_test" | "pack") and the last restore test's result, each
// metric with its HELP and TYPE lines; then the last run's result (1 or 0) and the time it
// ended, without labels. Figures the state does not know are left out.
std::string metricsText(const RunState& state, const std::vector<std::string>& databases);

// Writes the text to the file, replaced whole (written beside it under a name the collector
// skips, then renamed), in a directory that exists (none is made), never over anything but a
// regular file. Readable by its owner and the administrators' group (0640); the exporter's
// account reads it through a default access list of its directory. Raises vyn::Error "Cannot
// write the metrics file "%s"." with the reason.
void writeMetrics(const std::string& path, const std::string& text);

}  // namespace vyn
