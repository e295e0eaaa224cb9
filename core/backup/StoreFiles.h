#pragma once
#include <string>

// File operations of the archive store. Files the store writes are readable by their owner
// only: they hold whole databases.

bool fileExists(const std::string& path);
bool directoryExists(const std::string& path);
// Creates one directory level; the parent must exist.
bool createDirectory(const std::string& path);
// Deletes a file; true when it is gone.
bool deleteFile(const std::string& path);
// Copies a file, replacing the target, for the owner's eyes only.
bool copyFilePrivately(const std::string& source, const std::string& target);
// The name under which a slot's new content is written before it replaces the slot.
std::string pendingName(const std::string& slot);
// Replaces the slot by a copy of the source: the copy goes to the slot's pending name and is
// renamed over the slot only when complete, so a failure leaves the slot as it was.
bool replaceSlotByCopy(const std::string& source, const std::string& slot);
