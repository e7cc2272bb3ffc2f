#pragma once
// One shared kit's page in the Community pane: what the community knows of the kit, its
// previews at a chosen velocity, its articulations, and a side column with get and load,
// ratings, format facts, terms, tags, the creator's words and the report link. It keeps
// nothing of the kit: every paint reads the pane's browse model. Likes, ratings and
// reports go through the hooks record, everything else through the owner's callbacks.
// Message thread only.
#include "ui/community/CommunityHooks.h"
#include "ui/community/detail/ReportDialog.h"
#include "ui/community/logic/CommunityModel.h"
#include "ui/widgets/K6Pills.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <string>

namespace kv6::ui::community {

// What the owning pane does for the page; an empty one makes its use do nothing.
struct DetailCallbacks {
    // Back to the page the detail was opened from.
    std::function<void()> onBack;
    // The model changed: the owner issues the fetches it now wants and refreshes.
    std::function<void()> onChanged;
    // A kit id and the load flag: get it, or (true) get it and load it on the current lane.
    std::function<void(const std::string&, bool)> onGet;
    // Plays a preview address, or stops it when it is the one playing.
    std::function<void(const std::string&)> onAudition;
    // The address whose preview is playing; empty when none.
    std::function<std::string()> auditioningAddress;
    std::function<void(const std::string&)> onSearch;
};

// The six callbacks are the page's own members (onBack .. onSearch), set at construction
// or later by the owner.
class CommunityDetail : public juce::Component, public DetailCallbacks {
public:
    using Callbacks = DetailCallbacks;

    logic::CommunityModel& model;
    CommunityHooks& hooks;
    widgets::K6BackPill backPill{"Community", "Back to the Community"};
    ReportDialog reportDialog;
    bool reportOpen = false;
    // The thank-you line shown in place of the report link once a report was sent.
    juce::String reportNote;

    CommunityDetail(logic::CommunityModel& model, CommunityHooks& hooks, Callbacks callbacks = {});
    ~CommunityDetail() override;

    // Geometry of the latest layout; W and H are the page's size.
    juce::Rectangle<int> likeBounds() const;
    juce::Rectangle<int> moreFromBounds() const;
    juce::Rectangle<int> velocityStripBounds() const;
    int playPillWidth() const;
    std::string moreFromText() const;
    // The TRY AGAIN pill of the state message, honoured whether drawn or not.
    juce::Rectangle<int> retryBounds() const;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void mouseDown(const juce::MouseEvent& event) override;
    bool keyPressed(const juce::KeyPress& key) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    // The right-hand column; painted last whenever the model holds the kit's row.
    void paintSideColumn(juce::Graphics& g, const core::store::community::CatalogItem& row) const;

    // The report dialog's send: disables SEND REPORT and reports the open kit.
    void sendReport(const std::string& reasonCode, const std::string& note);
    // Plays the chosen preview, then tells the owner.
    void playChosen();
    // Shows the report dialog afresh: first reason, empty note and status, focused.
    void openReport();
    void closeReport();

private:
    void retry();
    void changed();
    void like(const std::string& id, bool on);
    void rate(const std::string& id, int stars);
    bool signedIn() const;
    bool canLoad(int kind) const;
    int sideX() const;
    int sideWidth() const;
    void paintMainCard(juce::Graphics& g, const core::store::community::CatalogItem& row);
    void paintArticulations(juce::Graphics& g, const logic::ZemDetailEntry& detail);
    void paintStateMessage(juce::Graphics& g, int top, int height);
};

}  // namespace kv6::ui::community
