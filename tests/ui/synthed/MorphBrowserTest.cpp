// The morph browser over temporary morph folders of empty ".morph" files: the merged
// roots, navigation, labels, the highlight, rows and the wheel, loading through the hook
// (the landed loader among them), the remembered folder in the app-wide settings file,
// and folders that are missing, unreadable, looping, oddly named or very large.
#include "SynthOverlayFixture.h"
#include "support/TestEnv.h"

#include "audio/ir/ReverbState.h"
#include "audio/settings/AppSettings.h"

#include <sys/stat.h>
#include <unistd.h>

namespace kv6::ui::synthed {
namespace {

using test::mouseAt;

void touch(const juce::File& f)
{
    f.getParentDirectory().createDirectory();
    test::writeFile(f.getFullPathName().toStdString(), "");
}

juce::StringArray labelsOf(const SynthEditOverlay::MorphBrowser& b)
{
    juce::StringArray out;
    for (const auto& e : b.items)
        out.add(e.label);
    return out;
}

// Two roots: a holds sub1/ (deep.morph), x.morph, .hidden.morph and notes.txt; b holds
// sub2/ (z.morph) and w.morph.
class MorphBrowserTree : public SynthOverlay {
protected:
    juce::File a, b;
    std::string remembered;
    std::vector<std::pair<int, std::string>> loads;
    std::string loadAnswer;

    void SetUp() override
    {
        SynthOverlay::SetUp();
        const juce::File top(juce::String(test::makeTempDir("morph")));
        a = top.getChildFile("Morph Files");
        b = top.getChildFile("Zem Files").getChildFile("Morph Files");
        touch(a.getChildFile("sub1").getChildFile("deep.morph"));
        touch(a.getChildFile("x.morph"));
        touch(a.getChildFile(".hidden.morph"));
        touch(a.getChildFile("notes.txt"));
        touch(b.getChildFile("sub2").getChildFile("z.morph"));
        touch(b.getChildFile("w.morph"));
    }
    SynthEditDeps browserDeps(bool withLoad = true)
    {
        SynthEditDeps d = deps(1);
        d.appMorphFolder = [this] { return a; };
        d.libraryMorphFolder = [this] { return b; };
        d.rememberedMorphFolder = [this] { return remembered; };
        d.rememberMorphFolder = [this](const std::string& f) { remembered = f; };
        d.laneMorphPath = [this](int) { return a.getChildFile("x.morph").getFullPathName().toStdString(); };
        if (withLoad)
            d.selectMorphFile = [this](int lane, const std::string& path) {
                loads.emplace_back(lane, path);
                return loadAnswer;
            };
        return d;
    }
    static void open(SynthEditOverlay& o)
    {
        if (!o.morphBrowser.isVisible())
            o.selectButton.onClick();
    }
    static void doubleClickRow(SynthEditOverlay::MorphBrowser& br, int row)
    {
        const float y = 4.0f + 20.0f * static_cast<float>(row) - br.scrollY + 10.0f;
        br.mouseDown(mouseAt(br, {30.0f, y}));
        br.mouseDoubleClick(mouseAt(br, {30.0f, y}, {}, 2));
    }
    static int rowOf(const SynthEditOverlay::MorphBrowser& br, const juce::String& label)
    {
        for (std::size_t i = 0; i < br.items.size(); ++i)
            if (br.items[i].label == label)
                return static_cast<int>(i);
        return -1;
    }
};

TEST_F(MorphBrowserTree, ListsNavigatesHighlightsAndRemembers)
{
    SynthEditOverlay o(browserDeps());
    o.setBounds(0, 0, 1480, 844);
    auto& br = o.morphBrowser;
    open(o);
    ASSERT_TRUE(br.errorText.isEmpty()) << br.errorText;
    // The merged top level: folders of both roots sorted by path, then the banks; no "..".
    EXPECT_EQ(labelsOf(br), juce::StringArray({"sub1/", "sub2/", ".hidden", "x", "w"}));
    EXPECT_EQ(br.currentFolder, a.getFullPathName());
    EXPECT_TRUE(br.items[0].isFolder);
    EXPECT_FALSE(br.items[3].isFolder);
    EXPECT_EQ(br.items[3].path, a.getChildFile("x.morph").getFullPathName().toStdString());
    EXPECT_EQ(br.highlightRow, 3);  // the lane's current bank

    // Into sub2 of root b: ".." first; ".." returns to the merged top level.
    doubleClickRow(br, 1);
    EXPECT_EQ(labelsOf(br), juce::StringArray({"..", "z"}));
    EXPECT_TRUE(br.items[0].isParent && br.items[0].isFolder && br.items[0].path.empty());
    EXPECT_EQ(remembered, b.getChildFile("sub2").getFullPathName().toStdString());
    EXPECT_EQ(br.highlightRow, -1);
    doubleClickRow(br, 0);
    EXPECT_EQ(labelsOf(br), juce::StringArray({"sub1/", "sub2/", ".hidden", "x", "w"}));
    EXPECT_EQ(remembered, a.getFullPathName().toStdString());

    // A single click selects a bank and loads nothing.
    const int w = rowOf(br, "w");
    br.mouseDown(mouseAt(br, {30.0f, 4.0f + 20.0f * w + 3.0f}));
    EXPECT_EQ(br.highlightRow, w);
    EXPECT_EQ(br.selectedPath, b.getChildFile("w.morph").getFullPathName().toStdString());
    EXPECT_TRUE(loads.empty());

    // A loaded bank closes the browser and remembers its folder.
    doubleClickRow(br, w);
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0], std::make_pair(1, b.getChildFile("w.morph").getFullPathName().toStdString()));
    EXPECT_FALSE(br.isVisible());
    EXPECT_EQ(remembered, b.getFullPathName().toStdString());

