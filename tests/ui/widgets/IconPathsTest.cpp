// Icon paths: bounds and vertices from the formulas, stroke floors, winding, symmetry.
#include "WidgetTest.h"

#include "ui/widgets/IconPaths.h"

#include <cmath>

namespace kv6::test {
namespace {

using namespace ui::widgets;

// Collects the corner points of a path from its subpath starts and straight lines. Closing
// elements add no point, so a closed triangle yields three; curves are skipped, which makes this
// suitable for straight-edged icons.
std::vector<juce::Point<float>> vertices(const juce::Path& p)
{
    std::vector<juce::Point<float>> out;
    juce::Path::Iterator it(p);
    while (it.next())
        if (it.elementType == juce::Path::Iterator::startNewSubPath || it.elementType == juce::Path::Iterator::lineTo)
            out.emplace_back(it.x1, it.y1);
    return out;
}

// The box supplies only a centre and the size argument alone sets the scale. The third box is 20
// px wide, less than the size of 22, and must neither shrink nor clip the icon.
TEST(IconPaths, SameCentreSamePathWhateverTheBox)
{
    for (int kind = 0; kind <= 12; ++kind) {
        // Three boxes centred on (20, 20).
        const auto a = makeIconPath(kind, {0, 0, 40, 40}, 22);
        // The centre is -30 + 100 / 2 = 20 across and 40 / 2 = 20 down, the same as for the first
        // box.
        const auto b = makeIconPath(kind, {-30, 0, 100, 40}, 22);
        const auto c = makeIconPath(kind, {10, 10, 20, 20}, 22);
        EXPECT_TRUE(pathsMatch(a, b, 0.0f)) << kind;
        EXPECT_TRUE(pathsMatch(a, c, 0.0f)) << kind;
        EXPECT_FALSE(a.isEmpty()) << kind;
    }
}

TEST(IconPaths, BoundsFromTheFormulas)
{
    // At size 100 the formulas' fractions read directly as pixels: 0.52 s is 52.
    const float s = 100.0f;
    const juce::Rectangle<float> box(0, 0, 200, 100);  // centre (100, 50)
    struct Case {
        int kind;
        juce::Rectangle<float> bounds;
        float tolerance;
    };
    // Most of these shapes are centred on (100, 50). Play is not: its left edge is at 100 - 26.04
    // = 73.96 and its right at 135.96, which puts more of it to the right of the centre. The heart
    // has a wider tolerance because its outline is curved.
    const Case cases[] = {
        {2, {74, 24, 52, 52}, 1e-3f},                 // plus: 0.52 s bars
        {3, {74, 45, 52, 10}, 1e-3f},                 // minus: t = 10
        {4, {59, 13, 82, 74}, 0.5f},                  // heart: W 0.82 s, H 0.74 s
        {5, {100 - 0.42f * 62, 15, 62, 70}, 1e-3f},   // play
        {7, {83, 29, 34, 42}, 1e-3f},
        {8, {83, 29, 34, 42}, 1e-3f},
        {9, {82, 38, 36, 24}, 1e-3f},
    };
    for (const auto& c : cases) {
        const auto b = makeIconPath(c.kind, box, s).getBounds();
        EXPECT_NEAR(b.getX(), c.bounds.getX(), c.tolerance) << c.kind;
        EXPECT_NEAR(b.getY(), c.bounds.getY(), c.tolerance) << c.kind;
        EXPECT_NEAR(b.getWidth(), c.bounds.getWidth(), c.tolerance) << c.kind;
        EXPECT_NEAR(b.getHeight(), c.bounds.getHeight(), c.tolerance) << c.kind;
    }
    // Triangles are exactly their three points.
    EXPECT_EQ(vertices(makeIconPath(8, box, s)),
              (std::vector<juce::Point<float>>{{83, 29}, {117, 50}, {83, 71}}));
    // The points are 18 either side of x = 100 and 12 above and below y = 50. Their order is
    // checked too, since the vectors are compared element by element.
    EXPECT_EQ(vertices(makeIconPath(9, box, s)),
              (std::vector<juce::Point<float>>{{82, 38}, {118, 38}, {100, 62}}));
}

TEST(IconPaths, StrokeFloors)
{
    const juce::Rectangle<float> box(0, 0, 40, 40);
    // Builds the expected outline from a plain centre line, so width, joint and cap style must
    // match as well as position.
    auto expectStroke = [&](int kind, float s, const juce::Path& line, float width, juce::PathStrokeType::JointStyle joint,
                            juce::PathStrokeType::EndCapStyle cap) {
        EXPECT_TRUE(pathsMatch(makeIconPath(kind, box, s), strokedPath(line, juce::PathStrokeType(width, joint, cap))))
            << kind << " at " << s;
    };
    // At size 8 the minimum line widths apply, at 100 the proportional ones. At 100 the shapes are
    // larger than the 40 px box, which only gives the centre (20, 20).
    for (float s : {8.0f, 100.0f}) {
        const float d = 0.28f * s;
        juce::Path cross;
        cross.startNewSubPath(20 - d, 20 - d);
        cross.lineTo(20 + d, 20 + d);
        cross.startNewSubPath(20 + d, 20 - d);
        cross.lineTo(20 - d, 20 + d);
        // A tenth of the size would be 0.8 at size 8, so the floor of 1.2 applies; at 100 the
        // width is 10.
        expectStroke(1, s, cross, s == 8.0f ? 1.2f : 10.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded);

        juce::Path chevron;
        chevron.startNewSubPath(20 - 0.08f * s, 20 - 0.19f * s);
        chevron.lineTo(20 + 0.08f * s, 20);
        chevron.lineTo(20 - 0.08f * s, 20 + 0.19f * s);
        // 0.085 of 8 is 0.68 and is raised to 1; at 100 the width is 8.5.
        expectStroke(10, s, chevron, std::max(0.085f * s, 1.0f), juce::PathStrokeType::mitered,
                     juce::PathStrokeType::rounded);

        juce::Path squares;
        // Two overlapping squares, offset diagonally. Together they reach from -0.36 s to 0.36 s
        // on both axes, so the pair stays centred although neither square is.
        squares.addRectangle(20 - 0.10f * s, 20 - 0.36f * s, 0.46f * s, 0.46f * s);
        squares.addRectangle(20 - 0.36f * s, 20 - 0.10f * s, 0.46f * s, 0.46f * s);
        expectStroke(6, s, squares, std::max(0.075f * s, 1.0f), juce::PathStrokeType::mitered,
                     juce::PathStrokeType::butt);
    }
    // sliders at s = 8: bars of the floor thickness 1.0 (0.56 would be thinner).
    const auto sliders = makeIconPath(11, box, 8.0f).getBounds();
    EXPECT_NEAR(sliders.getWidth(), 0.72f * 8.0f, 1e-3f);
    // padlock at s = 8: body corner 0.8, bottom at cy + 0.38 s.
    const auto lock = makeIconPath(12, box, 8.0f);
    EXPECT_NEAR(lock.getBounds().getBottom(), 20 + 0.38f * 8, 1e-3f);
    // 0.3 s is 2.4, so this point at y = 22.4 lies just above the bottom edge at 23.04 and shows
    // that the body is filled.
    EXPECT_TRUE(lock.contains(20, 20 + 0.3f * 8));
    EXPECT_NEAR(lock.getBounds().getWidth(), 0.56f * 8, 1e-3f);
}

TEST(IconPaths, GearHoleToothAndWinding)
{
    const float s = 100.0f;
    const auto gear = makeIconPath(0, {0, 0, 100, 100}, s);
    // The hole relies on even-odd filling: a point in it is enclosed by two outlines and so counts
    // as outside, whichever way they run.
    EXPECT_FALSE(gear.isUsingNonZeroWinding());
    EXPECT_FALSE(gear.contains(50, 50));                   // the hole
    EXPECT_TRUE(gear.contains(50, 50 - 0.15f * s));        // the ring between hole and root
    // Pi / 8 is 22.5 degrees from straight up, about (59.2, 27.8). The same distance of 0.24 s
    // straight up would be inside tooth 0, so this shows that the teeth are separate.
    EXPECT_FALSE(gear.contains(50 + 0.24f * s * std::sin(juce::MathConstants<float>::pi / 8),
                               50 - 0.24f * s * std::cos(juce::MathConstants<float>::pi / 8)));  // a gap
    // Tooth 0 is straight up; its flat tip lies at 0.26 s cos 8.55 degrees above the centre
    // (rounded corners pull the ends of the tip in, not its middle).
    EXPECT_NEAR(gear.getBounds().getY(), 50 - 0.26f * s * std::cos(0.14922565f), 0.05f);
    // y = 25 is just below the tip at about 24.3, so the tooth is solid nearly to its end.
    EXPECT_TRUE(gear.contains(50, 50 - 0.25f * s));
    EXPECT_NEAR(gear.getBounds().getCentreX(), 50.0f, 1e-3f);
}

TEST(IconPaths, HeartIsMirrorSymmetric)
{
    const auto heart = makeIconPath(4, {0, 0, 100, 100}, 100.0f);
    juce::Path mirrored = heart;
    mirrored.applyTransform(juce::AffineTransform::scale(-1.0f, 1.0f, 50.0f, 50.0f));
    EXPECT_NEAR(mirrored.getBounds().getX(), heart.getBounds().getX(), 1e-3f);
    // Samples 10 rows with 8 distances each, comparing the point left of x = 50 with its partner
    // on the right. Equal bounds alone would miss a lopsided outline.
    for (float y = 15; y < 85; y += 7)
        for (float dx = 1; dx < 40; dx += 5)
            EXPECT_EQ(heart.contains(50 - dx, y), heart.contains(50 + dx, y)) << dx << "," << y;
    EXPECT_TRUE(heart.contains(50, 80));
    // The lobes rise to y = 13, so a point at y = 14 is below the top of the shape and yet outside
    // it, which proves the dip between them.
    EXPECT_FALSE(heart.contains(50, 14));  // above the notch
}

TEST(IconPaths, UnknownKindsAndOddSizes)
{
    // 13 is the first value after the last kind, 12. Unknown kinds give an empty path that still
    // has JUCE's default non-zero winding, unlike the gear.
    for (int kind : {13, -1, 1000}) {
        const auto p = makeIconPath(kind, {0, 0, 10, 10}, 10);
        EXPECT_TRUE(p.isEmpty()) << kind;
        EXPECT_TRUE(p.isUsingNonZeroWinding());
    }
    for (int kind = 0; kind <= 12; ++kind)
        for (float s : {0.0f, -5.0f}) {
            // Sizes of 0 and below must still give usable numbers, because a NaN in the bounds
            // would spread into any layout or drawing based on them.
            const auto b = makeIconPath(kind, {0, 0, 10, 10}, s).getBounds();
            EXPECT_FALSE(std::isnan(b.getX()) || std::isnan(b.getWidth())) << kind;
        }
    // Floors still apply at size 0: a small mark at the centre.
    EXPECT_NEAR(makeIconPath(1, {0, 0, 10, 10}, 0).getBounds().getCentreX(), 5.0f, 1e-3f);
}

}  // namespace
}  // namespace kv6::test
