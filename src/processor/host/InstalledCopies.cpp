#include "processor/host/InstalledCopies.h"

#include <juce_core/juce_core.h>

#include <sys/stat.h>

namespace kv6::core {
namespace {

bool startsWith(std::string_view s, std::string_view head)
{
    return !head.empty() && s.size() >= head.size() && s.substr(0, head.size()) == head;
}

// A name with a stem and a bundle extension. The Linux user folder itself is
// called ".vst3": a bare extension is no bundle.
bool isBundleName(std::string_view name)
{
    for (std::string_view ext : {std::string_view(".vst3"), std::string_view(".component"), std::string_view(".vst")})
        if (name.size() > ext.size() && name.substr(name.size() - ext.size()) == ext)
            return true;
    return false;
}

struct Examined {
    std::int64_t seconds = 0;
    std::int64_t size = 0;
    std::string text;
};

Examined examine(const std::string& path)
{
    Examined e;
    struct stat st {};
    if (!path.empty() && ::stat(path.c_str(), &st) == 0) {
        e.seconds = static_cast<std::int64_t>(st.st_mtime);
        e.size = static_cast<std::int64_t>(st.st_size);
    }
    e.text = juce::Time(e.seconds * 1000).toString(true, true, false, true).toStdString();
    return e;
}

bool isFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool exists(const std::string& path)
{
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::string userPluginFolder(std::string_view home)
{
    std::string h(home);
    while (h.size() > 1 && h.back() == '/')
        h.pop_back();
    if (h.empty() || h == "/")
        return {};
    return h + "/.vst3/";
}

int classifyPluginPath(std::string_view path, std::string_view home, std::string_view systemFolder)
{
    if (startsWith(path, userPluginFolder(home)))
        return 1;
    if (startsWith(path, systemFolder))
        return 2;
    return 0;
}

std::string pluginBundleRoot(std::string_view path)
{
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        if (end > start && isBundleName(path.substr(start, end - start)))
            return std::string(path.substr(0, end));
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    return {};
}

void scanInstalledCopies(InstalledCopies& out, std::string_view executable, std::string_view home,
    std::string_view systemFolder)
{
    out = InstalledCopies{};
    const int cls = classifyPluginPath(executable, home, systemFolder);
    if (cls == 0)
        return;
    const std::string exe(executable);
    const std::string ownRoot = pluginBundleRoot(exe);
    const std::string user = userPluginFolder(home);
    std::string other;
    if (cls == 1)
        other = std::string(systemFolder) + exe.substr(user.size());
    else if (!user.empty())
        other = user + exe.substr(systemFolder.size());
    const std::string otherRoot = pluginBundleRoot(other);

    out.ownBundle = ownRoot.empty() ? exe : ownRoot;
    out.kind = 1;
    const bool second = !otherRoot.empty() && exists(otherRoot);
    if (second)
        out.kind = cls == 1 ? 2 : 3;

    const Examined own = examine(isFile(exe) ? exe : out.ownBundle);
    out.ownModifiedSeconds = own.seconds;
    out.ownSize = own.size;
    out.ownModifiedText = own.text;
    if (second) {
        out.otherBundle = otherRoot;
        const Examined o = examine(isFile(other) ? other : otherRoot);
        out.otherModifiedSeconds = o.seconds;
        out.otherSize = o.size;
        out.otherModifiedText = o.text;
    }
}

const InstalledCopies& installedCopies()
{
    static const InstalledCopies* record = [] {
        auto* r = new InstalledCopies();
        scanInstalledCopies(*r,
            juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName().toStdString(),
            juce::File::getSpecialLocation(juce::File::userHomeDirectory).getFullPathName().toStdString());
        return r;
    }();
    return *record;
}

}  // namespace kv6::core
