#pragma once

namespace vyn {

class TVynServ;

// "/BACKUP": one backup run at once, in the foreground, as the settings window's manual
// backup runs it. Prints "Ok" or "Wrong!" and gives the exit code 0 or 1; an error that ends
// the run is printed on standard error and also gives 1. When it waits for another run it says
// so ("Waiting for another backup run to end"), and when that run has ended it says that ("The
// other backup run has ended"), each once, before its result. SIGINT and SIGTERM end the run
// cleanly (packer ended, run directory removed, slots as they were) with 128 + the signal.
int runBackupNow(TVynServ& backup);

}  // namespace vyn