    // Reopened, the browser shows the folder it left.
    open(o);
    EXPECT_EQ(br.currentFolder, a.getFullPathName());
}

TEST_F(MorphBrowserTree, RowsWheelAndPainting)
{
    SynthEditOverlay o(browserDeps());
    auto& br = o.morphBrowser;
    br.setSize(200, 100);
    open(o);
    ASSERT_EQ(br.items.size(), 5u);
    const std::pair<float, int> rows[] = {{3.9f, -1}, {4.0f, 0}, {23.9f, 0}, {24.0f, 1}, {103.9f, 4}, {104.0f, -1}};
    for (auto [y, row] : rows)
        EXPECT_EQ(br.rowAt(y), row) << y;
    juce::MouseWheelDetails wheel{};
    wheel.deltaY = -1.0f;
    br.mouseWheelMove(mouseAt(br, {10, 10}), wheel);
    EXPECT_FLOAT_EQ(br.scrollY, 8.0f);  // 20 x 5 + 8 - 100
    wheel.deltaY = 1.0f;
    br.mouseWheelMove(mouseAt(br, {10, 10}), wheel);
    EXPECT_FLOAT_EQ(br.scrollY, 0.0f);
    br.setSize(200, 300);  // a short list does not scroll
    wheel.deltaY = -1.0f;
    br.mouseWheelMove(mouseAt(br, {10, 10}), wheel);
    EXPECT_FLOAT_EQ(br.scrollY, 0.0f);
    wheel.deltaY = std::numeric_limits<float>::quiet_NaN();
    br.mouseWheelMove(mouseAt(br, {10, 10}), wheel);
    EXPECT_FLOAT_EQ(br.scrollY, 0.0f);

    // Painting: the highlight box of row 3, the colours by kind.
    auto rec = test::record(br);
    auto& theme = Theme::get();
    EXPECT_PATH(rec, test::roundedRectPath({4.0f, 4.0f + 60.0f + 1.0f, 192.0f, 18.0f}, 10.0f));
    const std::pair<const char*, int> inks[] = {{"sub1/", textMuted}, {"sub2/", textMuted}, {".hidden", textBright},
                                                {"x", accent}, {"w", textBright}};
    for (auto [label, role] : inks) {
        const auto* t = rec.findText(label);
        ASSERT_NE(t, nullptr) << label;
        EXPECT_EQ(t->colour(), theme.colour(role)) << label;
        EXPECT_GE(t->rect.getX(), 12.0f);
    }
}

