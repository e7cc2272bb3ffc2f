#include "ui/library/LibraryLocations.h"

#include "library/core/Names.h"

#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace kv6::ui::library::locations_tests {
namespace {

using Code = LocationCheck::Code;

TEST(LibraryLocations, TextRoundTripAndItsBadForms)
{
    LibraryLocations r;
    r.folders = {"/a\\b", "/line\nfeed", "/carriage\rreturn", "", "/plain"};
    const std::string text = r.encodedFolders();
    EXPECT_EQ(text, "kv6-locations-1\n/a\\\\b\n/line\\nfeed\n/carriage\\rreturn\n/plain");
    EXPECT_EQ(decodeLocations(text), (std::vector<std::string>{"/a\\b", "/line\nfeed", "/carriage\rreturn", "/plain"}));
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> folders;
    };
    const std::vector<Case> cases = {
        {"two backslashes", "kv6-locations-1\n/a\\\\b", {"/a\\b"}},
        {"a trailing line feed", "kv6-locations-1\n/a\n", {"/a"}},
        {"empty lines", "kv6-locations-1\n\n\n/a\n\n", {"/a"}},
        {"an unescaped carriage return stays", "kv6-locations-1\r\n/a\r\n/b", {}},
        {"an unescaped carriage return in a folder", "kv6-locations-1\n/a\r\n/b", {"/a\r", "/b"}},
        {"a trailing backslash stays", "kv6-locations-1\n/a\\", {"/a\\"}},
        {"any other escape is the character", "kv6-locations-1\n/\\a\\\\\\x", {"/a\\x"}},
        {"a wrong header", "kv6-locations-2\n/a", {}},
        {"a header with a space", "kv6-locations-1 \n/a", {}},
        {"nothing", "", {}},
        {"the header alone", "kv6-locations-1", {}},
        {"invalid UTF-8 is kept byte for byte", "kv6-locations-1\n/\xff\xfe", {"/\xff\xfe"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decodeLocations(c.text), c.folders) << c.what;
    std::string many = kLocationsHeader;
    for (int i = 0; i < 10000; ++i)
        many += "\n/f" + std::to_string(i);
    EXPECT_EQ(decodeLocations(many).size(), 10000u);
}

TEST(LibraryLocations, LoadMigratesTheOldPathOnce)
{
    const std::string def = defaultFolderPath();
    juce::PropertySet s;
    // The old single path is read only without a list; a copy of the default goes.
    s.setValue("ui.library.path", juce::String(def + "/"));
    EXPECT_TRUE(LibraryLocations::load(&s).folders.empty());
    s.setValue("ui.library.path", juce::String(def + "/Kits"));
    EXPECT_TRUE(LibraryLocations::load(&s).folders.empty());  // inside the default
    s.setValue("ui.library.path", "/samples/old");
    EXPECT_EQ(LibraryLocations::load(&s).folders, std::vector<std::string>{"/samples/old"});
    s.setValue("ui.library.locations", "");
    EXPECT_TRUE(LibraryLocations::load(&s).folders.empty());  // present: the old path is not read
    s.setValue("ui.library.locations", "kv6-locations-1\n/x\n/y");
    s.setValue("ui.library.standIn", "/stand");
    const LibraryLocations r = LibraryLocations::load(&s);
    EXPECT_EQ(r.defaultFolder, def);
    EXPECT_EQ(r.standIn, "/stand");
    EXPECT_EQ(r.folders, (std::vector<std::string>{"/x", "/y"}));
    EXPECT_EQ(LibraryLocations::load(nullptr).defaultFolder, def);
    // Loading never writes.
    EXPECT_EQ(s.getValue("ui.library.path"), "/samples/old");

    EXPECT_EQ(r.listFolders(true), (std::vector<LibraryFolder>{{def, true, false}, {"/x", false, false}, {"/y", false, false}}));
    EXPECT_EQ(r.listFolders(false).front(), (LibraryFolder{"/stand", true, true}));
    LibraryLocations twice = r;
    twice.folders = {def + "//", "/x", "/x/"};
    EXPECT_EQ(twice.listFolders(true).size(), 3u);  // the default's copy goes, equal entries stay
}

TEST(LibraryLocations, CheckNewFolder)
{
    const std::string def = defaultFolderPath();
    LibraryLocations r;
    r.defaultFolder = def;
    r.standIn = "/stand/in";
    r.folders = {"c:/samples", "/Users/A"};
    struct Case {
        const char* what;
        LocationCandidate candidate;
        bool defaultExists;
        LocationCheck expected;
    };
    const std::string parent = def.substr(0, def.rfind('/'));
    const std::vector<Case> cases = {
        {"empty", {"", std::nullopt}, true, {Code::Unusable, {}}},
        {"the default again", {def + "/", std::nullopt}, true, {Code::Duplicate, def}},
        {"inside the default", {def + "/Kits", std::nullopt}, true, {Code::Inside, def}},
        {"the default's parent", {parent, std::nullopt}, true, {Code::Contains, def}},
        {"the sibling Zem Files2", {def + "2", std::nullopt}, true, {Code::Ok, {}}},
        {"the root", {"/", std::nullopt}, true, {Code::Contains, def}},
        {"a drive path in another spelling", {"C:\\Samples", std::nullopt}, true, {Code::Duplicate, "c:/samples"}},
        {"case matters outside drives", {"/Users/a", std::nullopt}, true, {Code::Ok, {}}},
        {"the stand-in while the default is missing", {"/stand/in/x", std::nullopt}, false,
         {Code::Inside, "/stand/in"}},
        {"the stand-in is no folder while the default exists", {"/stand/in/x", std::nullopt}, true, {Code::Ok, {}}},
        {"a link to a known folder", {"/links/a", std::string("/Users/A")}, true, {Code::Duplicate, "/Users/A"}},
        {"a link into a known folder", {"/links/b", std::string("/Users/A/b")}, true, {Code::Inside, "/Users/A"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(r.checkNewFolder(c.defaultExists, c.candidate, {}), c.expected) << c.what;
    // The ignore list leaves a folder out (relinking it).
    EXPECT_EQ(r.checkNewFolder(true, {"/Users/A/b", std::nullopt}, {"/Users/A"}).code, Code::Ok);
    LibraryLocations added = r;
    EXPECT_EQ(added.add(true, {"/new//", std::nullopt}).code, Code::Ok);
    EXPECT_EQ(added.folders.back(), "/new//");  // stored as given
    EXPECT_EQ(added.add(true, {"/new", std::nullopt}).code, Code::Duplicate);
    EXPECT_EQ(added.folders.size(), 3u);
}

// A fresh folder of the test's own.
struct TempRoot {
    juce::File root{juce::String(test::makeTempDir("kv6-library"))};
};

TEST(LibraryLocations, SymbolicLinkSecondFormAndFirstExistingFolder)
{
    TempRoot t;
    const juce::File known = t.root.getChildFile("known");
    ASSERT_TRUE(known.createDirectory());
    const juce::File link = t.root.getChildFile("link");
    ASSERT_EQ(::symlink(known.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
    LibraryLocations r;
    r.defaultFolder = defaultFolderPath();
    r.folders = {known.getFullPathName().toStdString()};
    const LocationCandidate c = candidateFor(link.getFullPathName().toStdString());
    ASSERT_TRUE(c.secondForm);
    EXPECT_EQ(r.checkNewFolder(true, c, {}), (LocationCheck{Code::Duplicate, r.folders[0]}));
    EXPECT_FALSE(candidateFor(known.getFullPathName().toStdString()).secondForm);

    // The default missing: it is skipped, and the first existing further folder answers.
    const juce::File def(defaultFolderPath());
    const bool hadDefault = def.isDirectory();
    ASSERT_FALSE(hadDefault) << "the test's data folder is its own";
    juce::PropertySet s;
    r.folders = {t.root.getChildFile("missing").getFullPathName().toStdString(), known.getFullPathName().toStdString()};
    s.setValue("ui.library.locations", juce::String(r.encodedFolders()));
    EXPECT_FALSE(defaultLibraryFolder(&s));
    EXPECT_EQ(firstExistingLibraryFolder(&s), known.getFullPathName());
    s.setValue("ui.library.standIn", link.getFullPathName());
    EXPECT_EQ(firstExistingLibraryFolder(&s), link.getFullPathName());
    // The default present: it comes first.
    ASSERT_TRUE(def.createDirectory());
    EXPECT_TRUE(defaultLibraryFolder(&s));
    EXPECT_EQ(firstExistingLibraryFolder(&s), def.getFullPathName());
    EXPECT_FALSE(defaultLibraryFolder(nullptr));
    def.deleteRecursively();
    s.setValue("ui.library.standIn", "");
    s.setValue("ui.library.locations", "kv6-locations-1\n/nowhere/at/all");
    EXPECT_EQ(firstExistingLibraryFolder(&s), "");
}

}  // namespace
}  // namespace kv6::ui::library::locations_tests
