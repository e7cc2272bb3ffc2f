/*
 * Turns paths into one comparable text form and builds the equality, containment and save-folder
 * checks on it, so two spellings of a path are judged by the same rule. Separately, it moves a
 * finished temporary file onto its target and removes a temporary file when its owner goes away.
 */
#include "ui/zemedit/model/KitPaths.h"

#include "runtime/AppDataFolder.h"
#include "runtime/FileOps.h"
#include "runtime/Paths.h"

#include <algorithm>
#include <cstdio>

namespace kv6::ui::zemedit {

juce::File userZemsFolder() { return zemFilesFolder().getChildFile("User Zems"); }

}  // namespace kv6::ui::zemedit

namespace kv6::ui::zemedit::logic {

std::string pathKey(std::string_view path)
{
    std::string key = core::pathAbsolute(path);
    std::replace(key.begin(), key.end(), '\\', '/');
    // Stopping at one character keeps the root as "/" rather than an empty key.
    while (key.size() > 1 && key.back() == '/')
        key.pop_back();
    return key;
}

bool isSamePath(std::string_view a, std::string_view b)
{
    if (a.empty() || b.empty())
        return false;
    return pathKey(a) == pathKey(b);
}

bool isSameOrInside(std::string_view path, std::string_view folder)
{
    if (path.empty() || folder.empty())
        return false;
    const std::string p = pathKey(path);
    std::string prefix = pathKey(folder);
    if (p == prefix)
        return true;
    // A root folder's key already ends in "/"; a second one would match no path below it.
    if (prefix.back() != '/')
        prefix.push_back('/');
    return p.size() > prefix.size() && p.compare(0, prefix.size(), prefix) == 0;
}

bool isUsableSaveFolder(std::string_view refusedRoot, std::string_view folder)
{
    if (folder.empty() || isSameOrInside(folder, refusedRoot))
        return false;
    const juce::File f(juce::String::fromUTF8(core::pathAbsolute(folder).c_str()));
    return f.isDirectory() && f.hasWriteAccess();
}

fmt::Result<fmt::Unit> commitTempFile(const std::string& temporary, const std::string& target)
{
    // Only result 2 stops here; other results go on to the rename.
    if (core::syncFileToDisk(temporary) == 2)
        return fmt::makeError(fmt::ErrorCode::WriteIo,
                              "sync of '" + temporary + "' failed; '" + target + "' is unchanged");
    if (!core::replaceFile(temporary, target))
        return fmt::makeError(fmt::ErrorCode::WriteIo, "rename to '" + target + "' failed");
    return fmt::success();
}

ScopedTempFile::~ScopedTempFile()
{
    if (!owned.empty())
        std::remove(owned.c_str());
}

}  // namespace kv6::ui::zemedit::logic
