#pragma once

namespace vyn {

// "/STATUS": prints the state of every configured database in the form of a monitoring plugin
// and returns its exit code (0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN; see BackupStatus.h). Reads
// the settings file and the state file beside the log; needs no more rights than reading them
// (root, the services' account or a member of the administrators' group).
int runStatusCheck();

}  // namespace vyn
