#include "platform/PrivateProfile.h"

#include "platform/Administrators.h"
#include "platform/Directory.h"
#include "platform/Error.h"
#include "platform/FileDescriptor.h"
#include "platform/FileIo.h"
#include "platform/ProgramPaths.h"
#include "platform/ReplacementFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vyn {

namespace {

struct Line {
    std::string text;
    enum Kind { Other, Section, Key } kind = Other;
    std::string name;   // section name or key
    std::string value;  // key lines only
};

std::string trimBlanks(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

bool sameName(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

Line parseLine(std::string text)
{
    Line line;
    line.text = std::move(text);
    const std::string trimmed = trimBlanks(line.text);
    if (!trimmed.empty() && trimmed.front() == '[') {
        const auto close = trimmed.find(']');
        if (close != std::string::npos) {
            line.kind = Line::Section;
            line.name = trimBlanks(trimmed.substr(1, close - 1));
            return line;
        }
    }
    const auto equals = line.text.find('=');
    if (equals != std::string::npos) {
        line.kind = Line::Key;
        line.name = trimBlanks(line.text.substr(0, equals));
        line.value = trimBlanks(line.text.substr(equals + 1));
    }
    return line;
}

std::vector<Line> parseLines(const std::string& content)
{
    std::vector<Line> lines;
    size_t start = 0;
    while (start < content.size()) {
        auto end = content.find('\n', start);
        if (end == std::string::npos)
            end = content.size();
        std::string text = content.substr(start, end - start);
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        lines.push_back(parseLine(std::move(text)));
        start = end + 1;
    }
    return lines;
}

std::string joinLines(const std::vector<Line>& lines)
{
    std::string content;
    for (const Line& line : lines)
        content += line.text + "\r\n";
    return content;
}

// Index range [begin, end) of the lines below the first heading of the section; begin is the
// heading's index, or nullopt when the section is absent.
struct SectionRange {
    size_t heading;
    size_t end;
};

std::optional<SectionRange> findSection(const std::vector<Line>& lines, const std::string& section)
{
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].kind == Line::Section && sameName(lines[i].name, section)) {
            size_t end = i + 1;
            while (end < lines.size() && lines[end].kind != Line::Section)
                ++end;
            return SectionRange{i, end};
        }
    }
    return std::nullopt;
}

// Replaces the key's line in place, or adds it behind the last key of its section, or adds the
// section with the key at the end.
void writeKey(std::vector<Line>& lines, const std::string& section, const std::string& key, const std::string& value)
{
    Line keyLine = parseLine(key + "=" + value);
    const auto range = findSection(lines, section);
    if (!range) {
        lines.push_back(parseLine("[" + section + "]"));
        lines.push_back(std::move(keyLine));
        return;
    }
    size_t insertAt = range->heading + 1;
    for (size_t i = range->heading + 1; i < range->end; ++i) {
        if (lines[i].kind != Line::Key)
            continue;
        if (sameName(lines[i].name, key)) {
            lines[i] = std::move(keyLine);
            return;
        }
        insertAt = i + 1;
    }
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), std::move(keyLine));
}

void removeSection(std::vector<Line>& lines, const std::string& section)
{
    if (const auto range = findSection(lines, section))
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(range->heading),
                    lines.begin() + static_cast<std::ptrdiff_t>(range->end));
}

void applyChanges(std::vector<Line>& lines, const std::vector<ProfileChange>& changes)
{
    for (const ProfileChange& change : changes) {
        if (change.kind == ProfileChange::WriteKey)
            writeKey(lines, change.section, change.key, change.value);
        else
            removeSection(lines, change.section);
    }
}

bool sameTexts(const std::vector<Line>& a, const std::vector<Line>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const Line& x, const Line& y) { return x.text == y.text; });
}

std::string truncateToValueBuffer(const std::string& value)
{
    return value.substr(0, PrivateProfile::ValueBufferChars - 1);
}

// The settings file's directory, opened for one operation, and the file's name in it.
struct Place {
    Directory directory;
    std::string name;
};