TEST_F(MorphBrowserTree, FailedLoadsStayOpenAndAMissingHookLoadsNothing)
{
    {
        SynthEditOverlay o(browserDeps());
        auto& br = o.morphBrowser;
        br.setSize(260, 120);
        open(o);
        loadAnswer = "cannot open morph bank";
        doubleClickRow(br, rowOf(br, "x"));
        EXPECT_TRUE(br.isVisible());
        EXPECT_EQ(br.errorText, "cannot open morph bank");
        auto rec = test::record(br);
        const auto* t = rec.findText("cannotopenmorphbank");
        ASSERT_NE(t, nullptr) << rec.dump();
        EXPECT_EQ(t->colour(), Theme::get().colour(warn));
        EXPECT_EQ(rec.textRuns().size(), 1u);  // the message replaces the list
        // Closing and reopening lists the folder again.
        o.selectButton.onClick();
        o.selectButton.onClick();
        EXPECT_TRUE(br.errorText.isEmpty());
        EXPECT_EQ(br.items.size(), 5u);
    }
    {
        const std::string before = remembered;
        SynthEditOverlay o(browserDeps(false));
        auto& br = o.morphBrowser;
        open(o);
        const std::string current = br.selectedPath;
        doubleClickRow(br, rowOf(br, "w"));
        EXPECT_TRUE(br.isVisible());  // nothing was loaded, so nothing closes
        EXPECT_TRUE(br.errorText.isEmpty());
        EXPECT_EQ(remembered, before);
        // The single click of the double-click selected the row; no load was claimed.
        EXPECT_EQ(br.selectedPath, b.getChildFile("w.morph").getFullPathName().toStdString());
        EXPECT_NE(br.selectedPath, current);
    }
}

TEST_F(MorphBrowserTree, TheLandedLoaderRefusesBanksAndTheLaneKeepsItsState)
{
    auto owned = std::make_unique<reverb::ReverbSlots>();
    reverb::ReverbSlots& slots = *owned;
    slots.lanes[1].morphBankPath = "/earlier/Kit.morph";
    auto d = browserDeps();
    d.selectMorphFile = [&slots](int lane, const std::string& path) { return reverb::loadMorphBank(slots, lane, path); };
    SynthEditOverlay o(d);
    auto& br = o.morphBrowser;
    br.setSize(260, 120);
    open(o);
    doubleClickRow(br, rowOf(br, "x"));  // an empty file
    EXPECT_TRUE(br.isVisible());
    EXPECT_TRUE(br.errorText.startsWith("not a morph bank")) << br.errorText;
    // A file with the container signature: the build says plainly that it cannot load it.
    const juce::File signed_ = a.getChildFile("signed.morph");
    test::writeFile(signed_.getFullPathName().toStdString(), std::string(reverb::kBlobSignature, 8) + "MRPH");
    o.selectButton.onClick();
    o.selectButton.onClick();
    doubleClickRow(br, rowOf(br, "signed"));
    EXPECT_TRUE(br.isVisible());
    EXPECT_TRUE(br.errorText.contains("not supported in this build")) << br.errorText;
    EXPECT_EQ(slots.lanes[1].morphBank, nullptr);
    EXPECT_EQ(slots.lanes[1].morphBankPath, "/earlier/Kit.morph");
    auto rec = test::record(br);
    const auto runs = rec.textRuns();
    ASSERT_FALSE(runs.empty());
    for (const auto* op : runs)
        EXPECT_EQ(op->colour(), Theme::get().colour(warn));
}

