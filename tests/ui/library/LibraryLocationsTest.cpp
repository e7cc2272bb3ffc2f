#include "ui/library/LibraryLocations.h"

#include "library/core/Names.h"

#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <tuple>

#include <unistd.h>

namespace kv6::ui::library::locations_tests {
namespace {

using Code = LocationCheck::Code;

TEST(LibraryLocations, TextRoundTripAndItsBadForms)
{
    LibraryLocations r;
    r.folders = {"/a\\b", "/line\nfeed", "/carriage\rreturn", "", "/plain"};
    const std::string text = r.encodedFolders();
    // The empty entry is left out, so five folders give four lines after the header. Escaping
    // keeps a line feed inside a name from reading as a separator. The C++ literal doubles each
    // backslash again: the first folder line really holds two of them between a and b.
    EXPECT_EQ(text, "kv6-locations-1\n/a\\\\b\n/line\\nfeed\n/carriage\\rreturn\n/plain");
    EXPECT_EQ(decodeLocations(text), (std::vector<std::string>{"/a\\b", "/line\nfeed", "/carriage\rreturn", "/plain"}));
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> folders;
    };
    // The header must match exactly: an extra space or a carriage return before the line feed
    // makes the whole text decode to no folders. After it the text splits at line feeds and blank
    // lines are dropped. A backslash takes the next character with it, so the characters /\a\\\x
    // become /a\x, and one with nothing after it stands for itself.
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
    // A long list must come back whole: the decoder may not cap or shorten it at this size.
    std::string many = kLocationsHeader;
    for (int i = 0; i < 10000; ++i)
        many += "\n/f" + std::to_string(i);
    EXPECT_EQ(decodeLocations(many).size(), 10000u);
}

TEST(LibraryLocations, LoadMigratesTheOldPathOnce)
{
    const std::string def = defaultFolderPath();
    // One property set is changed step by step, so the order matters: the old path has to be tried
    // before the list key is set, because from then on the list decides.
    juce::PropertySet s;
    // The old single path is read only without a list; a copy of the default goes.
    s.setValue("ui.library.path", juce::String(def + "/"));
    EXPECT_TRUE(LibraryLocations::load(&s).folders.empty());
    // A folder below the default is already covered by it, so migrating it would list the same
    // files twice.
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
    // Null settings are accepted and still give the default folder.
    EXPECT_EQ(LibraryLocations::load(nullptr).defaultFolder, def);
    // Loading never writes.
    EXPECT_EQ(s.getValue("ui.library.path"), "/samples/old");

    EXPECT_EQ(r.listFolders(true), (std::vector<LibraryFolder>{{def, true, false}, {"/x", false, false}, {"/y", false, false}}));
    EXPECT_EQ(r.listFolders(false).front(), (LibraryFolder{"/stand", true, true}));
    LibraryLocations twice = r;
    // Trailing slashes do not count in the comparison with the default, so its copy is dropped.
    // The three entries left are the default, /x and /x/.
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
    // Cutting at the last slash gives the parent only because the default path has no trailing
    // slash.
    const std::string parent = def.substr(0, def.rfind('/'));
    // Paths are compared by whole folder names, so the default with a 2 appended is a sibling
    // although its text starts the same. Case and slash direction are ignored for drive paths but
    // case counts elsewhere. The second field of a candidate is another form of the same path,
    // such as a link's target; a match on it counts like a match on the path itself. The folder
    // returned is the known one in its stored spelling, not the candidate.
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
    // Stored text is not tidied, so the comparison has to ignore the slashes: /new matches the
    // stored /new//, and the refused add leaves two original folders plus one.
    EXPECT_EQ(added.add(true, {"/new", std::nullopt}).code, Code::Duplicate);
    EXPECT_EQ(added.folders.size(), 3u);
}

// Remove and relink as one table each: the code, the folder it names, and the record
// afterwards (a refusal leaves it as it was).
TEST(LibraryLocations, RemoveRelinkAndTheirRefusals)
{
    const std::string def = defaultFolderPath();
    const auto record = [&](std::string standIn, std::vector<std::string> folders) {
        LibraryLocations r;
        r.defaultFolder = def;
        r.standIn = std::move(standIn);
        r.folders = std::move(folders);
        return r;
    };
    struct RemoveCase {
        const char* what;
        bool defaultExists;
        std::string path;
        LocationCheck expected;
        std::vector<std::string> after;
    };
    const std::vector<RemoveCase> removes = {
        {"the root", true, def, {Code::RootStays, {}}, {"/a", "/b", "/a/"}},
        {"the default while a stand-in is root", false, def + "/", {Code::RootStays, {}}, {"/a", "/b", "/a/"}},
        {"the stand-in root", false, "/stand", {Code::RootStays, {}}, {"/a", "/b", "/a/"}},
        {"empty", true, "", {Code::RootStays, {}}, {"/a", "/b", "/a/"}},
        {"unknown", true, "/c", {Code::Unusable, "/c"}, {"/a", "/b", "/a/"}},
        {"every spelling of one folder", true, "/a//", {}, {"/b"}},
    };
    // Each case gets a new record, so one removal cannot affect the next.
    for (const RemoveCase& c : removes) {
        LibraryLocations r = record("/stand", {"/a", "/b", "/a/"});
        EXPECT_EQ(r.remove(c.defaultExists, c.path), c.expected) << c.what;
        EXPECT_EQ(r.folders, c.after) << c.what;
    }
    struct RelinkCase {
        const char* what;
        bool defaultExists;
        std::string standIn, oldPath, chosen;
        bool isFolder;
        int reason;
        LocationCheck expected;
        std::string standInAfter;
        std::vector<std::string> after;
    };
    const std::vector<RelinkCase> relinks = {
        {"an extra folder moved", true, "", "/a", "/moved", true, 3, {}, "", {"/moved", "/b"}},
        {"to itself", true, "", "/a", "/a", true, 3, {}, "", {"/a", "/b"}},
        {"onto another", true, "", "/a", "/b", true, 3, {Code::Duplicate, "/b"}, "", {"/a", "/b"}},
        {"not a folder", true, "", "/a", "/file", false, 3, {Code::Unusable, "/file"}, "", {"/a", "/b"}},
        {"an unknown one", true, "", "/x", "/y", true, 3, {Code::Unusable, "/x"}, "", {"/a", "/b"}},
        {"the root while the default exists", true, "", def, "/y", true, 4, {Code::Duplicate, def}, "", {"/a", "/b"}},
        {"the root to a new stand-in", false, "/old", "/old", "/new", true, 4, {}, "/new", {"/a", "/b"}},
        {"the root onto an extra folder", false, "/old", "/old", "/b/", true, 4, {}, "/b/", {"/a"}},
        {"the root back to the default", false, "/old", "/old", def, true, 4, {}, "", {"/a", "/b"}},
        {"the root into an extra folder", false, "/old", "/old", "/a/x", true, 4, {Code::Inside, "/a"}, "/old",
         {"/a", "/b"}},
    };
    for (const RelinkCase& c : relinks) {
        LibraryLocations r = record(c.standIn, {"/a", "/b"});
        // Starting from 0 shows that relink() sets the reason itself, even when it refuses.
        int reason = 0;
        EXPECT_EQ(r.relink(c.defaultExists, c.oldPath, {c.chosen, std::nullopt}, c.isFolder, reason), c.expected)
            << c.what;
        EXPECT_EQ(reason, c.reason) << c.what;
        EXPECT_EQ(r.standIn, c.standInAfter) << c.what;
        EXPECT_EQ(r.folders, c.after) << c.what;
    }
}

TEST(LibraryLocations, StartUpFoldsTheStandInAndTheRefusalsReadAsTheySay)
{
    const std::string def = defaultFolderPath();
    LibraryLocations r;
    r.defaultFolder = def;
    r.standIn = "/stand";
    r.folders = {"/a"};
    EXPECT_EQ(r.startUpCheck(false, true), 0) << "the default still missing: the stand-in stays";
    EXPECT_EQ(r.standIn, "/stand");
    EXPECT_EQ(r.startUpCheck(true, true), 5);
    EXPECT_EQ(r.standIn, "");
    EXPECT_EQ(r.folders, (std::vector<std::string>{"/stand", "/a"}));
    r.standIn = def + "/";
    EXPECT_EQ(r.startUpCheck(true, true), 5);
    EXPECT_EQ(r.folders.size(), 2u) << "a stand-in that is the default adds nothing";
    EXPECT_EQ(r.startUpCheck(true, false), 6);
    EXPECT_EQ(r.startUpCheck(true, true), 0);
    LibraryLocations fresh;
    fresh.defaultFolder = def;
    EXPECT_EQ(fresh.startUpCheck(true, false), 0) << "nothing migrated: nothing to store";
    juce::PropertySet settings;
    // A backslash and a line feed in one name make the trip through the settings depend on the
    // escaping.
    r.folders.push_back("/with\\back\nslash");
    r.store(settings);
    EXPECT_EQ(LibraryLocations::load(&settings).folders, r.folders);
    EXPECT_EQ(settings.getValue("ui.library.standIn"), "");
    // Indexed by the refusal code, so the order must follow the code numbers and the loop bound
    // must match the length. Codes 0 and 6 have no text.
    const char* texts[] = {"",
                           "Kolvaren can't read that folder.",
                           "That folder is already in your sample library.",
                           "That folder is inside Zem Files, which is already in your sample library.",
                           "That folder holds Zem Files, which is already in your sample library.",
                           "The first folder stays in your sample library.",
                           ""};
    for (int code = 0; code <= 6; ++code)
        EXPECT_EQ(locationRefusalText(code, refusalLabel(r, true, def)), juce::String(texts[code])) << code;
    EXPECT_EQ(refusalLabel(r, true, "/elsewhere/Kicks"), "Kicks") << "a named folder not listed is labelled too";
    // A zero part is left out unless both are zero. Each part picks its own singular or plural,
    // and thousands are grouped with commas.
    const std::vector<std::tuple<std::uint64_t, std::uint64_t, const char*>> counts = {
        {0, 0, "No ZEMs"}, {1, 0, "1 ZEM"}, {2, 0, "2 ZEMs"}, {0, 1, "1 sample"}, {0, 40, "40 samples"},
        {1, 1000, "1 ZEM and 1,000 samples"}, {1234567, 1, "1,234,567 ZEMs and 1 sample"}};
    for (const auto& [kits, samples, text] : counts)
        EXPECT_EQ(locationCountText(kits, samples), juce::String(text)) << kits << " " << samples;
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
    // symlink() takes the target first and the new link second.
    ASSERT_EQ(::symlink(known.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
    LibraryLocations r;
    r.defaultFolder = defaultFolderPath();
    r.folders = {known.getFullPathName().toStdString()};
    const LocationCandidate c = candidateFor(link.getFullPathName().toStdString());
    ASSERT_TRUE(c.secondForm);
    // The link's own path matches nothing; its second form does, and the answer names the listed
    // folder.
    EXPECT_EQ(r.checkNewFolder(true, c, {}), (LocationCheck{Code::Duplicate, r.folders[0]}));
    EXPECT_FALSE(candidateFor(known.getFullPathName().toStdString()).secondForm);

    // The default missing: it is skipped, and the first existing further folder answers.
    const juce::File def(defaultFolderPath());
    const bool hadDefault = def.isDirectory();
    // This stops the test before anything is created, so the recursive delete further down cannot
    // remove a default folder that was there already.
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
    // Without settings the answer is false even though the default exists on disk at this point.
    EXPECT_FALSE(defaultLibraryFolder(nullptr));
    // The default has to go again before the last case, where no candidate exists and the result
    // is an empty path.
    def.deleteRecursively();
    s.setValue("ui.library.standIn", "");
    s.setValue("ui.library.locations", "kv6-locations-1\n/nowhere/at/all");
    EXPECT_EQ(firstExistingLibraryFolder(&s), "");
}

}  // namespace
}  // namespace kv6::ui::library::locations_tests
