// Saving the working kit: the session key; a save whose temporary file cannot be made
// says why and leaves the kit's bytes alone; a save under a new name the reader opens;
// a folder as destination, the root folder and a kit without samples are refused.
#include "../OverlayFixture.h"
#include "format/Reader.h"
#include "ui/zemedit/model/ZemEditSave.h"

#include <gtest/gtest.h>

namespace kv6::test::zem {
namespace {

namespace logic = ui::zemedit::logic;

TEST(SaveSessionKey, FnvOfTheSourcePathOrTheNewKitsName)
{
    EXPECT_EQ(logic::makeHexId("", ""), "584b7314bcc13f2b");
    EXPECT_EQ(logic::makeHexId("", "Snare A"), "e495a753a1420e9f");
    EXPECT_EQ(logic::makeHexId("/tmp/a.zem", "Snare A"), "b72e055abe707fff");
}

TEST(SaveKit, RefusalsSayWhyAndLeaveTheKitAsItWas)
{
    const std::string kit = writeZemKit(spreadKit(4));
    ASSERT_FALSE(kit.empty());
    const juce::File kitFile(kit);
    juce::MemoryBlock original;
    ASSERT_TRUE(kitFile.loadFileAsData(original));
    logic::ZemEditViewModel vm;
    vm.openKit(kit, nullptr);
    ASSERT_TRUE(vm.isLoaded());
    const juce::File folder = kitFile.getParentDirectory();

    // The temporary's name is taken by a folder: the write fails before the kit is touched.
    ASSERT_TRUE(juce::File(kit + ".kv6tmp").getChildFile("held").create().wasOk());
    auto failed = ui::zemedit::buildSaveModel(vm, folder, "kit.zem");
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.errorCode, 455);
    EXPECT_FALSE(failed.message.empty());
    juce::File(kit + ".kv6tmp").deleteRecursively();
    juce::MemoryBlock after;
    ASSERT_TRUE(kitFile.loadFileAsData(after));
    EXPECT_TRUE(after == original);

    // Under a new name, ".zem" added, a file the reader opens with every sample.
    const auto copy = ui::zemedit::buildSaveModel(vm, folder, "Copy");
    ASSERT_TRUE(copy.ok) << copy.message;
    EXPECT_EQ(copy.savedPath, folder.getChildFile("Copy.zem").getFullPathName().toStdString());
    auto reread = fmt::Zem6File::open(copy.savedPath);
    ASSERT_TRUE(reread.ok()) << reread.message();
    EXPECT_EQ(reread->model.samples.size(), 4u);

    // A destination that is a folder, the root folder, and a kit left without samples.
    ASSERT_TRUE(folder.getChildFile("Taken.zem").createDirectory().wasOk());
    EXPECT_FALSE(ui::zemedit::buildSaveModel(vm, folder, "Taken").ok);
    EXPECT_FALSE(ui::zemedit::buildSaveModel(vm, juce::File("/"), "Kit").ok);
    std::vector<std::uint64_t> all;
    for (const auto& s : vm.model.samples)
        all.push_back(s.uid);
    ASSERT_TRUE(vm.removeSamples(all));
    const auto none = ui::zemedit::buildSaveModel(vm, folder, "Empty");
    EXPECT_EQ(none.message, "no samples to save");
    EXPECT_EQ(ui::zemedit::saveFailureNotice(none, true).text, "This zem has no samples to save.");
    EXPECT_FALSE(folder.getChildFile("Empty.zem").exists());
}

}  // namespace
}  // namespace kv6::test::zem
