#pragma once
// The items of a popup menu the overlay handed to its menu seam, read back in order.
#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace kv6::test::zem {

struct MenuItem {
    int id;
    juce::String text;
    bool enabled, ticked, header;
};

// Every item of the menu, with its submenus' when asked (separators and submenu entries
// left out).
inline std::vector<MenuItem> itemsOf(const juce::PopupMenu& menu, bool withSubmenus = true)
{
    std::vector<MenuItem> out;
    for (juce::PopupMenu::MenuItemIterator it(menu, withSubmenus); it.next();) {
        const auto& item = it.getItem();
        if (item.isSeparator || item.subMenu != nullptr)
            continue;
        out.push_back({item.itemID, item.text, item.isEnabled, item.isTicked, item.isSectionHeader});
    }
    return out;
}

// The first item (not a header) with the id, or null.
inline const MenuItem* find(const std::vector<MenuItem>& items, int id)
{
    for (const auto& i : items)
        if (i.id == id && !i.header)
            return &i;
    return nullptr;
}

}  // namespace kv6::test::zem
