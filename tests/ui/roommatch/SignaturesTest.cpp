/*
 * Builds group keys by hand and checks the signatures read from them, each a word list with the
 * number of counter values behind it. The last test passes such signatures to the coverage check,
 * whose two arguments are not interchangeable.
 */
#include "ui/roommatch/Signatures.h"

#include <gtest/gtest.h>

namespace rm = kv6::ui::zemedit::logic::roommatch;
using W = rm::Words;

namespace {
// Puts \x1D before every field and once after the last, so {"kick"} becomes 0, \x1D, kick, \x1D.
std::string signatureKey(std::initializer_list<std::string> fields)
{
    std::string k = "0";
    for (const auto& f : fields) {
        k.push_back('\x1D');
        k += f;
    }
    k.push_back('\x1D');
    return k;
}
}  // namespace

TEST(RoomMatchGroupSignatures, WordsOfAKey)
{
    EXPECT_EQ(rm::groupSignatures(signatureKey({"kick"}), {1, 2, 3}), (std::vector<rm::GroupSignature>{{W{"kick"}, 3}}));
    EXPECT_EQ(rm::groupSignatures("", {1, 2}), (std::vector<rm::GroupSignature>{{W{}, 2}}));
    EXPECT_EQ(rm::groupSignatures("nofields", {1}), (std::vector<rm::GroupSignature>{{W{}, 1}}));
    // The numbers and the bare separators leave no word, a leading \x1F or # is dropped, and kick
    // comes out before snare although it was given last.
    EXPECT_EQ(rm::groupSignatures(signatureKey({"12", "\x1E\x1F", "#12", "\x1F" "snare", "#kick"}), {1}),
              (std::vector<rm::GroupSignature>{{W{"kick", "snare"}, 1}}));
    EXPECT_EQ(rm::groupSignatures(signatureKey({"snare", "top#x"}), {1}), (std::vector<rm::GroupSignature>{{W{"snare", "top", "x"}, 1}}));
}

TEST(RoomMatchGroupSignatures, CounterWordSplitsByFirstDigit)
{
    // The # takes the first digit of each counter: 12 and 15 both give rr1 with count 2, 27 gives
    // rr2 with count 1.
    EXPECT_EQ(rm::groupSignatures(signatureKey({"snare", "rr#"}), {12, 15, 27}),
              (std::vector<rm::GroupSignature>{{W{"rr1", "snare"}, 2}, {W{"rr2", "snare"}, 1}}));
    EXPECT_EQ(rm::groupSignatures(signatureKey({"vel#12"}), {3}), (std::vector<rm::GroupSignature>{{W{"12", "vel3"}, 1}}));
    // Without counter values a # word yields no signature at all.
    EXPECT_TRUE(rm::groupSignatures(signatureKey({"vel#"}), {}).empty());
}

TEST(RoomMatchGroupSignatures, Coverage)
{
    const std::vector<rm::GroupSignature> snare{{W{"snare"}, 3}};
    const std::vector<rm::GroupSignature> snr{{W{"snr"}, 3}};
    const std::vector<rm::GroupSignature> kick{{W{"kick"}, 3}};
    const std::vector<rm::GroupSignature> ksk{{W{"ksk"}, 3}};
    const std::vector<rm::GroupSignature> sn1{{W{"sn1"}, 3}};
    // snr and snare cover each other, but ksk has an s that kick lacks and sn1 a digit that snare
    // lacks.
    EXPECT_FALSE(rm::hasUncoveredSignature(snr, snare));
    EXPECT_FALSE(rm::hasUncoveredSignature(snare, snr));
    EXPECT_TRUE(rm::hasUncoveredSignature(ksk, kick));
    EXPECT_TRUE(rm::hasUncoveredSignature(sn1, snare));
    EXPECT_FALSE(rm::hasUncoveredSignature({}, snare));
    EXPECT_TRUE(rm::hasUncoveredSignature(snare, {}));
    const std::vector<rm::GroupSignature> five{{W{"snare"}, 5}};
    const std::vector<rm::GroupSignature> two{{W{"snare"}, 2}};
    const std::vector<rm::GroupSignature> one{{W{"snare"}, 1}};
    // Equal words are not enough: 5 against 2 is uncovered, while 2 against 5 is covered.
    EXPECT_TRUE(rm::hasUncoveredSignature(five, two));
    EXPECT_TRUE(rm::hasUncoveredSignature(five, one));
    EXPECT_FALSE(rm::hasUncoveredSignature(two, five));
}
