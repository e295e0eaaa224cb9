#pragma once
#include "platform/Error.h"

#include <functional>

namespace vyn {

// What a run waits for when it asks whether to go on.
enum class RunWait {
    RunLock,  // another run holds the run lock
    Server,   // the database server writes the backup file
    Packer,   // the packer packs it
};

// What the log says, once, when a run waits for another one; and what "VynServices /BACKUP"
// says after it when the wait is over.
inline constexpr const char* WaitingForAnotherRunText = "Waiting for another backup run to end";
inline constexpr const char* OtherRunEndedText = "The other backup run has ended";

// Asked about every 100 ms while a run waits; the run goes on while it answers true.
using KeepWaiting = std::function<bool()>;

// Raised when a run ends because it was told to stop while it waited (a stop signal, or the
// window's cancel); the run has cleaned up on the way: packer ended, run directory removed,
// slots intact.
class RunStopped : public Error {
public:
    using Error::Error;
};

}  // namespace vyn
