#include "scanner/ChildModes.h"

#include "runtime/Utf8.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

namespace kv6::scan {
namespace {

// Where the protocol goes: standard output until divertPluginOutput has run.
int protocolFd = STDOUT_FILENO;

void writeAll(int fd, const std::string& bytes) noexcept
{
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

// Keeps a copy of standard output for the protocol (close-on-exec, so no process a plug-in
// starts holds it) and points descriptor 1 at standard error. False when that failed.
bool divertPluginOutput() noexcept
{
    std::fflush(stdout);
    const int kept = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (kept < 0)
        return false;
    if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        ::close(kept);
        return false;
    }
    protocolFd = kept;
    return true;
}

}  // namespace

void scanOneItem(const juce::String& item)
{
    juce::OwnedArray<juce::PluginDescription> found;
    // Without a protocol of its own the child loads nothing: plug-in output could forge it.
    if (!divertPluginOutput())
        printScanResult(found);
    juce::initialiseJuce_GUI();
    // An "au:" item names an AudioUnit. There is no AudioUnit format on Linux, so such an
    // item has no description here.
    if (!item.startsWith("au:")) {
        juce::VST3PluginFormat format;
        format.findAllTypesForFile(found, item);
    }
    printScanResult(found);
}

int listAudioUnits()
{
    const juce::ScopedJuceInitialiser_GUI gui;
    // No AudioUnit format exists on Linux: there is nothing to list.
    return 0;
}

void printScanResult(const juce::OwnedArray<juce::PluginDescription>& descriptions)
{
    std::string out;
    for (const auto* description : descriptions) {
        if (const auto xml = description->createXml()) {
            out += xml->toString().toStdString();
            out += '\n';
        }
    }
    out += "KV6SCAN-END " + std::to_string(descriptions.size()) + "\n";
    writeAll(protocolFd, out);
    std::_Exit(descriptions.isEmpty() ? 2 : 0);
}

void readChildOutput(const std::string& output, juce::OwnedArray<juce::PluginDescription>& found, bool& endLine)
{
    endLine = output.find("KV6SCAN-END") != std::string::npos;
    // The markers are ASCII, so a byte search finds what a search of the UTF-8 text would,
    // without copying a large output into a juce::String.
    std::size_t pos = 0;
    for (;;) {
        const std::size_t begin = output.find("<PLUGIN ", pos);
        if (begin == std::string::npos)
            break;
        std::size_t end = output.find("/>", begin);
        if (end == std::string::npos)
            break;
        end += 2;
        // A child's description is JUCE's own UTF-8; anything else is a plug-in's garbage,
        // and JUCE's XML reader would run past the end of a cut-off sequence.
        if (!core::isWellFormedUtf8(std::string_view(output).substr(begin, end - begin))) {
            pos = end;
            continue;
        }
        const juce::String element = juce::String::fromUTF8(output.data() + begin, static_cast<int>(end - begin));
        if (const auto xml = juce::XmlDocument::parse(element)) {
            auto description = std::make_unique<juce::PluginDescription>();
            if (description->loadFromXml(*xml))
                found.add(description.release());
        }
        pos = end;
    }
}

}  // namespace kv6::scan
