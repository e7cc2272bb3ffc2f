// kv6-starter-kits: builds the starter kits from the hydrogen drumkits Debian installs.
#include <juce_core/juce_core.h>

#include <cstdio>
#include <string>

#include "StarterKits.h"
#include "runtime/AppDataFolder.h"

namespace {

constexpr const char* kUsage =
    "usage: kv6-starter-kits [--source DIR] [--dest DIR] [--copyright FILE] [--kit NAME]... [--dry-run]\n"
    "  --source     folder of hydrogen drumkit folders (default: the hydrogen-drumkits package's)\n"
    "  --dest       kit folder; kits go to DEST/Starter kits/<drumkit>/ (default: the user's kit folder)\n"
    "  --copyright  copyright file the licences come from (default: the package's)\n"
    "  --kit        a drumkit to build, by folder or drumkit name (default: every drumkit)\n"
    "  --dry-run    say what would be written, write nothing\n";

// What the package manager lists for the package; empty when it is not installed.
std::string packageListing()
{
    // A dpkg that cannot start and one that exits non-zero both come back as an empty string, so
    // the caller has one case to test.
    juce::ChildProcess dpkg;
    if (!dpkg.start(juce::StringArray {"dpkg", "-L", "hydrogen-drumkits"}, juce::ChildProcess::wantStdOut))
        return {};
    // Reading to the end of the output comes before asking for the exit code, so a long listing
    // cannot fill the pipe and stall dpkg.
    const juce::String out = dpkg.readAllProcessOutput();
    return dpkg.getExitCode() == 0 ? out.toStdString() : std::string();
}

}  // namespace

int main(int argc, char** argv)
{
    kv6::kits::StarterKitOptions options;
    // Flags record that an option was given, so an explicit empty value still counts and is not
    // replaced by a default.
    bool haveSource = false, haveCopyright = false, haveDest = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool valued = arg == "--source" || arg == "--dest" || arg == "--copyright" || arg == "--kit";
        // This check keeps every argv[++i] below in range: with "--source" last, argc is 2 and i
        // is 1, so 2 >= 2 exits with 2. A value is taken as it stands, so "--kit --dry-run" names
        // a drumkit "--dry-run".
        if (valued && i + 1 >= argc) {
            std::fprintf(stderr, "kv6-starter-kits: %s needs a value\n%s", arg.c_str(), kUsage);
            return 2;
        }
        if (arg == "--source") {
            options.source = argv[++i];
            haveSource = true;
        } else if (arg == "--dest") {
            options.dest = argv[++i];
            haveDest = true;
        } else if (arg == "--copyright") {
            options.copyright = argv[++i];
            haveCopyright = true;
        } else if (arg == "--kit") {
            // Repeats add up here, while for the other valued options the last one wins.
            options.drumkits.push_back(argv[++i]);
        } else if (arg == "--dry-run") {
            options.dryRun = true;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            std::fprintf(stderr, "kv6-starter-kits: unknown argument %s\n%s", arg.c_str(), kUsage);
            return 2;
        }
    }
    // dpkg runs only when a path is still open; giving both options works without the package.
    if (!haveSource || !haveCopyright) {
        const auto package = kv6::kits::packageFilesFromListing(packageListing());
        // Only a path the user left out has to be found in the listing.
        if ((!haveSource && package.drumkits.empty()) || (!haveCopyright && package.copyright.empty())) {
            std::puts("no starter kits: the hydrogen-drumkits package is not installed (scripts/setup.sh installs it)");
            return 1;
        }
        if (!haveSource)
            options.source = package.drumkits;
        if (!haveCopyright)
            options.copyright = package.copyright;
    }
    if (!haveDest)
        options.dest = kv6::zemFilesFolder().getFullPathName().toStdString();

    // Flushing after each line shows progress as it happens even when stdout is a pipe or a file.
    const auto summary = kv6::kits::buildStarterKits(options, [](const std::string& line) {
        std::puts(line.c_str());
        std::fflush(stdout);
    });
    return summary.exitCode;
}
