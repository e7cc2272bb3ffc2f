// The MORPH card's file browser and the morph folders it lists by default.
#include "audio/ir/ReverbState.h"
#include "ui/synthed/SynthEditOverlay.h"
#include "ui/widgets/Fonts.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::synthed {

namespace {

class ListAccessibility : public juce::AccessibilityHandler {
public:
    explicit ListAccessibility(juce::Component& c) : juce::AccessibilityHandler(c, juce::AccessibilityRole::list) {}
};

bool isFolderPath(const juce::String& path) { return path.isNotEmpty() && juce::File(path).isDirectory(); }

// Accepts only text starting at the root or the home folder, since JUCE's File expects an absolute
// path. rescan tests this before it builds a File from a stored setting.
bool isAbsoluteText(const juce::String& path) { return path.startsWithChar('/') || path.startsWithChar('~'); }

// At the root of the file system JUCE returns the same folder again; rescan relies on that to
// leave out the \"..\" row.
juce::String parentOf(const juce::String& folder)
{
    return juce::File(folder).getParentDirectory().getFullPathName();
}

}  // namespace

juce::String morphFolderNotFoundText()
{
    return juce::String::fromUTF8("Morph Files folder not found \xe2\x80\x94 expected at ") + kMorphInstallRoot +
           "/Morph Files";
}

// Tries the install location first, then searches from the executable's path and last from the
// working directory. Returns an empty File when all three fail, which rootFolders turns into \"no
// such root\".
juce::File installedMorphFolder()
{
    const juce::File installed(juce::String(kMorphInstallRoot) + "/Morph Files");
    if (installed.isDirectory())
        return installed;
    const auto exe = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName().toStdString();
    std::string found = reverb::findMediaFolder(exe, "Morph Files");
    if (found.empty())
        found = reverb::findMediaFolder(juce::File::getCurrentWorkingDirectory().getFullPathName().toStdString(), "Morph Files");
    return found.empty() ? juce::File() : juce::File(juce::String::fromUTF8(found.c_str()));
}

// Only builds the path; whether the folder exists is checked by rootFolders each time it is used.
juce::File libraryMorphFolderPath() { return juce::File(juce::String(kMorphInstallRoot) + "/Zem Files/Morph Files"); }

// With null settings only the two folder hooks are set and the remember hooks stay as they were,
// so the browser tests each hook before calling it. The lambdas keep the raw settings pointer, so
// settings must outlive deps.
void fillMorphFolderHooks(SynthEditDeps& deps, juce::PropertySet* settings)
{
    deps.appMorphFolder = [] { return installedMorphFolder(); };
    deps.libraryMorphFolder = [] { return libraryMorphFolderPath(); };
    if (settings == nullptr)
        return;
    deps.rememberedMorphFolder = [settings] { return settings->getValue("ui.morph.path").toStdString(); };
    deps.rememberMorphFolder = [settings](const std::string& folder) {
        settings->setValue("ui.morph.path", juce::String::fromUTF8(folder.c_str()));
        // Only a PropertiesFile has a file to write to; any other PropertySet keeps the folder in
        // memory.
        if (auto* file = dynamic_cast<juce::PropertiesFile*>(settings))
            file->saveIfNeeded();
    };
}

SynthEditOverlay::MorphBrowser::MorphBrowser()
{
    setName("Morph browser");
    setTitle("Morph file browser");
}

std::unique_ptr<juce::AccessibilityHandler> SynthEditOverlay::MorphBrowser::createAccessibilityHandler()
{
    return std::make_unique<ListAccessibility>(*this);
}

// Asks the hooks anew on each call, so a root that appears or vanishes while the program runs is
// noticed at the next scan. A root whose hook is unset or whose folder does not exist comes back
// as an empty string.
std::pair<juce::String, juce::String> SynthEditOverlay::MorphBrowser::rootFolders(const SynthEditOverlay* owner)
{
    juce::String a, b;
    if (owner != nullptr && owner->deps.appMorphFolder)
        a = owner->deps.appMorphFolder().getFullPathName();
    if (owner != nullptr && owner->deps.libraryMorphFolder)
        b = owner->deps.libraryMorphFolder().getFullPathName();
    return {isFolderPath(a) ? a : juce::String(), isFolderPath(b) ? b : juce::String()};
}

// The emptiness tests matter: without them an empty folder would equal a root that is missing.
bool SynthEditOverlay::MorphBrowser::isRootFolder(const juce::String& folder, const juce::String& a, const juce::String& b)
{
    return (a.isNotEmpty() && folder == a) || (b.isNotEmpty() && folder == b);
}