// Where the file is; nothing when its directory is not there.
std::optional<Place> placeOf(const std::string& path)
{
    std::optional<Directory> directory = Directory::open(extractFilePath(path));
    if (!directory) {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        throw Error(format("Cannot open file \"%s\". %s", path.c_str(), systemErrorText(errno).c_str()));
    }
    return Place{std::move(*directory), extractFileName(path)};
}

// What stands at the name must be the settings file: a regular file of an administrator.
std::string settingsFileProblem(int fd) { return fileProblem(fd, isAdministratorAccount); }

// Whether the opened file lost its last name since it was opened: a writer's replacement was
// renamed over it, and the content at the name is the replacement's.
bool replacedSinceOpened(int fd)
{
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 0;
}

// How often a reader opens the file again that writers keep replacing under it before it gives
// up with the reason.
constexpr int ReadOpenings = 100;

// The file's whole content; nothing when there is no file.
std::optional<std::string> readContent(const std::string& path)
{
    const std::optional<Place> place = placeOf(path);
    if (!place)
        return std::nullopt;
    FileDescriptor fd;
    std::string problem;
    for (int opening = 1;; ++opening) {
        fd = place->directory.openFile(place->name, O_RDONLY);
        if (!fd && errno == ENOENT)
            return std::nullopt;
        problem = fd ? settingsFileProblem(fd.get()) : fileErrorText(errno);
        if (problem.empty() || !fd || opening == ReadOpenings || !replacedSinceOpened(fd.get()))
            break;
    }
    std::string content;
    if (problem.empty() && !readAll(fd.get(), content))
        throw Error(format("Cannot read file \"%s\". %s", path.c_str(), systemErrorText(errno).c_str()));
    if (!problem.empty())
        throw Error(format("Cannot open file \"%s\". %s", path.c_str(), problem.c_str()));
    return content;
}

// The mode of a file the first write creates.
constexpr mode_t NewFileMode = 0660;

// Runs one read-modify-write of the file under an exclusive lock and publishes the result by
// renaming a complete replacement over it, with the file's mode and owner.
template <typename Modify>
void updateFile(const std::string& path, Modify modify)
{
    const std::string refusal = "Unable to write to " + path;
    const std::optional<Place> place = placeOf(path);
    if (!place)
        throw Error(refusal, fileErrorText(ENOENT));
    const Directory& directory = place->directory;
    bool created = false;
    const FileDescriptor fd = directory.openLocked(place->name, O_RDWR, LOCK_EX, 0666, created);
    if (!fd)
        throw Error(refusal, directory.whyNotOpened(place->name, errno));
    if (const std::string problem = settingsFileProblem(fd.get()); !problem.empty())
        throw Error(refusal, problem);

    auto fail = [&](int error) {
        if (created)
            directory.removeFileHolding(place->name, fd.get());
        throw Error(refusal, systemErrorText(error));
    };

    // A new settings file is the administrators' to write, whatever the umask: owner and group
    // (the group its directory gives it), nobody else.
    if (created && ::fchmod(fd.get(), NewFileMode) != 0)
        fail(errno);
    struct stat info {};
    ::fstat(fd.get(), &info);
    // A file without any write permission is read-only for everybody, the superuser included.
    if ((info.st_mode & 0222) == 0)
        fail(EACCES);

    std::string content;
    if (!readAll(fd.get(), content))
        fail(errno);
    std::vector<Line> lines = parseLines(content);
    modify(lines);

    std::optional<ReplacementFile> replacement = ReplacementFile::createLike(directory, place->name, info);
    if (!replacement)
        fail(errno);
    // Locked before it takes the name: the next writer, who opens it there, waits until this
    // commit has ended, and cannot replace it while the commit still checks what it put there.
    if (::flock(replacement->fd(), LOCK_EX | LOCK_NB) != 0)
        fail(errno);
    if (!writeAll(replacement->fd(), joinLines(lines)) || !replacement->commit())
        fail(errno);
}

}  // namespace

