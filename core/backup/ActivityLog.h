#pragma once
#include <optional>
#include <string>

namespace vyn {

// The activity log of backup runs, "Log.txt": plain text made of entries only, each a line
// break (CR LF), the local date and time (short date, blank, long time; the date alone at
// 00:00:00), a blank and the message.
//
// Appenders hold a shared lock on the file while they write and the window's clearing holds
// an exclusive one while it replaces the file, so an entry never goes into a file that the
// clearing is about to replace.
class ActivityLog {
public:
    explicit ActivityLog(std::string path) : path_(std::move(path)) {}

    const std::string& path() const { return path_; }

    // Appends one entry at the end the file has at that moment, in one write, so entries of
    // several processes follow each other whole; opens and closes the file for each entry.
    // An empty message writes nothing. Raises vyn::Error "Cannot open file "%s". %s" or
    // "Cannot create file "%s". %s", and "Cannot write file "%s". %s" when the entry is not
    // written whole.
    //
    // Administrators may write the log's directory: the log is opened relative to it, never
    // through a symbolic link and never waiting on a FIFO or device, and must be a regular file
    // of an administrator with one name; anything else is the first error, with the reason.
    void add(const std::string& message) const;

    // The whole log, opened as add opens it; nothing when there is none. Raises as add does.
    std::optional<std::string> read() const;

    // Removes what a reader was shown, the text it read from the start of the log, and keeps
    // every entry appended after it: when the log still begins with that text, the rest is
    // written beside the log (same mode and owner) and renamed over it. True when the text was
    // removed; false, with the log left alone, when the log is missing or no longer begins
    // with it (cleared by someone else meanwhile). An empty text removes nothing. Raises
    // vyn::Error "Cannot create file "%s". %s" when the replacement cannot be made.
    bool removeShown(const std::string& shown) const;

private:
    std::string path_;
};

// The entry that follows a failure's message and says why it failed: "Reason: " and the reason.
inline std::string reasonLine(const std::string& reason) { return "Reason: " + reason; }

}  // namespace vyn
