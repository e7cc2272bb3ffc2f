#pragma once
// A kit or audio file dragged inside the editor (from the library panes and the
// sample pane): the description the drag sources write and its parsed record. The
// sample pane writes it and the edit page reads it, so it lives beside them.
// Message thread (juce::var); allocates.
#include <juce_core/juce_core.h>

#include <optional>
#include <string>

namespace kv6::ui::library::logic {

inline constexpr const char* kZemDragKind = "kv6.zemDrag";

struct ZemDrag {
    std::string path;
    int art = 0;   // 1..16 an articulation; anything else none
    int type = 5;  // drum class in lane order, 0..5
    std::string name;
};

// The drag a description names: a juce::DynamicObject whose "kind" is exactly
// "kv6.zemDrag". Missing keys read as empty or 0; a "type" outside 0..5 (negative
// ones included) reads as 5; "art" is passed on unchanged.
inline std::optional<ZemDrag> parseZemDrag(const juce::var& description)
{
    const juce::DynamicObject* object = description.getDynamicObject();
    if (object == nullptr || object->getProperty("kind").toString() != kZemDragKind)
        return std::nullopt;
    ZemDrag d;
    d.path = object->getProperty("path").toString().toStdString();
    d.art = static_cast<int>(object->getProperty("art"));
    const auto type = static_cast<unsigned>(static_cast<int>(object->getProperty("type")));
    d.type = type <= 5 ? static_cast<int>(type) : 5;
    d.name = object->getProperty("name").toString().toStdString();
    return d;
}

// The description of a drag, as the drag sources write it.
inline juce::var describeZemDrag(const ZemDrag& d)
{
    auto* object = new juce::DynamicObject();
    object->setProperty("kind", kZemDragKind);
    object->setProperty("path", juce::String::fromUTF8(d.path.c_str()));
    object->setProperty("art", d.art);
    object->setProperty("type", d.type);
    object->setProperty("name", juce::String::fromUTF8(d.name.c_str()));
    return juce::var(object);
}

}  // namespace kv6::ui::library::logic
