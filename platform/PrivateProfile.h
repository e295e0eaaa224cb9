#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vyn {

// One change of an INI file: a key written (replaced in place or appended at the end of its
// section) or a whole section erased.
struct ProfileChange {
    enum Kind { WriteKey, EraseSection };
    Kind kind = WriteKey;
    std::string section;
    std::string key;
    std::string value;

    static ProfileChange write(std::string section, std::string key, std::string value)
    {
        return {WriteKey, std::move(section), std::move(key), std::move(value)};
    }
    static ProfileChange erase(std::string section) { return {EraseSection, std::move(section), {}, {}}; }
};

// The whole of an INI file as it was at one moment, with the values as they stand, not cut to
// the value buffer: what a reader needs that takes several values at once and must see them
// together.
class ProfileSnapshot {
public:
    // Whether there was a file.
    bool exists() const { return exists_; }
    // The value of the key's first line in the section's first heading, as it stands; nothing
    // when the key (or section, or file) is absent.
    std::optional<std::string> value(const std::string& section, const std::string& key) const;
    // Every key line of the section in file order, however many, each with the value of the
    // first line of its key.
    std::vector<std::pair<std::string, std::string>> sectionValues(const std::string& section) const;

private:
    friend class PrivateProfile;
    bool exists_ = false;
    // Section and key lines, in file order.
    struct Entry {
        std::string section;
        std::string key;
        std::string value;
    };
    std::vector<Entry> entries_;
};

// An INI file in the private-profile format, read and written by section and key.
// Sections and keys match without regard to letter case; the first "=" of a line ends its
// key. Every operation reads the file afresh; every write is one read-modify-write of the
// whole file under an advisory lock, published atomically by renaming a complete temporary
// file over it, so readers never see half a file and concurrent writers lose nothing. A write
// keeps the file's mode and group; a file it creates is 0660 whatever the umask (the group its
// directory gives: vynadmin in an installed copy).
//
// The settings directory may be writable by every administrator, so the file is opened relative
// to its directory and never through a symbolic link, and what is found at its name must be a
// regular file with one name belonging to an administrator's account: anything else makes a
// read raise "Cannot open file "%s". %s" with the reason, and a write "Unable to write to %s"
// with the reason in Error::reason().
class PrivateProfile {
public:
    // A value arrives through a buffer of this many characters, terminator included.
    static constexpr size_t ValueBufferChars = 2048;
    // The keys of a section are listed through a buffer of this many characters, each key
    // counted with one terminator and the list closed by one more.
    static constexpr size_t KeyListBufferChars = 16384;

    explicit PrivateProfile(std::string path) : path_(std::move(path)) {}

    const std::string& path() const { return path_; }

    // The value of the key, or the default when the key (or section, or file) is absent.
    // Raises "Cannot open file "%s". %s" when a file is there that cannot be read.
    // A key present with an empty value yields the empty text.
    std::string readString(const std::string& section, const std::string& key, const std::string& defaultValue) const;

    // Every key of the section in file order, each with the value of its first line, as far as
    // the keys fit the key list buffer.
    std::vector<std::pair<std::string, std::string>> readSectionValues(const std::string& section) const;

    // The whole file at this moment. Raises "Cannot open file "%s". %s" as readString does.
    ProfileSnapshot snapshot() const;

    // Replaces the key's value in place, or appends the key at the end of its section;
    // creates the section and the file when missing. Raises "Unable to write to %s".
    void writeString(const std::string& section, const std::string& key, const std::string& value);

    // Removes the section's heading and all of its keys. Raises "Unable to write to %s".
    void eraseSection(const std::string& section);

    // Makes the changes in their order, each as writeString or eraseSection would make it, in
    // one read-modify-write: a reader sees the file before all of them or after all of them,
    // and every key they do not name is kept. Changes that leave the file's lines as they are
    // write nothing and are never refused (a missing file stays missing). Raises "Unable to
    // write to %s", and then the file is as it was.
    void update(const std::vector<ProfileChange>& changes);

private:
    std::string path_;
};

}  // namespace vyn
