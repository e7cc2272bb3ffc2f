// The edit page in a real (virtual) window over the scriptable backend: what the edit
// page's display tests share. A test's SetUp starts the page (skipping without a display),
// fills `fake` and attaches it, then shows the window; TearDown takes the window down and
// the page before whatever it points at (`dropAfterPage`).
#pragma once

#include "support/FakeEditBackend.h"
#include "support/MessagePump.h"
#include "support/TableProcessor.h"
#include "support/WindowShots.h"
#include "ui/edit/model/EditCommands.h"
#include "ui/edit/view/EditView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <iostream>
#include <memory>

// Last: X11 defines macros (None, Status, ...) that other headers use as names.
#include "BareXServer.h"

#ifndef KV6_WIDGET_DUMP_DIR
#define KV6_WIDGET_DUMP_DIR "."
#endif

namespace kv6::test {

class EditPageWindow : public ::testing::Test {
protected:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;
    std::unique_ptr<TableProcessor> processor;
    FakeEditBackend fake;
    std::unique_ptr<ui::edit::EditView> page;
    juce::Component window;
    juce::UndoManager history{30000, 30};
    std::unique_ptr<ui::edit::JuceHistorySink> historySink;

    // Message thread. Brings up JUCE and makes the page; false without a display (the
    // caller skips the test).
    bool startPage()
    {
        gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
            return false;
        XSetErrorHandler(xserver::reportXError);
        processor = std::make_unique<TableProcessor>();
        page = std::make_unique<ui::edit::EditView>(processor->state);
        return true;
    }
    // Message thread. The page fills a window at `bounds` on the display, refreshed, and
    // the message loop runs until it has painted.
    void showPage(juce::Rectangle<int> bounds)
    {
        window.addAndMakeVisible(*page);
        window.setBounds(bounds);
        page->setBounds(window.getLocalBounds());
        window.addToDesktop(juce::ComponentPeer::windowIsTemporary);
        window.setVisible(true);
        page->refreshFromModel();
        pumpFor(300);
    }
    // Message thread. The page's edits become steps of `history` (the sink goes after the page).
    void recordHistory()
    {
        historySink = std::make_unique<ui::edit::JuceHistorySink>(history);
        page->model.historySink = historySink.get();
    }
    // Message thread. Writes `image` as a PNG named `name` to the widget dump folder.
    static void keepPicture(const juce::Image& image, const char* name)
    {
        ASSERT_TRUE(test::keepPng(image, juce::File(KV6_WIDGET_DUMP_DIR).getChildFile(name)));
    }
    // What the page points at that its test made goes after the page.
    virtual void dropAfterPage() {}
    void TearDown() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        if (window.isOnDesktop())
            window.removeFromDesktop();
        page.reset();
        historySink.reset();
        dropAfterPage();
        processor.reset();
        gui.reset();
    }
    // The window's X id, for xdotool.
    juce::String windowId() const
    {
        return juce::String(static_cast<juce::int64>(
            reinterpret_cast<juce::pointer_sized_uint>(window.getPeer()->getNativeHandle())));
    }
};

}  // namespace kv6::test
