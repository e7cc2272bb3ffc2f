// The editor's side of hosting: it owns a scan client that has read the scan cache once and
// started nothing, it is the host's processor editor while it lives, and it lets go of the
// host's window and callback when it goes.
#include "EditorFixture.h"

#include "hosting/KVPluginHost.h"
#include "hosting/PluginScanClient.h"
#include "ui/mix/PluginPickerModal.h"

#include <gtest/gtest.h>

namespace kv6::test {
namespace {

class EditorHosting : public EditorFixture {};

TEST_F(EditorHosting, OwnsAScanClientAndFollowsTheHost)
{
    KVPluginHost host;
    // What an earlier scan left: one instrument.
    {
        PluginScanClient probe;
        juce::KnownPluginList known;
        juce::PluginDescription d;
        d.name = "Left By A Scan";
        d.pluginFormatName = "VST3";
        d.fileOrIdentifier = "/vst3/Left.vst3";
        d.isInstrument = true;
        known.addType(d);
        probe.cacheFolder().createDirectory();
        ASSERT_TRUE(known.createXml()->writeTo(probe.cacheFolder().getChildFile("knownplugins.xml")));
    }
    addLinks = [&](EditorLinks& links) { links.pluginHost = &host; };
    make();

    PluginScanClient* client = editor->pluginScanClient();
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(client->instruments.size(), 1);
    EXPECT_EQ(client->instruments[0].name, "Left By A Scan");
    EXPECT_FALSE(client->scanRunning.load());  // only the picker or the user start a scan
    EXPECT_FALSE(client->isThreadRunning());
    EXPECT_EQ(host.hostComponent.getComponent(), editor.get());
    EXPECT_TRUE(static_cast<bool>(host.onChange));

    editor.reset();
    EXPECT_EQ(host.hostComponent.getComponent(), nullptr);
    EXPECT_FALSE(static_cast<bool>(host.onChange));
    EXPECT_EQ(host.reopenFor, nullptr);  // no window was open: nothing to bring back
}

// The editor's picker hook opens the picker over its shell with the scan client's
// instruments; a "NONE" answer still queued when the editor goes does nothing.
TEST_F(EditorHosting, ThePickerHookOpensOverTheShellAndOutlivesNothing)
{
    KVPluginHost host;
    host.requested.present = 1;
    host.requested.name = "Kept Synth";
    addLinks = [&](EditorLinks& links) { links.pluginHost = &host; };
    make();
    editor->pickHostedInstrument();
    auto& overlays = shell().overlayHost;
    auto* picker = dynamic_cast<ui::mix::PluginPickerModal*>(overlays.modal.get());
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(overlays.kind, 9);
    EXPECT_EQ(&picker->scanClient, editor->pluginScanClient());
    EXPECT_EQ(eventLines(0x0912).back(), "D 0x0912 0 1 | Kept Synth");
    picker->onChooseNone();
    editor.reset();
    pumpFor(50);
    EXPECT_EQ(host.requested.present, 1) << "the removal found the editor gone";
}

}  // namespace
}  // namespace kv6::test
