#pragma once
// Whether two paths name the same place, whether a folder is a place the kit editor
// may save into, and how a finished temporary kit file becomes the real one. Plain
// functions without state; any thread.
#include "format/Result.h"

#include <juce_core/juce_core.h>

#include <string>
#include <string_view>

namespace kv6::ui::zemedit {

// The "User Zems" folder inside the user's kit folder. Never creates it. Any thread;
// allocates.
juce::File userZemsFolder();

}  // namespace kv6::ui::zemedit

namespace kv6::ui::zemedit::logic {

// The form paths are compared in: absolute and normalised, every "\" turned into
// "/", trailing "/" removed (the root stays "/"). Letter case is kept: "Kick.zem"
// and "kick.zem" are two files here. Allocates.
std::string pathKey(std::string_view path);

// False when either is empty; else whether the path keys are equal. Allocates.
bool isSamePath(std::string_view a, std::string_view b);

// False when either is empty; true for the folder itself and anything below it
// ("kits/ab" is not inside "kits/a"). Allocates.
bool isSameOrInside(std::string_view path, std::string_view folder);

// A non-empty folder outside `refusedRoot` (an empty root refuses nothing) that
// exists as a directory we may write into. Reads the file system.
bool isUsableSaveFolder(std::string_view refusedRoot, std::string_view folder);

// Syncs the temporary file to disk, then renames it over the target. A sync that
// cannot open the file (or fails otherwise) or a failed rename leaves the target as
// it was, with a WriteIo error; a file system that cannot sync or stays busy still
// gets the rename. Never removes the temporary file. Blocks on the disk.
fmt::Result<fmt::Unit> commitTempFile(const std::string& temporary, const std::string& target);

// Owns a temporary path: removes the file there when destroyed (a missing file is
// no error). After a successful commit the removal finds nothing.
class ScopedTempFile {
public:
    explicit ScopedTempFile(std::string path) : owned(std::move(path)) {}
    ~ScopedTempFile();
    ScopedTempFile(const ScopedTempFile&) = delete;
    ScopedTempFile& operator=(const ScopedTempFile&) = delete;

    const std::string& path() const noexcept { return owned; }

private:
    std::string owned;
};

}  // namespace kv6::ui::zemedit::logic
