/*
 * Builds the pane's children and swaps the content for the banner while the edit lock is set.
 */
#include "ui/edit/SamplePane.h"

namespace kv6::ui::edit {

SamplePane::SamplePane()
{
    setName("Sample pane");
    content.setName("Sample pane content");
    banner.setName("Included library banner");
    addAndMakeVisible(content);
    addAndMakeVisible(tabs);
    addChildComponent(banner);
}

SamplePane::~SamplePane() = default;

void SamplePane::setEditLock(bool locked)
{
    if (locked == editLock)
        return;
    editLock = locked;
    content.setVisible(!locked);
    tabsEnabled = !locked;
    tabs.setEnabled(!locked);
    tabs.repaint();
    mapEnabled = browseEnabled = !locked;
    // The banner shows when the lock and its own flag are both set. Visibility must change before
    // resized(), which reserves the 60 px strip just for a visible banner.
    banner.setVisible(locked && bannerWanted);
    resized();
    repaint();
}

void SamplePane::resized()
{
    auto area = getLocalBounds().reduced(10, 6);
    tabs.setBounds(area.removeFromTop(28));
    area.removeFromTop(6);
    if (banner.isVisible())
        banner.setBounds(area.removeFromTop(60));
    content.setBounds(area);
}

}  // namespace kv6::ui::edit