void SynthEditOverlay::MorphBrowser::rememberFolder(const SynthEditOverlay* owner, const juce::String& folder)
{
    if (owner != nullptr && owner->deps.rememberMorphFolder && isFolderPath(folder))
        owner->deps.rememberMorphFolder(folder.toStdString());
}

// Rebuilds the list from disk. The folder shown is the current one if it still exists, else the
// remembered one on a first scan, else the first available root. Order within the list is \"..\",
// subfolders, then files.
void SynthEditOverlay::MorphBrowser::rescan()
{
    items.clear();
    errorText.clear();
    scrollY = 0.0f;
    // A row number of the folder listed before would point at an unrelated entry.
    highlightRow = -1;
    const auto [a, b] = rootFolders(owner);
    if (a.isEmpty() && b.isEmpty()) {
        errorText = morphFolderNotFoundText();
        repaint();
        return;
    }
    const juce::String root = a.isNotEmpty() ? a : b;
    // The remembered folder counts only while no folder has been chosen; later it would override
    // the user's own navigation.
    if (currentFolder.isEmpty() && owner != nullptr && owner->deps.rememberedMorphFolder) {
        const juce::String remembered = juce::String::fromUTF8(owner->deps.rememberedMorphFolder().c_str());
        if (isAbsoluteText(remembered) && isFolderPath(remembered))
            currentFolder = remembered;
    }
    // Also catches a current folder that was deleted or renamed since the last scan.
    if (!isFolderPath(currentFolder))
        currentFolder = root;

    juce::StringArray folders;
    // At either root the contents of both are shown as one merged list with no \"..\" row, so the
    // user does not climb above them from there. A missing root is an empty string and is skipped
    // below.
    if (isRootFolder(currentFolder, a, b)) {
        folders.add(a);
        folders.add(b);
    } else {
        if (parentOf(currentFolder) != currentFolder)
            items.push_back({"..", {}, true, true});
        folders.add(currentFolder);
    }
    std::vector<juce::File> subfolders, files;
    for (const auto& folder : folders) {
        if (folder.isEmpty())
            continue;
        const juce::File dir(folder);
        for (const auto& f : dir.findChildFiles(juce::File::findDirectories, false, "*", juce::File::FollowSymlinks::no))
            subfolders.push_back(f);
        for (const auto& f : dir.findChildFiles(juce::File::findFiles, false, "*.morph", juce::File::FollowSymlinks::no))
            files.push_back(f);
    }
    // Compares full paths byte by byte, so order is case-sensitive (\"Z\" before \"a\") and, in
    // the merged list, depends on the root's path before the file's name.
    const auto byPath = [](const juce::File& x, const juce::File& y) {
        return x.getFullPathName().toStdString() < y.getFullPathName().toStdString();
    };
    std::sort(subfolders.begin(), subfolders.end(), byPath);
    std::sort(files.begin(), files.end(), byPath);
    items.reserve(items.size() + subfolders.size() + files.size());
    for (const auto& f : subfolders)
        items.push_back({f.getFileName() + "/", f.getFullPathName().toStdString(), true, false});
    for (const auto& f : files) {
        items.push_back({f.getFileNameWithoutExtension(), f.getFullPathName().toStdString(), false, false});
        // Finds the selected file again after the list changed. The row counts every entry before
        // it: with \"..\", three folders and a match on the second file, items holds 6 and the row
        // is 5.
        if (items.back().path == selectedPath)
            highlightRow = static_cast<int>(items.size()) - 1;
    }
    repaint();
}

// Inverts the layout of paint: 4 px of padding, then rows of 20 px, moved up by scrollY.
// Unscrolled, y = 50 gives 46 / 20 = 2.3, so row 2. The negated test also turns NaN into -1, and
// the range is checked before the cast to int.
int SynthEditOverlay::MorphBrowser::rowAt(float y) const
{
    const double row = std::floor((y - 4.0 + scrollY) / 20.0);
    if (!(row >= 0.0 && row < static_cast<double>(items.size())))
        return -1;
    return static_cast<int>(row);
}

// A single click only marks: a file becomes the selected path without being loaded, and a folder
// is highlighted while the earlier file selection stays.
void SynthEditOverlay::MorphBrowser::mouseDown(const juce::MouseEvent& e)
{
    const int row = rowAt(e.position.y);
    if (row < 0)
        return;
    highlightRow = row;
    if (!items[static_cast<std::size_t>(row)].isFolder)
        selectedPath = items[static_cast<std::size_t>(row)].path;
    repaint();
}

