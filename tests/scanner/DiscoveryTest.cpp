// Targets to items on folder trees the tests make: depth, links, the instrument test of
// moduleinfo.json, and the identity that decides whether a cached result still holds.
#include "scanner/Discovery.h"

#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Checks the discovery functions on real files, folders and links below a fresh temp folder for
// each test. Bundles are made by hand, since their names, folders and small text files are enough
// here and no plug-in is loaded. Results of a folder search are sorted before they are compared,
// because the file system may list entries in any order. The helpers turn test paths into JUCE
// files, shorten results to what matters, and set fixed times so that identities can be compared
// exactly.
juce::File fileOf(const std::string& path)
{
    return juce::File(juce::String::fromUTF8(path.c_str()));
}

// Keeps duplicates, so a bundle reached twice, for instance through a link, would make the
// comparison fail.
std::vector<std::string> names(const juce::Array<juce::File>& files)
{
    std::vector<std::string> out;
    for (const auto& f : files)
        out.push_back(f.getFileName().toStdString());
    std::sort(out.begin(), out.end());
    return out;
}

// Cuts off the root by its length alone, so each item must begin with that root. Other items, such
// as AudioUnits, have to be removed first.
std::vector<std::string> sortedItems(const juce::StringArray& items, const std::string& root)
{
    std::vector<std::string> out;
    for (const auto& i : items)
        out.push_back(i.toStdString().substr(root.size()));
    std::sort(out.begin(), out.end());
    return out;
}

// Call it after the last write, since writing to a file or adding to a folder sets the time anew.
// A failed ASSERT leaves just this helper; the calling test goes on.
void setTime(const std::string& path, time_t when)
{
    const utimbuf t { when, when };
    ASSERT_EQ(utime(path.c_str(), &t), 0) << path;
}

TEST(FindVst3Bundles, DepthLinksAndNames)
{
    const std::string root = kv6::test::makeTempDir("tree");
    const std::string start = root + "/start";
    // Folder f is six levels below the start and is still searched, so Six.vst3 is found. Folder g
    // is the seventh and is not, so Seven.vst3 must be missing.
    fs::create_directories(start + "/a/b/c/d/e/f/Six.vst3/Contents");
    fs::create_directories(start + "/a/b/c/d/e/f/g/Seven.vst3");
    // Inner.vst3 must not be found: the search stops at a bundle and does not look inside it.
    fs::create_directories(start + "/Top.vst3/Contents/Inner.vst3");
    fs::create_directories(start + "/.hidden/Hidden.vst3");
    fs::create_directories(start + "/caps/UPPER.VST3");
    // A folder called just ".vst3" is no bundle: it is searched.
    fs::create_directories(start + "/.vst3/InUserFolder.vst3");
    kv6::test::writeFile(start + "/File.vst3", "a plug-in file");
    kv6::test::writeFile(start + "/notes.txt", "x");
    fs::create_directories(root + "/elsewhere/Linked.vst3");
    fs::create_directories(root + "/outside/ViaFolderLink.vst3");
    // A link to a plain folder is not followed, so ViaFolderLink.vst3 stays out. A link that
    // itself has a bundle name is found under the link's name, provided that its target exists.
    fs::create_directory_symlink(root + "/outside", start + "/folderLink");
    fs::create_directory_symlink(root + "/elsewhere/Linked.vst3", start + "/Link.vst3");
    fs::create_symlink(root + "/nowhere.vst3", start + "/Dangling.vst3");
    // Points back to the start; a search that followed it would find the same bundles again.
    fs::create_directory_symlink(start, start + "/a/loop");

    juce::Array<juce::File> found;
    kv6::scan::findVst3Bundles(fileOf(start), found, 0);
    EXPECT_EQ(names(found),
              (std::vector<std::string> { "File.vst3", "Hidden.vst3", "InUserFolder.vst3", "Link.vst3", "Six.vst3", "Top.vst3",
                                          "UPPER.VST3" }));

    // A start folder that is itself a link is searched.
    fs::create_directory_symlink(start, root + "/startLink");
    juce::Array<juce::File> viaLink;
    kv6::scan::findVst3Bundles(fileOf(root + "/startLink"), viaLink, 0);
    EXPECT_EQ(names(viaLink), names(found));
}