TEST_F(MorphBrowserTree, MissingRootsAndRememberedFolders)
{
    // Neither root: the not-found text names the real expected path.
    auto d = browserDeps();
    d.appMorphFolder = [this] { return a.getChildFile("gone"); };
    d.libraryMorphFolder = [this] { return a.getChildFile("x.morph"); };  // a file
    {
        SynthEditOverlay o(d);
        open(o);
        EXPECT_EQ(o.morphBrowser.errorText,
                  juce::String::fromUTF8("Morph Files folder not found \xe2\x80\x94 expected at /opt/Kolvaren 6/Morph Files"));
        EXPECT_EQ(o.morphBrowser.errorText, morphFolderNotFoundText());
        EXPECT_TRUE(o.morphBrowser.items.empty());
    }
    // Only root b: it is the root.
    d.libraryMorphFolder = [this] { return b; };
    {
        SynthEditOverlay o(d);
        open(o);
        EXPECT_EQ(labelsOf(o.morphBrowser), juce::StringArray({"sub2/", "w"}));
    }
    // A remembered folder that still exists is the first one listed; a deleted one, or a
    // relative text, is ignored.
    remembered = a.getChildFile("sub1").getFullPathName().toStdString();
    {
        SynthEditOverlay o(browserDeps());
        open(o);
        EXPECT_EQ(labelsOf(o.morphBrowser), juce::StringArray({"..", "deep"}));
        // The folder deleted while the browser lives: the next opening falls back to the root.
        ASSERT_TRUE(a.getChildFile("sub1").deleteRecursively());
        o.selectButton.onClick();
        o.selectButton.onClick();
        EXPECT_EQ(o.morphBrowser.currentFolder, a.getFullPathName());
    }
    for (const std::string& text : {remembered, std::string("Morph Files"), std::string()}) {
        remembered = text;
        SynthEditOverlay o(browserDeps());
        open(o);
        EXPECT_EQ(labelsOf(o.morphBrowser), juce::StringArray({"sub2/", ".hidden", "x", "w"})) << text;
    }
    // No owner: no roots.
    SynthEditOverlay::MorphBrowser lonely;
    lonely.rescan();
    EXPECT_EQ(lonely.errorText, morphFolderNotFoundText());
    lonely.mouseDoubleClick(mouseAt(lonely, {5, 5}, {}, 2));
    EXPECT_EQ(SynthEditOverlay::MorphBrowser::rootFolders(nullptr), std::make_pair(juce::String(), juce::String()));
    EXPECT_FALSE(SynthEditOverlay::MorphBrowser::isRootFolder("", "", ""));
    EXPECT_TRUE(SynthEditOverlay::MorphBrowser::isRootFolder("/x", "", "/x"));
    EXPECT_FALSE(SynthEditOverlay::MorphBrowser::isRootFolder("/X", "/x", ""));
}

TEST_F(MorphBrowserTree, TheRememberedFolderIsTheAppWideSettingUiMorphPath)
{
    const juce::String config = juce::SystemStats::getEnvironmentVariable("XDG_CONFIG_HOME", "");
    ASSERT_TRUE(config.isNotEmpty());
    ASSERT_TRUE(settings::settingsFile().isAChildOf(juce::File(config)));
    auto file = settings::openSettings();
    auto d = browserDeps();
    fillMorphFolderHooks(d, file.get());
    d.appMorphFolder = [this] { return a; };
    d.libraryMorphFolder = [this] { return b; };
    {
        SynthEditOverlay o(d);
        open(o);
        doubleClickRow(o.morphBrowser, 0);  // into sub1
    }
    EXPECT_EQ(settings::openSettings()->getValue("ui.morph.path"), a.getChildFile("sub1").getFullPathName());
    EXPECT_EQ(d.rememberedMorphFolder(), a.getChildFile("sub1").getFullPathName().toStdString());
    // The next overlay starts there.
    SynthEditOverlay again(d);
    open(again);
    EXPECT_EQ(labelsOf(again.morphBrowser), juce::StringArray({"..", "deep"}));
    // Without a settings set nothing is remembered; the default roots are the Linux ones.
    SynthEditDeps bare;
    fillMorphFolderHooks(bare, nullptr);
    EXPECT_FALSE(bare.rememberMorphFolder);
    EXPECT_EQ(bare.libraryMorphFolder().getFullPathName(), "/opt/Kolvaren 6/Zem Files/Morph Files");
    const juce::File installed = bare.appMorphFolder();
    EXPECT_TRUE(installed == juce::File() || installed.isDirectory());
    // Without the installed folder, "Media/Morph Files" is found upward from the working folder.
    if (!juce::File("/opt/Kolvaren 6/Morph Files").isDirectory() && installed == juce::File()) {
        const juce::File work(juce::String(test::makeTempDir("work")));
        const juce::File media = work.getChildFile("Media").getChildFile("Morph Files");
        ASSERT_TRUE(media.createDirectory());
        const juce::File inner = work.getChildFile("a").getChildFile("b");
        ASSERT_TRUE(inner.createDirectory());
        const juce::File before = juce::File::getCurrentWorkingDirectory();
        ASSERT_TRUE(inner.setAsCurrentWorkingDirectory());
        const juce::File found = installedMorphFolder();
        before.setAsCurrentWorkingDirectory();
        EXPECT_EQ(found, media);
    }
}

