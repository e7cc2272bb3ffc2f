// Display labels of library folders: the last segment, the parent's name when two
// share it, the whole path when that is not enough.
#include "ui/library/FolderLabels.h"

#include <gtest/gtest.h>

namespace kv6::ui::library {
namespace {

TEST(FolderLabels, SharedNamesTakeTheirParentThenTheirPath)
{
    struct Case {
        std::vector<std::string> paths;
        std::vector<const char*> labels;
    };
    const Case cases[] = {
        {{}, {}},
        {{"/A/Kicks"}, {"Kicks"}},
        {{"/A/Kicks/", "/B/Kicks//"}, {"Kicks (A)", "Kicks (B)"}},
        {{"/A/Kicks", "/B/Snares"}, {"Kicks", "Snares"}},
        // Same parent name too: the whole paths.
        {{"/x/A/Kicks", "/y/A/Kicks", "/z/Hats"}, {"/x/A/Kicks", "/y/A/Kicks", "Hats"}},
        // The root alone, a bare name, Windows separators.
        {{"/"}, {"/"}},
        {{"Kicks"}, {"Kicks"}},
        {{"C:\\Libs\\Kicks"}, {"Kicks"}},
        // A shared name without a parent keeps its path.
        {{"Kicks", "/A/Kicks"}, {"Kicks", "Kicks (A)"}},
    };
    for (const Case& c : cases) {
        const auto labels = folderLabels(c.paths);
        ASSERT_EQ(labels.size(), c.labels.size());
        for (std::size_t i = 0; i < labels.size(); ++i)
            EXPECT_EQ(labels[i], juce::String(c.labels[i])) << c.paths[i];
    }
}

}  // namespace
}  // namespace kv6::ui::library
