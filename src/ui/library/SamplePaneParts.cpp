#include "ui/library/SamplePaneParts.h"

namespace kv6::ui::library {

SamplePaneParts::SamplePaneParts(edit::SamplePane& pane)
    : rankedList(*pane.matchModel), matchMap(*pane.matchModel), browseMap(*pane.browseModel),
      favourites(makeFavoritesButton())
{
    favourites->isGlyph = true;
    favourites->iconKind = 4;  // the heart
    favourites->cornerStyle = 1;
    // A browse dot shows its file in the browser; it loads nothing.
    browseMap.loadsOnClick = false;
    rankedList.paged = true;
    rankedList.flat = true;
    rankedList.topPad = 0;
    rankedList.dragOut.startDrag = [this](const logic::ZemDrag& drag, juce::Component* source) {
        if (rankedList.onDragEntry && source != nullptr)
            rankedList.onDragEntry(drag, *source);
    };
    rankedList.onUserChange = [this] {
        if (rankedList.onChanged)
            rankedList.onChanged();
    };
    // A lasso on the match map narrows the list (and the map) to its dots; an empty one,
    // or the list's close glyph, shows every row again. The selected row stays selected
    // where it is still listed.
    const auto narrow = [this, model = pane.matchModel.get()](std::vector<std::string> paths) {
        const int sel = model->selectedRow;
        const std::string selected =
            sel >= 0 && sel < static_cast<int>(model->rows.size()) ? model->rows[static_cast<std::size_t>(sel)].path : std::string();
        model->lassoPaths = std::move(paths);
        rankedList.lassoCount = static_cast<int>(model->lassoPaths.size());
        model->refresh(false);
        for (std::size_t i = 0; i < model->rows.size(); ++i)
            if (!selected.empty() && model->rows[i].path == selected)
                model->selectedRow = static_cast<int>(i);
        rankedList.syncFromModel();
        matchMap.repaint();
    };
    matchMap.onLassoChanged = [narrow](const std::vector<std::string>& paths) { narrow(paths); };
    rankedList.onLassoCleared = [this, narrow] {
        matchMap.lassoPaths.clear();
        narrow({});
    };
    browseSearch.setPlaceholder("Search this folder");
    fileBrowser.compact = true;
    fileBrowser.bare = true;
    fileBrowser.listTopInset = 0;
    // The sample pane hears of files through its own browser hooks: a click or an arrow
    // step previews, Return loads into the lane.
    edit::SamplePane::BrowserView& hooks = fileBrowser;
    fileBrowser.onOpenFile = [&hooks](const juce::File& file, logic::ListPreviewGesture gesture) {
        if (gesture == logic::ListPreviewGesture::Enter) {
            if (hooks.onFileOpened)
                hooks.onFileOpened(file);
        } else if (hooks.onPreview) {
            hooks.onPreview(file, static_cast<int>(gesture));
        }
    };
    fileBrowser.onPreview = [&hooks](const juce::File& file) {
        if (hooks.onPreview)
            hooks.onPreview(file, static_cast<int>(logic::ListPreviewGesture::Click));
    };
    fileBrowser.dragOut.startDrag = [&hooks](const logic::ZemDrag& drag, juce::Component* source) {
        if (hooks.onDragEntry && source != nullptr)
            hooks.onDragEntry(drag, *source);
    };
}

SamplePaneParts::~SamplePaneParts() = default;

edit::SamplePane::Library SamplePaneParts::parts()
{
    edit::SamplePane::Library l;
    l.rankedList = &rankedList;
    l.matchMap = &matchMap;
    l.browseMap = &browseMap;
    l.searchBox = &browseSearch;
    l.fileBrowser = &fileBrowser;
    l.favourites = favourites.get();
    l.autoPreview = &autoPreview;
    l.heatmap = &heatmap;
    return l;
}

}  // namespace kv6::ui::library