TEST(Targets, FoldersBundlesFilesAndAudioUnits)
{
    const std::string root = kv6::test::makeTempDir("targets");
    fs::create_directories(root + "/plugins/One.vst3");
    fs::create_directories(root + "/plugins/sub/Two.vst3");
    fs::create_directories(root + "/Outer.vst3/Contents/Nested.vst3");
    fs::create_directories(root + "/Fx.vst3/Contents/Resources");
    kv6::test::writeFile(root + "/Fx.vst3/Contents/Resources/moduleinfo.json", R"({"Sub Categories": ["Fx"]})");
    // The user's own plug-in folder (~/.vst3) is searched, with or without a trailing "/";
    // a bundle named with a trailing "/" is still one item.
    fs::create_directories(root + "/home/.vst3/Mine.vst3");
    fs::create_directories(root + "/Slash.vst3");

    juce::StringArray items;
    int skipped = 0;
    // The two missing paths and the empty target add neither an item nor a skip. ~/.vst3 is given
    // twice and its bundle is listed twice, as targets are not checked against each other. Fx.vst3
    // is the one skip.
    for (const char* target : { "/plugins", "/Outer.vst3", "/Fx.vst3", "/missing.vst3", "/missing", "/home/.vst3",
                                "/home/.vst3/", "/Slash.vst3/" })
        kv6::scan::addItemsOfTarget(juce::String::fromUTF8((root + target).c_str()), items, skipped);
    kv6::scan::addItemsOfTarget("au:AudioUnit:Synths/aumu,Abcd,Mfgr", items, skipped);
    kv6::scan::addItemsOfTarget("", items, skipped);

    EXPECT_EQ(skipped, 1);
    // Must stop the test on a mismatch, as the fixed index 6 is used next. The AudioUnit is last
    // because items keep the order of the calls.
    ASSERT_EQ(items.size(), 7);
    EXPECT_EQ(items[6], "au:AudioUnit:Synths/aumu,Abcd,Mfgr");
    items.remove(6);
    // A folder named .vst3 is one item, never searched.
    EXPECT_EQ(sortedItems(items, root), (std::vector<std::string> { "/Outer.vst3", "/Slash.vst3", "/home/.vst3/Mine.vst3",
                                                                    "/home/.vst3/Mine.vst3", "/plugins/One.vst3",
                                                                    "/plugins/sub/Two.vst3" }));

    // A relative target is taken from the working folder.
    const fs::path before = fs::current_path();
    // The process-wide working folder is changed for one call only and put back before the checks.
    fs::current_path(root);
    juce::StringArray relative;
    kv6::scan::addItemsOfTarget("plugins/One.vst3", relative, skipped);
    fs::current_path(before);
    ASSERT_EQ(relative.size(), 1);
    EXPECT_EQ(relative[0].toStdString(), root + "/plugins/One.vst3");
}

TEST(DescribeBundle, ModuleInfoDecidesWhatIsNoInstrument)
{
    const std::string root = kv6::test::makeTempDir("moduleinfo");
    // A bundle is skipped only if the quoted key "Sub Categories" is present, in upper or lower
    // case, and the word "instrument" appears nowhere in the text. The name "My Instruments" is
    // therefore enough to have an effect scanned. A key without quotes or with two blanks is not
    // recognised, so in doubt the bundle is scanned.
    const struct {
        const char* name;
        const char* moduleInfo;  // nullptr: none
        bool scanned;
    } rows[] = {
        { "FxDelay", R"({"Classes":[{"Sub Categories":["Fx","Delay"]}]})", false },
        { "CaseOfKey", R"({"Classes":[{"SUB CATEGORIES":["Fx"]}]})", false },
        { "Instrument", R"({"Classes":[{"Sub Categories":["Instrument","Synth"]}]})", true },
        { "InstrumentsInName", R"({"Name":"My Instruments","Classes":[{"Sub Categories":["Fx"]}]})", true },
        { "CaseOfWord", R"({"Classes":[{"Sub Categories":["INSTRUMENT"]}]})", true },
        { "NoKey", R"({"Classes":[{"Category":"Audio Module Class"}]})", true },
        { "KeyWithoutQuotes", R"({"Classes":[{Sub Categories:["Fx"]}]})", true },
        { "TwoSpaces", R"({"Classes":[{"Sub  Categories":["Fx"]}]})", true },
        { "None", nullptr, true },
    };
    for (const auto& row : rows) {
        const std::string bundle = root + "/" + row.name + ".vst3";
        fs::create_directories(bundle + "/Contents/Resources");
        if (row.moduleInfo != nullptr)
            kv6::test::writeFile(bundle + "/Contents/Resources/moduleinfo.json", row.moduleInfo);
        juce::StringArray items;
        int skipped = 0;
        kv6::scan::describeBundle(items, skipped, fileOf(bundle));
        // Each bundle ends up in exactly one place: as an item or in the skip count.
        EXPECT_EQ(items.size(), row.scanned ? 1 : 0) << row.name;
        EXPECT_EQ(skipped, row.scanned ? 0 : 1) << row.name;
    }

    // A moduleinfo.json that is a folder is no file to read.
    fs::create_directories(root + "/Odd.vst3/Contents/Resources/moduleinfo.json");
    juce::StringArray items;
    int skipped = 0;
    kv6::scan::describeBundle(items, skipped, fileOf(root + "/Odd.vst3"));
    kv6::scan::describeBundle(items, skipped, fileOf(root + "/Gone.vst3"));
    // Both calls share the list: together they leave one item and no skip.
    EXPECT_EQ(items.size(), 1);
    EXPECT_EQ(skipped, 0);
}

