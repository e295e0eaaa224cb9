#pragma once
#include <string>

namespace vyn {

// The activity log of backup runs, "Log.txt": plain text made of entries only, each a line
// break (CR LF), the local date and time (short date, blank, long time; the date alone at
// 00:00:00), a blank and the message.
class ActivityLog {
public:
    explicit ActivityLog(std::string path) : path_(std::move(path)) {}

    const std::string& path() const { return path_; }

    // Appends one entry at the end the file has at that moment, in one write, so entries of
    // several processes follow each other whole; opens and closes the file for each entry.
    // An empty message writes nothing. Raises vyn::Error "Cannot open file "%s". %s" or
    // "Cannot create file "%s". %s", and "Cannot write file "%s". %s" when the entry is not
    // written whole.
    void add(const std::string& message) const;

private:
    std::string path_;
};

}  // namespace vyn
