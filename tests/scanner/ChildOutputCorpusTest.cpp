// The child's output protocol: an element that is not well-formed UTF-8 is a plug-in's
// garbage, and the fuzz corpus replayed (seeds and every input the fuzzer kept).
#include "fuzz/ChildOutputFuzzChecks.h"
#include "support/FuzzCorpus.h"

#include <gtest/gtest.h>

TEST(ChildOutputFuzzCorpus, OutputsKeepTheirProperties)
{
    kv6::test::expectCorporaKeepTheirProperties(KV6_SCANNER_CORPUS_DIR,
        {{"child_output", kv6::scan::fuzz::checkChildOutputInput}});
}

TEST(ChildOutput, AnElementWithCutOffUtf8IsNoDescription)
{
    const std::string good = "<PLUGIN name=\"Good\" format=\"VST3\" category=\"Instrument\" manufacturer=\"M\" "
                             "version=\"1\" file=\"/g.vst3\" uniqueId=\"1\" isInstrument=\"1\" fileTime=\"0\" "
                             "infoUpdateTime=\"0\" numInputs=\"0\" numOutputs=\"2\" isShell=\"0\" "
                             "hasARAExtension=\"0\" uid=\"1\"/>\n";
    std::string cut = good;
    cut.replace(cut.find("Good"), 4, "Go\xF1");
    juce::OwnedArray<juce::PluginDescription> found;
    bool endLine = false;
    kv6::scan::readChildOutput(cut + good + "KV6SCAN-END 2\n", found, endLine);
    EXPECT_TRUE(endLine);
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0]->name, "Good");
}
