/*
 * Turns the paint calls of a widget into a list of operations that tests can search, and supplies
 * the shapes, path comparison, message pumping and PNG output that go with it. Calls that change
 * the transform, clip, fill or font only edit the current state; calls that draw convert their
 * geometry to root coordinates and append an entry stamped with the fill and layers in force.
 * Saved states and transparency layers share one stack, so their begin and end calls must nest
 * properly. Search results point into the list, so finish painting before searching.
 */
#include "RecordingContext.h"

#include <cmath>
#include <map>
#include <sstream>

namespace juce {
// JUCE's own message pump on Linux (juce_linux_Messaging.cpp); the public wrapper
// runDispatchLoopUntil needs JUCE_MODAL_LOOPS_PERMITTED, which the shared JUCE build
// leaves off.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}  // namespace juce

namespace kv6::test {

RecordingContext::RecordingContext(juce::Rectangle<int> clip)
{
    // The transform starts as identity, so the clip passed in already is in root coordinates.
    state.clip = clip.toFloat();
    state.font = juce::Font(14.0f);
}

// The fill is copied, so a later setFill does not alter entries already made. The clip is not
// consulted: an operation outside it is recorded too. The returned reference holds only until the
// next entry is added, so callers fill in their geometry at once.
DrawOp& RecordingContext::add(DrawOp::Kind kind)
{
    DrawOp op;
    op.kind = kind;
    op.fill = state.fill;
    op.layerDepth = layers;
    op.layerOpacity = layerProduct;
    ops.push_back(std::move(op));
    return ops.back();
}

// Under a rotation or shear the result is the upright box around the transformed rectangle.
juce::Rectangle<float> RecordingContext::toRoot(juce::Rectangle<float> r) const
{
    return r.transformedBy(state.transform);
}

void RecordingContext::setOrigin(juce::Point<int> o)
{
    // The new offset applies first and the existing transform after it. With a scale of 2 in
    // force, an origin of (10, 0) therefore moves later drawing by 20 in root coordinates.
    state.transform = juce::AffineTransform::translation(o.toFloat()).followedBy(state.transform);
}

void RecordingContext::addTransform(const juce::AffineTransform& t)
{
    state.transform = t.followedBy(state.transform);
}

bool RecordingContext::clipToRectangle(const juce::Rectangle<int>& r)
{
    state.clip = state.clip.getIntersection(toRoot(r.toFloat()));
    return !state.clip.isEmpty();
}

// Only the box around the whole list is kept, so gaps between its rectangles count as inside the
// clip.
bool RecordingContext::clipToRectangleList(const juce::RectangleList<int>& list)
{
    return clipToRectangle(list.getBounds());
}

void RecordingContext::clipToPath(const juce::Path& p, const juce::AffineTransform& t)
{
    // A path also clips by its bounding box alone, not by its outline.
    state.clip = state.clip.getIntersection(p.getBoundsTransformed(t.followedBy(state.transform)));
}

bool RecordingContext::clipRegionIntersects(const juce::Rectangle<int>& r)
{
    return state.clip.intersects(toRoot(r.toFloat()));
}

juce::Rectangle<int> RecordingContext::getClipBounds() const
{
    // The clip is stored in root coordinates but callers expect their own, hence the inverse
    // transform. Rounding goes outwards so that no partly covered pixel is lost.
    return state.clip.transformedBy(state.transform.inverted()).getSmallestIntegerContainer();
}

bool RecordingContext::isClipEmpty() const
{
    return state.clip.isEmpty();
}

void RecordingContext::saveState()
{
    stack.push_back(state);
    stack.back().isLayer = false;
}

// Brings back transform, clip, fill and font together. A restore without a matching save changes
// nothing.
void RecordingContext::restoreState()
{
    if (stack.empty())
        return;
    state = stack.back();
    stack.pop_back();
}

void RecordingContext::beginTransparencyLayer(float opacity)
{
    // Recorded before the depth goes up, so the marker carries the depth of its surroundings and
    // dump indents only what is inside the layer.
    auto& op = add(DrawOp::Kind::beginLayer);
    op.opacity = opacity;
    State saved = state;
    saved.isLayer = true;
    saved.layerOpacity = opacity;
    stack.push_back(saved);
    ++layers;
    layerProduct *= opacity;
}

void RecordingContext::endTransparencyLayer()
{
    if (stack.empty())
        return;
    // Read before the pop, since this stack entry is the only place that holds the layer's
    // opacity. Dividing by it takes the layer out of the product: 0.5 inside 0.5 gives 0.25, and
    // ending the inner one returns to 0.5.
    const float opacity = stack.back().layerOpacity;
    state = stack.back();
    stack.pop_back();
    --layers;
    layerProduct = opacity != 0.0f ? layerProduct / opacity : 1.0f;
    auto& op = add(DrawOp::Kind::endLayer);
    op.opacity = opacity;
}

void RecordingContext::setFill(const juce::FillType& f)
{
    state.fill = f;
}

void RecordingContext::setOpacity(float o)
{
    // This replaces the alpha of the fill's colour, so a search with inColour must use the colour
    // with that alpha.
    state.fill.setOpacity(o);
}

// The flag for replacing existing contents is ignored; both kinds of fill leave the same entry.
void RecordingContext::fillRect(const juce::Rectangle<int>& r, bool)
{
    add(DrawOp::Kind::fillRect).rect = toRoot(r.toFloat());
}

void RecordingContext::fillRect(const juce::Rectangle<float>& r)
{
    add(DrawOp::Kind::fillRect).rect = toRoot(r);
}

void RecordingContext::fillRectList(const juce::RectangleList<float>& list)
{
    // Each rectangle becomes an entry of its own, and an empty list leaves none.
    for (auto& r : list)
        fillRect(r);
}

void RecordingContext::fillPath(const juce::Path& p, const juce::AffineTransform& t)
{
    auto& op = add(DrawOp::Kind::fillPath);
    op.path = p;
    const auto full = t.followedBy(state.transform);
    if (!full.isIdentity())
        op.path.applyTransform(full);
    // The bounds are stored beside the path so that dump can print a position without walking the
    // outline.
    op.rect = op.path.getBounds();
}

void RecordingContext::drawImage(const juce::Image& image, const juce::AffineTransform& t)
{
    // Only the area the image covers is kept, not its pixels.
    add(DrawOp::Kind::image).rect = image.getBounds().toFloat().transformedBy(t.followedBy(state.transform));
}

void RecordingContext::drawLine(const juce::Line<float>& l)
{
    add(DrawOp::Kind::line).line = {l.getStart().transformedBy(state.transform), l.getEnd().transformedBy(state.transform)};
}

void RecordingContext::setFont(const juce::Font& f)
{
    state.font = f;
}

const juce::Font& RecordingContext::getFont()
{
    return state.font;
}

void RecordingContext::drawGlyph(int glyph, const juce::AffineTransform& t)
{
    const auto full = t.followedBy(state.transform);
    // The translation part of the transform is the glyph's baseline origin. The box below takes
    // its size from the font alone, so a scale in the transform does not enlarge it.
    const juce::Point<float> origin(full.getTranslationX(), full.getTranslationY());
    const juce::String ch = textOfGlyphs(state.font, {glyph});
    const float h = state.font.getHeight();
    const juce::Rectangle<float> ink(origin.x, origin.y - state.font.getAscent(),
                                     state.font.getStringWidthFloat(ch), h);
    // JUCE hands over glyphs one at a time, and this joins them into runs again. A glyph extends
    // the last entry only with the same font, fill and baseline, further right, and with a gap
    // below 1.5 font heights: 21 at height 14, enough to bridge a word space. Any other operation
    // in between, a layer marker included, starts a new run.
    if (!ops.empty()) {
        auto& last = ops.back();
        if (last.kind == DrawOp::Kind::glyphs && last.font == state.font && last.fill == state.fill
            && !last.origins.empty() && last.origins.back().y == origin.y && origin.x > last.origins.back().x
            && origin.x - last.rect.getRight() < 1.5f * h) {
            last.text << ch;
            last.origins.push_back(origin);
            last.rect = last.rect.getUnion(ink);
            return;
        }
    }
    auto& op = add(DrawOp::Kind::glyphs);
    op.font = state.font;
    op.text = ch;
    op.origins.push_back(origin);
    op.rect = ink;
}

std::vector<const DrawOp*> RecordingContext::ofKind(DrawOp::Kind kind) const
{
    std::vector<const DrawOp*> out;
    for (const auto& op : ops)
        if (op.kind == kind)
            out.push_back(&op);
    return out;
}

const DrawOp* RecordingContext::findText(const juce::String& text) const
{
    // Runs hold no spaces, so "12 dB" is looked up as "12dB". The whole run must be equal; part of
    // one is not found.
    const juce::String wanted = text.removeCharacters(" \t\n");
    for (const auto& op : ops)
        if (op.kind == DrawOp::Kind::glyphs && op.text == wanted)
            return &op;
    return nullptr;
}

// Recorded paths are in root coordinates, so the expected one must be as well.
std::vector<const DrawOp*> RecordingContext::findPath(const juce::Path& expected, float tolerance) const
{
    std::vector<const DrawOp*> out;
    for (const auto& op : ops)
        if (op.kind == DrawOp::Kind::fillPath && pathsMatch(op.path, expected, tolerance))
            out.push_back(&op);
    return out;
}

std::vector<const DrawOp*> RecordingContext::inColour(juce::Colour colour) const
{
    std::vector<const DrawOp*> out;
    // Gradients are left out because their colour field does not describe what is drawn. Text is
    // not searched here either.
    for (const auto& op : ops)
        if ((op.kind == DrawOp::Kind::fillPath || op.kind == DrawOp::Kind::fillRect || op.kind == DrawOp::Kind::line)
            && !op.fill.isGradient() && op.fill.colour == colour)
            out.push_back(&op);
    return out;
}

std::string RecordingContext::dump() const
{
    std::ostringstream out;
    for (const auto& op : ops) {
        out << std::string(static_cast<std::size_t>(op.layerDepth) * 2, ' ');
        switch (op.kind) {
        case DrawOp::Kind::fillPath: out << "path " << op.rect.toString() << " "; break;
        case DrawOp::Kind::fillRect: out << "rect " << op.rect.toString() << " "; break;
        case DrawOp::Kind::line: out << "line " << op.line.getStart().toString() << " " << op.line.getEnd().toString() << " "; break;
        case DrawOp::Kind::glyphs:
            // Taking the first origin relies on drawGlyph, which stores one whenever it starts a
            // run.
            out << "text '" << op.text << "' at " << op.origins.front().toString() << " h" << op.font.getHeight() << " ";
            break;
        case DrawOp::Kind::image: out << "image " << op.rect.toString() << " "; break;
        // The continue belongs to the outer loop, so layer markers skip the colour printed at the
        // end of the other lines.
        case DrawOp::Kind::beginLayer: out << "layer " << op.opacity << "\n"; continue;
        case DrawOp::Kind::endLayer: out << "end layer\n"; continue;
        }
        out << (op.fill.isGradient() ? juce::String("gradient") : op.fill.colour.toDisplayString(true)) << "\n";
    }
    return out.str();
}

// ---------------------------------------------------------------- shapes

juce::Path roundedRectPath(juce::Rectangle<float> r, float corner)
{
    juce::Path p;
    p.addRoundedRectangle(r, corner);
    return p;
}

juce::Path strokedPath(const juce::Path& source, const juce::PathStrokeType& stroke)
{
    juce::Path out;
    // The accuracy decides how finely curves are split into segments. Another value could change
    // the number of elements, and pathsMatch would then fail on shapes that look the same.
    stroke.createStrokedPath(out, source, juce::AffineTransform(), 1.0f);
    return out;
}

juce::Path strokedRoundedRectPath(juce::Rectangle<float> r, float corner, float thickness)
{
    return strokedPath(roundedRectPath(r, corner), juce::PathStrokeType(thickness));
}

juce::Path ellipsePath(juce::Rectangle<float> r)
{
    juce::Path p;
    p.addEllipse(r);
    return p;
}

juce::Path ellipseOutlinePath(juce::Rectangle<float> r, float thickness)
{
    juce::Path p;
    // A circle becomes two circles with even-odd winding, which leaves a ring: width 10 and
    // thickness 2 give an outer width of 12 and an inner one of 8. Other ellipses are stroked,
    // which gives quite different elements.
    if (r.getWidth() == r.getHeight()) {
        p.addEllipse(r.expanded(thickness * 0.5f));
        p.addEllipse(r.reduced(thickness * 0.5f));
        p.setUsingNonZeroWinding(false);
        return p;
    }
    p.addEllipse(r);
    return strokedPath(p, juce::PathStrokeType(thickness));
}

juce::Path thickLinePath(float x1, float y1, float x2, float y2, float thickness)
{
    juce::Path p;
    p.addLineSegment({x1, y1, x2, y2}, thickness);
    return p;
}

namespace {

// Slots an element does not use stay 0, so two elements can be compared over all six.
struct Element {
    int type = 0;
    float v[6] = {};
};

std::vector<Element> elementsOf(const juce::Path& p)
{
    std::vector<Element> out;
    juce::Path::Iterator it(p);
    while (it.next()) {
        Element e;
        e.type = static_cast<int>(it.elementType);
        const float v[6] = {it.x1, it.y1, it.x2, it.y2, it.x3, it.y3};
        // Only the coordinates that belong to the element type are copied, because the iterator's
        // other fields can hold leftovers from earlier elements.
        const int n = it.elementType == juce::Path::Iterator::cubicTo     ? 6
                      : it.elementType == juce::Path::Iterator::quadraticTo ? 4
                      : it.elementType == juce::Path::Iterator::closePath   ? 0
                                                                             : 2;
        for (int i = 0; i < n; ++i)
            e.v[i] = v[i];
        out.push_back(e);
    }
    return out;
}

}  // namespace

// Elements are compared in order, so the same outline begun at another point does not match. The
// tolerance applies to each coordinate separately, and a difference of exactly that size still
// passes.
bool pathsMatch(const juce::Path& a, const juce::Path& b, float tolerance)
{
    if (a.isUsingNonZeroWinding() != b.isUsingNonZeroWinding())
        return false;
    const auto ea = elementsOf(a);
    const auto eb = elementsOf(b);
    if (ea.size() != eb.size())
        return false;
    for (std::size_t i = 0; i < ea.size(); ++i) {
        if (ea[i].type != eb[i].type)
            return false;
        for (int k = 0; k < 6; ++k)
            if (std::abs(ea[i].v[k] - eb[i].v[k]) > tolerance)
                return false;
    }
    return true;
}

std::string describePath(const juce::Path& p)
{
    std::ostringstream out;
    out << "bounds " << p.getBounds().toString() << (p.isUsingNonZeroWinding() ? " nonzero" : " evenodd") << ":";
    for (const auto& e : elementsOf(p)) {
        out << " [" << e.type;
        for (float v : e.v)
            out << " " << v;
        out << "]";
    }
    return out.str();
}

// Fonts offer no way here from glyph back to character, so a table is built the other way round by
// asking the typeface for the glyph of each known character. It is built once per typeface name
// and style and then kept.
juce::String textOfGlyphs(const juce::Font& font, const std::vector<int>& glyphs)
{
    static std::map<juce::String, std::map<int, juce::juce_wchar>> byTypeface;
    auto typeface = font.getTypefacePtr();
    // One '?' per glyph keeps the length of the text right even without a typeface.
    if (typeface == nullptr)
        return juce::String::repeatedString("?", static_cast<int>(glyphs.size()));
    const juce::String key = typeface->getName() + "/" + typeface->getStyle();
    auto found = byTypeface.find(key);
    if (found == byTypeface.end()) {
        std::map<int, juce::juce_wchar> map;
        juce::String chars;
        for (juce::juce_wchar c = 0x21; c < 0x7F; ++c)
            chars += juce::String::charToString(c);
        chars += juce::String::fromUTF8("\xE2\x80\xA6\xE2\x80\x93\xE2\x80\x94\xE2\x88\x92\xE2\x88\x9E\xC2\xB0\xC2\xB5");
        for (int i = 0; i < chars.length(); ++i) {
            juce::Array<int> ids;
            juce::Array<float> offsets;
            typeface->getGlyphPositions(juce::String::charToString(chars[i]), ids, offsets);
            // The first character wins when two share a glyph, so ASCII takes precedence over the
            // symbols added after it.
            if (!ids.isEmpty())
                map.emplace(ids.getFirst(), chars[i]);
        }
        found = byTypeface.emplace(key, std::move(map)).first;
    }
    juce::String out;
    for (int g : glyphs) {
        const auto it = found->second.find(g);
        out += it != found->second.end() ? juce::String::charToString(it->second) : juce::String("?");
    }
    return out;
}

void pumpMessages(int ms)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(ms);
    do {
        // The argument makes the call return at once on an empty queue; the short sleep then keeps
        // the wait from using a full core. The queue is tried at least once, even for 0 ms.
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(1);
    } while (juce::Time::getMillisecondCounter() < end);
}

juce::File dumpFolder()
{
#ifdef KV6_WIDGET_DUMP_DIR
    juce::File folder(KV6_WIDGET_DUMP_DIR);
#else
    juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("widget-dumps");
#endif
    folder.createDirectory();
    return folder;
}

juce::File writePng(const juce::Image& image, const juce::String& name)
{
    const juce::File file = dumpFolder().getChildFile(name + ".png");
    // JUCE's file stream appends to an existing file, so an old picture has to go first or the new
    // one would land behind it.
    file.deleteFile();
    juce::FileOutputStream out(file);
    if (out.openedOk()) {
        juce::PNGImageFormat png;
        png.writeImageToStream(image, out);
    }
    // The file is returned even when it could not be opened, so a caller that needs the picture
    // must check that it exists.
    return file;
}

}  // namespace kv6::test
