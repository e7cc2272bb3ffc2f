/*
 * Builds the product's folder paths and takes path strings apart. The folder functions append the
 * product folder to a per-user base, and the rest work on text alone, except that pathAbsolute may
 * ask for the working directory. Both slash and backslash separate parts when a path is read,
 * while added separators are forward slashes.
 */
#include "runtime/Paths.h"

#include "platform/Folders.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace kv6::core {
namespace {
bool isSeparator(char c) { return c == '/' || c == '\\'; }

// Offset where the file name starts.
std::size_t fileNameStart(std::string_view path)
{
    const auto last = path.find_last_of("/\\");
    return last == std::string_view::npos ? 0 : last + 1;
}

// Position of the extension's dot within the name, or npos.
std::size_t extensionDot(std::string_view name)
{
    const auto dot = name.rfind('.');
    // A leading dot belongs to the name, so ".profile" has no extension.
    return (dot == std::string_view::npos || dot == 0) ? std::string_view::npos : dot;
}
}  // namespace

std::string settingsFolder() { return pathJoin(platform::applicationSupportFolder(), kProductFolder); }

// Telemetry and crash reports keep to the settings' folder: one product folder per base.
std::string supportFolder() { return settingsFolder(); }

std::string dataFolder() { return pathJoin(platform::userDataFolder(), kProductFolder); }

std::string modelsFolder() { return pathJoin(dataFolder(), "Models"); }

std::string temporaryFolder()
{
    // The variable is used only if it names an absolute, real directory owned by the effective
    // user. lstat does not follow a final link, so a link there falls back to the logs folder.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    const bool usable = runtime != nullptr && runtime[0] == '/' && ::lstat(runtime, &st) == 0 && S_ISDIR(st.st_mode)
                        && st.st_uid == ::geteuid();
    std::string base = usable ? std::string(runtime) : platform::logsFolder();
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    return pathJoin(base, kProductFolder);
}

std::string pathJoin(std::string_view a, std::string_view b)
{
    // An empty side adds no separator. A rooted second part does not replace the first: "/a" and
    // "/b" give "/a//b".
    if (a.empty())
        return std::string(b);
    if (b.empty())
        return std::string(a);
    std::string out(a);
    if (!isSeparator(a.back()))
        out += '/';
    out += b;
    return out;
}

std::string pathAbsolute(std::string_view path)
{
    std::string full(path);
    if (path.empty() || !isSeparator(path.front())) {
        char cwd[4096];
        // If the working directory cannot be had, the relative path is resolved as though it began
        // at the root.
        if (getcwd(cwd, sizeof cwd) != nullptr)
            full = pathJoin(cwd, path);
    }
    // Resolves by text, without following links: "/a/./b//../c" pushes a and b, pops b, then
    // pushes c, giving "/a/c". The views point into full, which must stay unchanged until the
    // result is built.
    std::vector<std::string_view> stack;
    std::string_view rest(full);
    while (!rest.empty()) {
        const auto sep = rest.find_first_of("/\\");
        const std::string_view part = rest.substr(0, sep);
        rest = sep == std::string_view::npos ? std::string_view() : rest.substr(sep + 1);
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            // At the root, ".." has nothing to remove and is dropped.
            if (!stack.empty())
                stack.pop_back();
            continue;
        }
        stack.push_back(part);
    }
    if (stack.empty())
        return "/";
    std::string out;
    for (const auto part : stack) {
        out += '/';
        out += part;
    }
    return out;
}

std::string pathFileName(std::string_view path)
{
    return std::string(path.substr(fileNameStart(path)));
}

std::string pathExtension(std::string_view path)
{
    const std::string_view name = path.substr(fileNameStart(path));
    const auto dot = extensionDot(name);
    if (dot == std::string_view::npos)
        return {};
    std::string ext(name.substr(dot));
    // Lowers ASCII letters only, whatever the locale, so "Take.WAV" gives ".wav" and UTF-8 bytes
    // stay intact.
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

std::string pathStem(std::string_view path)
{
    const std::string_view name = path.substr(fileNameStart(path));
    // Without an extension the npos length keeps the whole name; "a.tar.gz" gives "a.tar".
    return std::string(name.substr(0, extensionDot(name)));
}

}  // namespace kv6::core