void SynthEditOverlay::MorphBrowser::mouseDoubleClick(const juce::MouseEvent& e)
{
    const int row = rowAt(e.position.y);
    if (row < 0 || owner == nullptr)
        return;
    // A copy, because rescan clears items, and the path is still needed after the load hook has
    // run.
    const Entry entry = items[static_cast<std::size_t>(row)];
    if (entry.isParent) {
        const auto [a, b] = rootFolders(owner);
        const juce::String root = a.isNotEmpty() ? a : b;
        const juce::String parent = parentOf(currentFolder);
        // If the parent is either root, go to the primary one. Both show the same merged list, so
        // one spelling is enough for what is displayed and remembered.
        currentFolder = isRootFolder(parent, a, b) ? root : parent;
        rememberFolder(owner, currentFolder);
        rescan();
        return;
    }
    if (entry.isFolder) {
        currentFolder = juce::String::fromUTF8(entry.path.c_str());
        rememberFolder(owner, currentFolder);
        rescan();
        return;
    }
    // Without a load hook nothing was loaded: the browser stays as it is.
    if (!owner->deps.selectMorphFile)
        return;
    // An empty message means success. Any other text takes the place of the list in paint and
    // stays until the next rescan clears it, with the browser left open.
    const std::string message = owner->deps.selectMorphFile(owner->lane, entry.path);
    if (!message.empty()) {
        errorText = juce::String::fromUTF8(message.c_str());
        repaint();
        owner->repaint();
        return;
    }
    selectedPath = entry.path;
    const juce::String path = juce::String::fromUTF8(entry.path.c_str());
    if (isAbsoluteText(path))
        rememberFolder(owner, parentOf(path));
    setVisible(false);
    owner->cards[7]->repaint();
    owner->repaint();
}

void SynthEditOverlay::MorphBrowser::mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    // Content height is 20 px per row plus 4 px above and below: 30 rows in a 200 px box give 608
    // - 200 = 408. A list shorter than the box gives 0 and cannot scroll.
    const float limit = std::max(0.0f, 20.0f * static_cast<float>(items.size()) + 8.0f - static_cast<float>(getHeight()));
    const float next = scrollY - 48.0f * wheel.deltaY;
    // A wheel delta that is not finite leaves the offset where it was, but still clamps it in case
    // the list or box has changed size.
    scrollY = std::isfinite(next) ? std::clamp(next, 0.0f, limit) : std::clamp(scrollY, 0.0f, limit);
    repaint();
}

void SynthEditOverlay::MorphBrowser::paint(juce::Graphics& g)
{
    auto& theme = Theme::get();
    const int W = getWidth(), H = getHeight();
    widgets::paintRoundedBox(g, popup, border, getLocalBounds().toFloat(),
                             std::min(H / 2.0f, static_cast<float>(theme.radiusControl)));
    if (errorText.isNotEmpty()) {
        g.setFont(widgets::makeFont({14.0f, 400, 0.0f}));
        g.setColour(theme.colour(warn));
        g.drawFittedText(errorText, {8, 6, std::max(W - 16, 0), std::max(H - 12, 0)}, juce::Justification::topLeft, 3, 0.0f);
        return;
    }
    g.setFont(widgets::makeFont({15.0f, 400, 0.0f}));
    const float r = std::min(10.0f, static_cast<float>(theme.radiusControl));
    // Only the rows that meet the box: the first one is found by arithmetic.
    const int first = std::max(0, static_cast<int>(std::floor((scrollY - 24.0f) / 20.0f)));
    for (int j = first; j < static_cast<int>(items.size()); ++j) {
        const float t = 4.0f + 20.0f * static_cast<float>(j) - scrollY;
        if (t > static_cast<float>(H))
            break;
        if (t + 20.0f < 0.0f)
            continue;
        const Entry& entry = items[static_cast<std::size_t>(j)];
        int ink = textBright;
        if (j == highlightRow) {
            widgets::paintRoundedBox(g, bgRaised, border, {4.0f, t + 1.0f, static_cast<float>(std::max(W - 8, 0)), 18.0f}, r);
            ink = accent;
        }
        // Comes after the highlight on purpose: a highlighted folder gets the raised box but keeps
        // its muted ink, so accent ink marks files only.
        if (entry.isFolder)
            ink = textMuted;
        g.setColour(theme.colour(ink));
        g.drawText(entry.label, juce::Rectangle<float>(12.0f, t, static_cast<float>(std::max(W - 24, 0)), 20.0f),
                   juce::Justification::centredLeft, true);
    }
}

}  // namespace kv6::ui::synthed