std::string PrivateProfile::readString(const std::string& section, const std::string& key,
                                       const std::string& defaultValue) const
{
    const auto content = readContent(path_);
    if (!content)
        return truncateToValueBuffer(defaultValue);
    const std::vector<Line> lines = parseLines(*content);
    if (const auto range = findSection(lines, section)) {
        for (size_t i = range->heading + 1; i < range->end; ++i)
            if (lines[i].kind == Line::Key && sameName(lines[i].name, key))
                return truncateToValueBuffer(lines[i].value);
    }
    return truncateToValueBuffer(defaultValue);
}

std::vector<std::pair<std::string, std::string>> PrivateProfile::readSectionValues(const std::string& section) const
{
    std::vector<std::pair<std::string, std::string>> pairs;
    const auto content = readContent(path_);
    if (!content)
        return pairs;
    const std::vector<Line> lines = parseLines(*content);
    const auto range = findSection(lines, section);
    if (!range)
        return pairs;

    // The key list: every key line in file order, as long as it fits the list buffer whole.
    std::vector<std::string> keys;
    size_t used = 0;
    for (size_t i = range->heading + 1; i < range->end; ++i) {
        if (lines[i].kind != Line::Key)
            continue;
        const size_t needed = lines[i].name.size() + 1;
        if (used + needed > KeyListBufferChars - 1)
            break;
        used += needed;
        keys.push_back(lines[i].name);
    }
    // Each listed key takes the value of its first line, as a lookup by key does.
    for (const std::string& key : keys) {
        std::string value;
        for (size_t i = range->heading + 1; i < range->end; ++i)
            if (lines[i].kind == Line::Key && sameName(lines[i].name, key)) {
                value = truncateToValueBuffer(lines[i].value);
                break;
            }
        pairs.emplace_back(key, value);
    }
    return pairs;
}

ProfileSnapshot PrivateProfile::snapshot() const
{
    ProfileSnapshot snapshot;
    const std::optional<std::string> content = readContent(path_);
    if (!content)
        return snapshot;
    snapshot.exists_ = true;
    // Only a section's first heading counts, as for every lookup.
    std::vector<std::string> headings;
    std::optional<std::string> section;
    for (const Line& line : parseLines(*content)) {
        if (line.kind == Line::Section) {
            const bool again = std::any_of(headings.begin(), headings.end(),
                                           [&](const std::string& name) { return sameName(name, line.name); });
            headings.push_back(line.name);
            section = again ? std::nullopt : std::optional<std::string>(line.name);
        } else if (line.kind == Line::Key && section) {
            snapshot.entries_.push_back({*section, line.name, line.value});
        }
    }
    return snapshot;
}

std::optional<std::string> ProfileSnapshot::value(const std::string& section, const std::string& key) const
{
    for (const Entry& entry : entries_)
        if (sameName(entry.section, section) && sameName(entry.key, key))
            return entry.value;
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> ProfileSnapshot::sectionValues(const std::string& section) const
{
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const Entry& entry : entries_)
        if (sameName(entry.section, section))
            pairs.emplace_back(entry.key, *value(section, entry.key));
    return pairs;
}

void PrivateProfile::writeString(const std::string& section, const std::string& key, const std::string& value)
{
    updateFile(path_, [&](std::vector<Line>& lines) { writeKey(lines, section, key, value); });
}

void PrivateProfile::eraseSection(const std::string& section)
{
    if (!readContent(path_))
        return;
    updateFile(path_, [&](std::vector<Line>& lines) { removeSection(lines, section); });
}

void PrivateProfile::update(const std::vector<ProfileChange>& changes)
{
    // A look without the lock first: changes that alter nothing need no write access, so a
    // user who may only read the file can still "save" what it already holds.
    const std::optional<std::string> current = readContent(path_);
    const std::vector<Line> before = parseLines(current.value_or(""));
    std::vector<Line> after = before;
    applyChanges(after, changes);
    if (sameTexts(before, after))
        return;
    updateFile(path_, [&](std::vector<Line>& lines) { applyChanges(lines, changes); });
}

}  // namespace vyn