TEST_F(MorphBrowserTree, OddFoldersListWithoutHarm)
{
    const juce::File odd = a.getChildFile("odd");
    // A symlink loop, a self-referring link, a 255-byte name and control characters.
    odd.createDirectory();
    ASSERT_EQ(::symlink(odd.getFullPathName().toRawUTF8(), odd.getChildFile("loop").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ(::symlink("self.morph", odd.getChildFile("self.morph").getFullPathName().toRawUTF8()), 0);
    const std::string longName = std::string(249, 'n') + ".morph";
    ASSERT_EQ(longName.size(), 255u);
    touch(odd.getChildFile(juce::String(longName)));
    touch(odd.getChildFile(juce::String::fromUTF8("bad\x01\x1b" "name.morph")));
    SynthEditOverlay o(browserDeps());
    o.setBounds(0, 0, 1480, 844);
    auto& br = o.morphBrowser;
    open(o);
    doubleClickRow(br, rowOf(br, "odd/"));
    ASSERT_GE(rowOf(br, "loop/"), 0) << labelsOf(br).joinIntoString(",");
    EXPECT_GE(rowOf(br, juce::String(std::string(249, 'n'))), 0);
    for (int i = 0; i < 5; ++i)
        doubleClickRow(br, rowOf(br, "loop/"));  // one level deeper each time
    EXPECT_TRUE(br.currentFolder.endsWith("loop/loop/loop/loop/loop"));
    EXPECT_GE(rowOf(br, "loop/"), 0);
    const auto rec = test::record(br);
    EXPECT_FALSE(rec.textRuns().empty());
    // Loading the looping link fails through the hook's text; nothing else happens.
    loadAnswer = "cannot open morph bank";
    const int self = rowOf(br, "self");
    if (self >= 0) {
        doubleClickRow(br, self);
        EXPECT_TRUE(br.isVisible());
    }
}

TEST_F(MorphBrowserTree, TwentyThousandBanksPaintOnlyTheVisibleRows)
{
    const juce::File many = b.getChildFile("many");
    many.createDirectory();
    for (int i = 0; i < 20000; ++i)
        touch(many.getChildFile("bank" + juce::String(i).paddedLeft('0', 5) + ".morph"));
    remembered = many.getFullPathName().toStdString();
    SynthEditOverlay o(browserDeps());
    auto& br = o.morphBrowser;
    br.setSize(260, 200);
    open(o);
    ASSERT_EQ(br.items.size(), 20001u);
    EXPECT_EQ(br.items[1].label, "bank00000");
    EXPECT_EQ(br.items.back().label, "bank19999");
    juce::MouseWheelDetails wheel{};
    wheel.deltaY = -100000.0f;
    br.mouseWheelMove(mouseAt(br, {10, 10}), wheel);
    EXPECT_FLOAT_EQ(br.scrollY, 20.0f * 20001 + 8.0f - 200.0f);
    const auto rec = test::record(br);
    EXPECT_LE(rec.textRuns().size(), 12u);
    EXPECT_NE(rec.findText("bank19999"), nullptr);
    EXPECT_EQ(br.rowAt(190.0f), 20000);  // the last row, 8 px above the bottom edge
    EXPECT_EQ(br.rowAt(199.0f), -1);
}

TEST_F(MorphBrowserTree, AnUnreadableFolderListsNothingButItsParent)
{
    KV6_SKIP_IF_ROOT();
    const juce::File locked = a.getChildFile("locked");
    touch(locked.getChildFile("secret.morph"));
    ASSERT_EQ(::chmod(locked.getFullPathName().toRawUTF8(), 0), 0);
    SynthEditOverlay o(browserDeps());
    auto& br = o.morphBrowser;
    open(o);
    doubleClickRow(br, rowOf(br, "locked/"));
    EXPECT_EQ(labelsOf(br), juce::StringArray(".."));
    EXPECT_TRUE(br.errorText.isEmpty());
    doubleClickRow(br, 0);
    EXPECT_GE(rowOf(br, "locked/"), 0);
    ::chmod(locked.getFullPathName().toRawUTF8(), 0755);
}

}  // namespace
}  // namespace kv6::ui::synthed