TEST(ItemIdentity, BinaryFoldersInOrderAndTheFallbacks)
{
    const std::string root = kv6::test::makeTempDir("identity");
    // Writes the binary first and sets its time afterwards, because the write would replace that
    // time. Calling it again for the same bundle and folder rewrites the binary in place.
    const auto make = [&](const std::string& bundle, const std::string& folder, std::size_t bytes, time_t when) {
        fs::create_directories(root + "/" + bundle + "/Contents/" + folder);
        const std::string binary = root + "/" + bundle + "/Contents/" + folder + "/" + bundle + ".bin";
        kv6::test::writeFile(binary, std::string(bytes, 'x'));
        setTime(binary, when);
    };
    make("Linux.vst3", "x86_64-linux", 111, 1600000001);
    // The macOS binary is made first, but the Linux one decides the identity: 1600000003 and 333
    // are expected below.
    make("Both.vst3", "MacOS", 222, 1600000002);
    make("Both.vst3", "x86_64-linux", 333, 1600000003);
    make("Win.vst3", "x86_64-win", 444, 1600000004);
    make("Arm.vst3", "arm64-win", 555, 1600000005);
    // No folder for a binary here, so the identity falls back to the bundle folder's own time with
    // size 0.
    fs::create_directories(root + "/Bare.vst3/Contents/Resources");
    setTime(root + "/Bare.vst3", 1600000006);
    kv6::test::writeFile(root + "/File.vst3", std::string(77, 'y'));
    setTime(root + "/File.vst3", 1600000007);

    // A plug-in that is a single file gives its own time and size. A missing path and an AudioUnit
    // both give zeros, so zeros alone do not tell them apart.
    const struct {
        std::string item;
        kv6::scan::ItemIdentity identity;
    } rows[] = {
        { root + "/Linux.vst3", { 1600000001, 111 } },
        { root + "/Both.vst3", { 1600000003, 333 } },
        { root + "/Win.vst3", { 1600000004, 444 } },
        { root + "/Arm.vst3", { 1600000005, 555 } },
        { root + "/Bare.vst3", { 1600000006, 0 } },
        { root + "/File.vst3", { 1600000007, 77 } },
        { root + "/Missing.vst3", { 0, 0 } },
        { "au:AudioUnit:Synths/aumu,Abcd,Mfgr", { 0, 0 } },
    };
    for (const auto& row : rows)
        EXPECT_EQ(kv6::scan::itemIdentity(juce::String::fromUTF8(row.item.c_str())), row.identity) << row.item;

    // Resources change, the binary does not: the same identity. A rebuilt binary: a new one.
    kv6::test::writeFile(root + "/Linux.vst3/Contents/Resources.txt", "changed");
    EXPECT_EQ(kv6::scan::itemIdentity(juce::String::fromUTF8((root + "/Linux.vst3").c_str())),
              (kv6::scan::ItemIdentity { 1600000001, 111 }));
    // One byte more and a later time, so both parts of the identity must follow the rebuilt
    // binary.
    make("Linux.vst3", "x86_64-linux", 112, 1600000009);
    EXPECT_EQ(kv6::scan::itemIdentity(juce::String::fromUTF8((root + "/Linux.vst3").c_str())),
              (kv6::scan::ItemIdentity { 1600000009, 112 }));
}

}  // namespace
