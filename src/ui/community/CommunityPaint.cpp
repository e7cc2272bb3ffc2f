/*
 * Paints the shared pieces of the community pages and builds the texts beside them. Larger
 * painters are put together from smaller ones: a kit card draws wave art, a drum chip and an
 * audition button, while result blocks and tick boxes share one check mark. Colours and radii are
 * read from the theme during each call, so a changed palette shows at the next paint. Sizes are
 * clamped as space runs out, so a box that is too small loses its lower parts first. The text
 * functions turn a share model or upload figures into finished UTF-8 strings, where an empty
 * result means there is nothing to show.
 */
#include "ui/community/CommunityPaint.h"

#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>
#include <cwctype>

namespace kv6::ui::community {

namespace {

juce::Font paintFont(const widgets::FontSpec& spec) { return widgets::makeFont(spec); }

float communityPillRadius() { return static_cast<float>(Theme::get().radiusPill); }

// Round half away from zero, never below `least`.
std::uint64_t roundedMegabytes(std::uint64_t bytes, std::uint64_t least)
{
    // Megabytes are decimal: 1,499,999 bytes give 1 and 1,500,000 give 2. With `least` 1, 200,000
    // bytes give 1 instead of 0.
    return std::max<std::uint64_t>((bytes + 500'000) / 1'000'000, least);
}

// One code point from `text` at `i`; malformed, overlong or out-of-range forms read as U+FFFD.
char32_t nextCodePoint(std::string_view text, std::size_t& i)
{
    // Needs i < text.size(). At least this one byte is consumed on every path, so a loop over the
    // text comes to its end even on malformed input.
    const auto b = static_cast<unsigned char>(text[i++]);
    if (b < 0x80) return b;
    int more = 0;
    char32_t cp = 0, least = 0;
    // The lead byte tells how many continuation bytes follow, and `least` is the smallest value
    // that needs that length. For C3 A9, C3 leaves 3 with one byte to come, and (3 << 6) | 0x29 is
    // U+00E9.
    if ((b & 0xE0) == 0xC0) { more = 1; cp = b & 0x1F; least = 0x80; }
    else if ((b & 0xF0) == 0xE0) { more = 2; cp = b & 0x0F; least = 0x800; }
    else if ((b & 0xF8) == 0xF0) { more = 3; cp = b & 0x07; least = 0x10000; }
    else return 0xFFFD;
    for (int k = 0; k < more; ++k) {
        // A byte that doesn't continue the sequence is left unread, so the next call starts on it
        // and a cut-off character doesn't swallow the one after it.
        if (i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return 0xFFFD;
        cp = (cp << 6) | (static_cast<unsigned char>(text[i++]) & 0x3F);
    }
    // C0 80 decodes to 0, below the least 0x80 for two bytes, and is refused as overlong.
    // Surrogates are no characters of their own in UTF-8.
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
    return cp;
}

// The reverse of nextCodePoint, without its checks: the caller passes a valid code point. U+00E9
// is at least 0x80 and below 0x800, so it becomes C3 A9.
void appendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) out += static_cast<char>(cp);
    else if (cp < 0x800) { out += static_cast<char>(0xC0 | (cp >> 6)); out += static_cast<char>(0x80 | (cp & 0x3F)); }
    else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

juce::Colour communityColour(int role) { return Theme::get().colour(role); }

std::string upperAscii(std::string_view text)
{
    // Bytes of multi-byte UTF-8 characters lie outside a to z, so they pass through unharmed and
    // the length stays the same.
    std::string out(text);
    for (auto& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

int textWidthUp(const widgets::FontSpec& spec, const std::string& text)
{
    // Rounded up so that an integer box of this width isn't narrower than its text: 52.1 gives 53.
    return static_cast<int>(std::ceil(widgets::textWidth(widgets::makeFont(spec), text.c_str()).width));
}

juce::Colour drumColour(std::string_view drum)
{
    // The match is exact and case-sensitive, so "Kick" gets the neutral colour. A new drum word
    // needs an entry here and in drumChipCaption, or it falls back in both.
    if (drum == "kick") return communityColour(laneKick);
    if (drum == "snare") return communityColour(laneSnare);
    if (drum == "hh") return communityColour(laneHat);
    if (drum == "tom") return communityColour(laneToms);
    if (drum == "cymbal") return communityColour(laneRide);
    return communityColour(neutral);
}

const char* drumChipCaption(std::string_view drum) noexcept
{
    if (drum == "hh") return "HI-HAT";
    if (drum == "tom") return "TOMS";
    if (drum == "kick") return "KICK";
    if (drum == "snare") return "SNARE";
    if (drum == "cymbal") return "CYMBAL";
    return "PERC";
}

float drumChipWidth(std::string_view drum)
{
    // 30.25 is the 21.25 px that paintDrumChip leaves before the caption plus 9 px after it.
    // Change the two places together, or the caption is cut or sits off balance.
    return widgets::textWidth(paintFont(kFontCaption), drumChipCaption(drum)).width + 30.25f;
}

void paintPill(juce::Graphics& g, const juce::String& text, const widgets::FontSpec& spec, juce::Colour textColour,
               juce::Colour outline, std::optional<juce::Colour> fill, juce::Rectangle<float> box)
{
    // Capped at half the height, where the ends are full half circles: a 22 px box gets at most
    // 11.
    const float r = std::min(box.getHeight() * 0.5f, communityPillRadius());
    if (fill) {
        g.setColour(*fill);
        widgets::tight::fillRoundedRectangle(g, box, r);
    }
    // Without a fill the background shows through, and a fully transparent outline or an empty
    // text skips its step. paintDrumChip relies on the latter to get the bare shape.
    if (outline.getAlpha() != 0) {
        g.setColour(outline);
        // Moved in by half a pixel so that the 1 px line covers whole pixels and stays within the
        // box.
        widgets::tight::drawRoundedRectangle(g, {box.getX() + 0.5f, box.getY() + 0.5f, std::max(box.getWidth() - 1, 0.0f),
                                std::max(box.getHeight() - 1, 0.0f)},
                               r, 1.0f);
    }
    if (text.isNotEmpty()) {
        g.setColour(textColour);
        g.setFont(paintFont(spec));
        g.drawText(text, box, juce::Justification::centred, false);
    }
}

void paintDrumChip(juce::Graphics& g, std::string_view drum, juce::Colour fill, juce::Rectangle<float> box)
{
    // Drawn with no text because paintPill would centre it; the caption has to start after the
    // dot. The dot spans 8.25 to 15.25, and a 6 px gap leads to the caption at 21.25.
    paintPill(g, {}, kFontCaption, communityColour(text), communityColour(border), fill, box);
    g.setColour(drumColour(drum));
    widgets::tight::fillEllipse(g, box.getX() + 8.25f, box.getY() + box.getHeight() / 2 - 3.5f, 7.0f, 7.0f);
    g.setColour(communityColour(text));
    g.setFont(paintFont(kFontCaption));
    g.drawText(drumChipCaption(drum),
               juce::Rectangle<float>(box.getX() + 21.25f, box.getY(), std::max(box.getWidth() - 21.25f, 0.0f),
                                      box.getHeight()),
               juce::Justification::centredLeft, false);
}

void paintWaveArt(juce::Graphics& g, const std::vector<std::uint8_t>& levels, juce::Colour colour,
                  juce::Rectangle<float> box, float fillAlpha)
{
    const float x = box.getX(), y = box.getY(), w = box.getWidth(), h = box.getHeight();
    // The division by the level count below needs at least one level. Written as !(w > 0), the
    // test also turns away a NaN size.
    if (levels.empty() || !(w > 0) || !(h > 0)) return;
    // Leaves 3 px free above and below: a 40 px box gives an amplitude of 17, so level 255 reaches
    // 17 px and level 0 keeps the 0.6 px minimum. Very low boxes still get an amplitude of 1.
    const float mid = y + h / 2, amp = std::max(h / 2 - 3, 1.0f);
    const auto n = static_cast<float>(levels.size());
    juce::Path path;
    path.startNewSubPath(x, mid);
    // Each level sits in the middle of its own slot: four levels across 100 px land at 12.5, 37.5,
    // 62.5 and 87.5. The path starts and ends on the middle line at the box's edges.
    for (std::size_t i = 0; i < levels.size(); ++i)
        path.lineTo(x + (static_cast<float>(i) + 0.5f) * w / n, mid - std::max(levels[i] / 255.0f * amp, 0.6f));
    path.lineTo(x + w, mid);
    // Goes back from right to left, so that both halves form one closed outline to fill and
    // stroke. The index is unsigned, so it is tested before it is decremented and the loop ends
    // after 0.
    for (std::size_t i = levels.size(); i-- > 0;)
        path.lineTo(x + (static_cast<float>(i) + 0.5f) * w / n, mid + std::max(levels[i] / 255.0f * amp, 0.6f));
    path.closeSubPath();
    // Kept edge tables: a list repaints the same art in the same place many times.
    g.setColour(colour.withAlpha(fillAlpha));
    widgets::tight::fillPath(g, path);
    g.setColour(colour);
    widgets::tight::strokePath(g, path, juce::PathStrokeType(1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

void paintAuditionButton(juce::Graphics& g, bool playing, bool filled, juce::Rectangle<float> box)
{
    // The disc style changes its fill while playing; the inset style keeps its fill and icon
    // colour and changes only the ring.
    juce::Colour icon;
    if (filled) {
        g.setColour(communityColour(playing ? accent : curve));
        widgets::tight::fillEllipse(g, box);
        icon = communityColour(playing ? onAccent : bgDeep);
    } else {
        g.setColour(communityColour(bgInset));
        widgets::tight::fillEllipse(g, box);
        g.setColour(communityColour(playing ? accent : border));
        widgets::tight::drawEllipse(g, {box.getX() + 0.5f, box.getY() + 0.5f, std::max(box.getWidth() - 1, 0.0f),
                       std::max(box.getHeight() - 1, 0.0f)},
                      1.0f);
        icon = communityColour(text);
    }
    // The glyph is sized from the width alone and centred in the box: a 34 px button gets a glyph
    // of 11.56 px.
    const float e = 0.34f * box.getWidth();
    const float L = box.getCentreX() - e / 2, T = box.getCentreY() - e / 2;
    g.setColour(icon);
    if (playing) {
        // The bars cover 0.12 to 0.40 and 0.60 to 0.88 of the glyph square, so they lie evenly
        // about its centre.
        g.fillRect(L + 0.12f * e, T, 0.28f * e, e);
        g.fillRect(L + 0.6f * e, T, 0.28f * e, e);
    } else {
        juce::Path p;
        // Shifted to the right, past the square's edge, so that the triangle's centre of mass,
        // (0.23 + 0.23 + 1.08) / 3 or about 0.51, falls near the middle of the button.
        p.addTriangle(L + 0.23f * e, T, L + 0.23f * e, T + e, L + 1.08f * e, T + 0.5f * e);
        widgets::tight::fillPath(g, p);
    }
}

void paintKitCard(juce::Graphics& g, juce::Rectangle<int> box, int artHeight, const std::vector<std::uint8_t>& levels,
                  std::string_view drum, const juce::String& name, const juce::String& byline,
                  juce::Rectangle<int>* auditionBox, bool withAudition)
{
    const int x = box.getX(), y = box.getY(), w = box.getWidth(), h = box.getHeight(), c = artHeight;
    const float radius = static_cast<float>(Theme::get().radiusCard);
    widgets::paintRoundedBox(g, bgRaised, border, box.toFloat(), radius);
    // One pixel in on each side, so that the art doesn't cover the card's border.
    const juce::Rectangle<float> art(static_cast<float>(x + 1), static_cast<float>(y + 1),
                                     static_cast<float>(std::max(w - 2, 0)), static_cast<float>(std::max(c - 2, 0)));
    if (!art.isEmpty()) {
        // Restores the clip when the block ends; the chip, the button and the texts below are
        // drawn without it.
        juce::Graphics::ScopedSaveState keep(g);
        juce::Path clip;
        // Only the top corners are rounded, as the art's lower edge runs straight across the card.
        // The radius is one less than the card's because the art lies one pixel further in.
        clip.addRoundedRectangle(art.getX(), art.getY(), art.getWidth(), art.getHeight(), radius - 1, radius - 1,
                                 true, true, false, false);
        g.reduceClipRegion(clip);
        g.setColour(communityColour(plotBg));
        g.fillRect(art);
        paintWaveArt(g, levels, drumColour(drum), art, 0.3f);
    }
    // The cast picks JUCE's 8-bit withAlpha; a plain int would be ambiguous between that and the
    // float one. 0xB8 is 184 of 255, so about 72 % opaque and the art shows faintly through.
    paintDrumChip(g, drum, communityColour(plotBg).withAlpha(static_cast<std::uint8_t>(0xB8)),
                  {static_cast<float>(x + 11), static_cast<float>(y + 11), drumChipWidth(drum), 22.0f});
    if (withAudition) {
        // 34 px plus an 11 px margin make the 45, which puts the button as far from the art's
        // bottom as from the card's left edge. The card draws it in its stopped look.
        const juce::Rectangle<int> button(x + 11, y + c - 45, 34, 34);
        paintAuditionButton(g, false, true, button.toFloat());
        if (auditionBox != nullptr) *auditionBox = button;
    } else if (auditionBox != nullptr) {
        *auditionBox = {};
    }
    // The space below the art less 10 px above and below the texts, never negative. The name is
    // served first: 64 px leave 44, split into 24 and 20, while 50 px leave 30 and the byline gets
    // 6.
    const int t = std::max(h - c, 20) - 20;
    const int nameHeight = std::min(24, t);
    const int column = std::max(w - 28, 0);
    g.setColour(communityColour(textBright));
    g.setFont(paintFont({16.0f, 700, 1.0f}));
    g.drawText(name, x + 14, y + c + 10, column, nameHeight, juce::Justification::centredLeft, true);
    g.setColour(communityColour(textMuted));
    g.setFont(paintFont({13.5f, 400, 0.0f}));
    g.drawText(byline, x + 14, y + c + 10 + nameHeight, column, std::min(20, t - nameHeight),
               juce::Justification::centredLeft, true);
}

void paintStateBlock(juce::Graphics& g, juce::Rectangle<int> box, int role, const juce::String& title,
                     const juce::String& text)
{
    const float x = static_cast<float>(box.getX()), y = static_cast<float>(box.getY());
    const juce::Colour k = communityColour(role);
    // Alpha 0x29 is about 16 % for the disc and 0x99 is 60 % for its ring, both in the role's own
    // colour. The circle keeps its 44 px whatever the box's height.
    g.setColour(k.withAlpha(static_cast<std::uint8_t>(0x29)));
    g.fillEllipse(x, y, 44, 44);
    g.setColour(k.withAlpha(static_cast<std::uint8_t>(0x99)));
    g.drawEllipse(x + 0.5f, y + 0.5f, 43, 43, 1.0f);
    if (role == good) {
        paintCheckMark(g, k, {x + 12, y + 12, 20, 20});
    } else {
        g.setColour(k);
        g.setFont(paintFont({16.0f, 700, 1.0f}));
        g.drawText("!", juce::Rectangle<float>(x, y, 44, 44), juce::Justification::centred, false);
    }
    const int h = box.getHeight(), w = box.getWidth();
    // Hands out the height from the top: 60 for the circle and the space under it, 30 for the
    // title, 6 for the gap, and up to 48 for the text. A 144 px box fits everything; at 80 px the
    // title gets 20 and the text is dropped.
    const int u = std::min(h, 60), v = std::min(h - u, 30), gap = std::min(h - u - v, 6);
    if (v > 0) {
        g.setColour(communityColour(textBright));
        g.setFont(paintFont({17.0f, 700, 0.0f}));
        g.drawFittedText(title, box.getX(), box.getY() + u, w, v, juce::Justification::centredLeft, 1, 0.9f);
    }
    const int th = std::min(h - u - v - gap, 48);
    if (th > 0) {
        // Qualified because the parameter `text` hides the colour role of the same name.
        g.setColour(communityColour(ColourRole::text));
        g.setFont(paintFont(kFontBody));
        g.drawFittedText(text, box.getX(), box.getY() + u + v + gap, w, th, juce::Justification::topLeft, 2, 1.0f);
    }
}

void paintCheckMark(juce::Graphics& g, juce::Colour colour, juce::Rectangle<float> b)
{
    juce::Path p;
    // The points are fractions of the box, but the stroke stays 1.8 px at every size. In a 20 px
    // box the mark runs from (3, 11) through (8, 15.6) to (17.2, 5).
    p.startNewSubPath(b.getX() + 0.15f * b.getWidth(), b.getY() + 0.55f * b.getHeight());
    p.lineTo(b.getX() + 0.4f * b.getWidth(), b.getY() + 0.78f * b.getHeight());
    p.lineTo(b.getX() + 0.86f * b.getWidth(), b.getY() + 0.25f * b.getHeight());
    g.setColour(colour);
    g.strokePath(p, juce::PathStrokeType(1.8f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void paintLabel(juce::Graphics& g, juce::Rectangle<int> box, const juce::String& text, int role)
{
    g.setColour(communityColour(role));
    g.setFont(paintFont({11.0f, 800, 2.0f}));
    g.drawText(text, box, juce::Justification::centredLeft, true);
}

void paintSidePane(juce::Graphics& g, int x, int y, int height, int width)
{
    // The pane's first pixel column is left unpainted and the last carries the divider: with x 0
    // and width 200 the fill covers 1 to 198 and the line is at 199.
    const int p = std::max(width, 2) - 2, h = std::max(height, 0);
    g.setColour(communityColour(sheetTop));
    g.fillRect(x + 1, y, p, h);
    g.setColour(communityColour(borderSoft));
    g.fillRect(x + 1 + p, y, 1, h);
}

void paintTickBox(juce::Graphics& g, bool ticked, juce::Rectangle<float> b)
{
    // An 18 px box gets a radius of 4.2, and a 10 px box gets 3.5.
    const float r = std::min(b.getHeight() * 0.5f, 6.0f) * 0.7f;
    if (ticked) {
        g.setColour(communityColour(accent));
        g.fillRoundedRectangle(b, r);
        paintCheckMark(g, communityColour(onAccent), {b.getX() + 3, b.getY() + 3, std::max(b.getWidth() - 6, 0.0f),
                                          std::max(b.getHeight() - 6, 0.0f)});
    } else {
        g.setColour(communityColour(bgInset));
        g.fillRoundedRectangle(b, r);
        g.setColour(communityColour(borderBright));
        g.drawRoundedRectangle({b.getX() + 0.5f, b.getY() + 0.5f, std::max(b.getWidth() - 1, 0.0f),
                                std::max(b.getHeight() - 1, 0.0f)},
                               r, 1.0f);
    }
}

void paintSheetHeader(juce::Graphics& g, juce::Rectangle<int> b, const juce::String& title,
                      const juce::String& subtitle)
{
    // 48 is the 24 px margin on both sides.
    const int x = b.getX(), y = b.getY(), w = std::max(b.getWidth() - 48, 0), h = b.getHeight();
    g.setColour(communityColour(textBright));
    g.setFont(paintFont(kFontHeader));
    if (subtitle.isEmpty()) {
        g.drawText(title, x + 24, y, w, h, juce::Justification::centredLeft, true);
        return;
    }
    // Rounded up, while the subtitle starts from h / 2 rounded down; the two add up to h, so the
    // subtitle's box ends at the header's bottom for odd heights too. At 57 px the title has 8 to
    // 29 and the subtitle 30 to 57.
    const int upper = (h + 1) / 2;
    g.drawText(title, x + 24, y + 8, w, std::max(upper - 8, 0), juce::Justification::bottomLeft, true);
    g.setColour(communityColour(textMuted));
    g.setFont(paintFont(kFontSmall));
    g.drawText(subtitle, x + 24, y + h / 2 + 2, w, upper - 2, juce::Justification::topLeft, true);
}

std::string kitByline(const logic::ShareSheetModel& model)
{
    // The handle is used in handleState 2 alone; in other states the line says "you", even if the
    // model holds a handle text.
    const auto n = model.kitInfo.articulations.size();
    // The bytes C2 B7 are a middle dot in UTF-8. The space after them ends the escape: a hex
    // escape takes in every hex digit that follows, so a letter from a to f there would change the
    // character.
    return "by " + (model.handleState == 2 ? model.handle : std::string("you")) + " \xC2\xB7 " + std::to_string(n)
           + (n == 1 ? " articulation" : " articulations");
}

std::string shareSummaryLine(const logic::ShareSheetModel& model)
{
    if (model.state == 0) return {};
    std::string line;
    // Without a folder name the kit's name is left out too, and the line starts with the sample
    // count.
    if (!model.folderName.empty())
        line = "From " + model.folderName + " \xE2\x80\xBA " + model.kitInfo.kitName + " \xC2\xB7 ";
    const auto samples = model.kitInfo.sampleCount;
    line += std::to_string(samples) + (samples == 1 ? " sample" : " samples") + " \xC2\xB7 ";
    const auto bytes = model.kitInfo.fileBytes;
    // Zero bytes are shown as 0, but any other size as at least 1, so 300,000 bytes read "1 MB".
    // The limit is only text here; nothing is compared with it.
    line += (bytes == 0 ? std::string("0") : std::to_string(roundedMegabytes(bytes, 1))) + " MB of the 2 GB limit";
    return line;
}

std::string handleInitials(std::string_view handle)
{
    std::string out;
    int taken = 0;
    // Starts true so that the first word counts without a space before it.
    bool afterSpace = true;
    for (std::size_t i = 0; i < handle.size();) {
        const char32_t cp = nextCodePoint(handle, i);
        const auto wc = static_cast<wint_t>(cp);
        const bool space = std::iswspace(wc) != 0;
        // Only a word's first character is looked at: "ada lovelace" gives "AL", while "_x yz"
        // gives just "Y". The wide-character tests follow the C locale in force, which decides
        // what non-ASCII letters count.
        if (!space && afterSpace && taken < 2 && std::iswalnum(wc) != 0) {
            appendUtf8(out, static_cast<char32_t>(std::towupper(wc)));
            ++taken;
        }
        afterSpace = space;
    }
    return out;
}

std::string joinWithAnd(const std::vector<std::string>& texts)
{
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // With three texts, index 1 gets ", " and index 2, the last, gets " and ". An empty list
        // gives an empty string.
        if (i > 0) out += i + 1 == texts.size() ? " and " : ", ";
        out += texts[i];
    }
    return out;
}

std::vector<std::string> privacyNoteSentences(const std::vector<logic::PrivacyNote>& notes)
{
    std::vector<std::string> folders, emails;
    bool legacy = false;
    for (const auto& note : notes) {
        // Kind 2 only switches on its fixed sentence, and its label is ignored. Kind 1 goes to the
        // e-mail list and any other kind to the folder list.
        if (note.kind == 2) {
            legacy = true;
            continue;
        }
        std::string label = note.label;
        // Made plural before the search for duplicates, so that "tag" and "tags" count as one.
        // Labels not named here are used as they come.
        if (label == "tag") label = "tags";
        else if (label == "layer name" || label == "sample name" || label == "articulation name"
                 || label == "dynamic group name")
            label += "s";
        auto& list = note.kind == 1 ? emails : folders;
        // Keeps the order of first appearance. Two e-mail notes for "tag" and one for "layer name"
        // end as "the tags and layer names".
        if (std::find(list.begin(), list.end(), label) == list.end()) list.push_back(std::move(label));
    }
    std::vector<std::string> out;
    if (!folders.empty()) out.push_back("Folder names from this computer are left out of the " + joinWithAnd(folders) + ".");
    if (!emails.empty()) out.push_back("Email addresses are left out of the " + joinWithAnd(emails) + ".");
    if (legacy) out.emplace_back("Old import details that name this computer are left out.");
    return out;
}

int sendPercent(const SendFigures& f) noexcept
{
    // Bytes count only in phase 3: earlier phases show an empty bar and later ones a full one,
    // whatever the byte figures say.
    if (f.phase <= 2) return 0;
    if (f.phase >= 4) return 100;
    if (f.bytesTotal == 0) return 0;
    // More sent than in all counts as full.
    if (f.bytesSent >= f.bytesTotal) return 100;
    __extension__ typedef unsigned __int128 Wide;  // bytes times 100 may pass 64 bits
    // Rounds down, so the bar shows 100 in phase 3 only once all bytes are sent: 999 of 1000 gives
    // 99. The total isn't zero here, as that case has returned above.
    return static_cast<int>(static_cast<Wide>(f.bytesSent) * 100 / f.bytesTotal);
}

std::string sendStatusLine(const SendFigures& f)
{
    // Tested first, so a slow send shows this text in whatever phase it is.
    if (f.slow) return "It's taking longer than usual. It goes live on its own.";
    if (f.phase >= 4 && f.phase <= 6) return "Live in a minute or two";
    // Sent bytes may round to 0 but the total is at least 1: 400,000 of 700,000 bytes read "0 of 1
    // MB". In phase 3 with an unknown total of 0 the line below is used instead.
    if (f.phase == 3 && f.bytesTotal != 0)
        return std::to_string(roundedMegabytes(f.bytesSent, 0)) + " of " + std::to_string(roundedMegabytes(f.bytesTotal, 1)) + " MB";
    return "Getting it ready";
}

std::string sendTimeLeft(const SendFigures& f, std::uint64_t nowMs)
{
    if (f.phase != 3 || f.slow || !(f.bytesTotal > f.bytesSent && f.bytesSent > 0) || f.uploadStartMs == 0)
        return {};
    // The clock is compared first because the unsigned difference would wrap to a huge time if it
    // were below the start.
    if (nowMs < f.uploadStartMs || nowMs - f.uploadStartMs < 2000) return {};
    // Bytes per millisecond, averaged over the whole upload. With 10,000,000 of 40,000,000 bytes
    // sent in 5000 ms the rate is 2000, which leaves 15 seconds.
    const double rate = static_cast<double>(f.bytesSent) / static_cast<double>(nowMs - f.uploadStartMs);
    if (!(rate > 0)) return {};
    const double s = static_cast<double>(f.bytesTotal - f.bytesSent) / rate / 1000.0;
    if (s < 5) return "A few seconds left";
    // Goes in steps of five seconds, so that the text doesn't change with every small shift of the
    // rate. 58 seconds round to 12 steps and read "About 60 seconds left".
    if (s < 60) return "About " + std::to_string(5 * static_cast<long long>(std::round(s / 5))) + " seconds left";
    // Rounded to the nearest minute: 89 seconds give 1 and 90 give 2.
    const long long m = std::llround(s / 60);
    if (m < 2) return "About " + std::to_string(std::max(m, 1LL)) + " minute left";
    return "About " + std::to_string(m) + " minutes left";
}

std::string viewButtonCaption(const logic::ShareSheetModel& model)
{
    switch (model.state) {
    case 6:
        return model.errorAction == 3 ? "SIGN IN" : model.errorAction == 1 ? "TRY AGAIN" : "";
    case 5:
        // The tests run from left to right, so the outcome and its refusal are read only when
        // present. A refusal that names no original has nothing to view and hides the button.
        return model.outcome && model.outcome->refusal && !model.outcome->refusal->originalId.empty() ? "VIEW" : "";
    case 3:
        return "VIEW IT";
    default:
        return {};
    }
}

}  // namespace kv6::ui::community
