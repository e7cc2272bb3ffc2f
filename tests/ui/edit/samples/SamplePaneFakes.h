/*
 * Records what a sample pane asks of its library, so that tests can read the calls back as
 * counters and argument lists. FakeLibrary owns one full set of models, views and switches, and
 * parts() gathers their addresses for the pane's attachLibrary. A test then fires the callbacks
 * the pane has bound to these parts and checks the counters. Because parts() passes plain
 * addresses, a FakeLibrary has to stay alive and in place for as long as it is attached.
 */
#pragma once
// Library panes and a counting list model for the sample pane's tests: each pane is a
// plain component that records what the pane asked of it.
#include "ui/edit/samples/SamplePane.h"
#include "ui/edit/samples/SamplePaneLists.h"

#include <string>
#include <utility>
#include <vector>

namespace kv6::test::samplepane {

namespace edit = ui::edit;

struct FakeMap : edit::SamplePane::MapView {
    juce::Component component;
    int communitySyncs = 0;
    juce::Component& view() override { return component; }
    void syncCommunityControls() override { ++communitySyncs; }
};

struct FakeRanked : edit::SamplePane::RankedView {
    juce::Component component;
    int refreshes = 0, clamps = 0;
    std::vector<std::pair<int, juce::Point<int>>> menus;
    juce::Component& view() override { return component; }
    void refreshRows() override { ++refreshes; }
    void clampScrollToSelection() override { ++clamps; }
    void showContextMenu(int index, juce::Point<int> at) override { menus.emplace_back(index, at); }
};

struct FakeBrowser : edit::SamplePane::BrowserView {
    juce::Component component;
    int walks = 0, lists = 0;
    std::vector<juce::String> revealed, folders;
    juce::Component& view() override { return component; }
    void startWalk() override { ++walks; }
    void refreshList() override { ++lists; }
    void setFolder(const juce::String& path) override
    {
        folders.push_back(path);
        // The call goes on to the base class once it is noted, so the view's own folder handling
        // still runs.
        BrowserView::setFolder(path);
    }
    void revealFile(const juce::String& path) override { revealed.push_back(path); }
};

struct FakeSearch : edit::SamplePane::SearchView {
    juce::Component component;
    juce::Component& view() override { return component; }
};

// The real index model, with each refresh and its re-rank flag recorded.
struct CountingModel : edit::IndexListModel {
    std::vector<bool> refreshes;
    void refresh(bool rerank) override
    {
        // Noted before the real refresh runs, so a callback fired from inside that refresh already
        // finds its flag in the list.
        refreshes.push_back(rerank);
        IndexListModel::refresh(rerank);
    }
};

struct FakeLibrary {
    CountingModel match, browse;
    FakeMap matchMap, browseMap;
    FakeRanked ranked;
    FakeBrowser browser;
    FakeSearch search;
    juce::ToggleButton favourites, autoPreview, heatmap;
    std::vector<juce::String> folders;

    edit::SamplePane::Library parts()
    {
        edit::SamplePane::Library l;
        l.matchModel = &match;
        l.browseModel = &browse;
        l.matchMap = &matchMap;
        l.browseMap = &browseMap;
        l.rankedList = &ranked;
        l.fileBrowser = &browser;
        l.searchBox = &search;
        l.favourites = &favourites;
        l.autoPreview = &autoPreview;
        l.heatmap = &heatmap;
        // Reads the member at the time of the call, so a test fills folders before it attaches the
        // parts.
        l.libraryFolders = [this] { return folders; };
        return l;
    }
};

}  // namespace kv6::test::samplepane
