// Writes the scan targets' seed corpora from the product's own writers:
// kv6_fuzz_scanner_seeds <corpus folder>. Only in a clang fuzz folder.
#include "ChildOutputFuzzChecks.h"
#include "scanner/CacheText.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Binary mode keeps the bytes as the writers made them, and a file of the same name is replaced,
// so a second run refreshes the seeds.
void put(const std::filesystem::path& folder, const std::string& name, const std::string& text)
{
    std::filesystem::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary) << text;
}

}  // namespace

// Exits with 2, before anything is written, unless exactly one argument is given.
int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const std::filesystem::path root(argv[1]);
    using namespace kv6::scan;
    std::vector<CacheEntry> entries(4);
    entries[0] = {"/usr/lib/vst3/Good.vst3", 1700000000, 4096, ScanStatus::ok, 0, 0, "Good Synth", "VST3", ""};
    entries[1] = {"/usr/lib/vst3/Bad.vst3", 1700000001, 12, ScanStatus::crashed, 11, 0, "", "VST3", "crashed"};
    // The quotes and the tab in the path make the writer escape them, and -1 seeds a negative
    // number.
    entries[2] = {"/opt/Slow \"quoted\"\t.vst3", -1, 0, ScanStatus::timedout, 0, 0, "", "VST3", "timed out"};
    // Control bytes beside a two-byte UTF-8 character reach the string handling that plain ASCII
    // paths leave out.
    entries[3] = {"au:AudioUnit:Synths/aumu,Abcd,Mnfr", 0, 0, ScanStatus::badbinary, 0, -1, "\x01\x7f\xc3\xa9", "AudioUnit", "x"};
    put(root / "cache_json", "four_entries", cacheJsonText(entries));
    put(root / "cache_json", "empty", cacheJsonText({}));
    put(root / "progress", "scanning", progressText({Phase::scanning, 3, 17, "/usr/lib/vst3/Good.vst3"}));
    put(root / "progress", "listing", progressText({Phase::listing, 0, 0, ""}));

    juce::OwnedArray<juce::PluginDescription> found;
    auto* d = found.add(new juce::PluginDescription());
    d->name = "Good Synth";
    // The & and the angle brackets have to be escaped in the XML that protocolText prints.
    d->descriptiveName = "A synth & <friends>";
    d->pluginFormatName = "VST3";
    d->category = "Instrument|Synth";
    d->manufacturerName = "Maker";
    d->version = "1.2.3";
    d->fileOrIdentifier = "/usr/lib/vst3/Good.vst3";
    d->uniqueId = 1234;
    d->deprecatedUid = 99;
    d->isInstrument = true;
    d->numInputChannels = 0;
    d->numOutputChannels = 2;
    put(root / "child_output", "one_description", kv6::scan::fuzz::protocolText(found));
    // The array owns the copy, and d still points at the first object after the add; the two
    // differ in name alone, and the end line now counts 2.
    found.add(new juce::PluginDescription(*d))->name = "Second";
    put(root / "child_output", "two_descriptions", kv6::scan::fuzz::protocolText(found));
    return 0;
}
