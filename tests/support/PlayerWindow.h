// A player window on screen for a test: shown, active, and closed again afterwards.
#pragma once

#include "Gui.h"

#include "window/LvVideoWindow.h"

#include <interface/Slider.h>
#include <interface/StringView.h>

#include <QImage>
#include <QPointer>
#include <QSize>
#include <QTest>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

namespace test {

class PlayerWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = new LvVideoWindow(BRect(300, 300, 600, 600));
        window->Show();
        widget = WaitForWindow("Lumvo Media Player");
        ASSERT_NE(widget, nullptr);
        Activate(widget);
        ASSERT_TRUE(WaitForIdle(window));
    }

    void TearDown() override
    {
        if (window != nullptr && window->Lock()) {
            window->CloseFile();
            window->Quit();
        }
        EXPECT_TRUE(WaitUntil([&] { return widget.isNull(); }));
    }

    // The window's views in the order the window adds them.
    BView* View(int32 index)
    {
        EXPECT_TRUE(window->Lock());
        BView* view = window->ChildAt(index);
        window->Unlock();
        return view;
    }
    BRect FrameOf(BView* view)
    {
        EXPECT_TRUE(window->Lock());
        const BRect frame = view->Frame();
        window->Unlock();
        return frame;
    }
    // Bottom of the menu bar's frame.
    float MenuBottom() { return FrameOf(View(1)).bottom; }

    // Posts a refs message for path, as the open panel does.
    void Open(const char* path);
    // Opens path and waits until the window is done; false if an alert came up instead.
    bool OpenClip(const char* path);
    // Waits for the alert, notes its title, dismisses it as a user would; returns its text.
    QString DismissAlert(QString* title = nullptr);
    // The text of the "File Information" alert, through its shortcut.
    QString FileInformation();
    QString SliderLabel();
    float SliderPosition();
    // Text of read-out 0 (position), 1 (in point) or 2 (out point).
    QString ReadOut(int32 index);
    QString PlayLabel();
    void Click(const QString& label);
    // Types each character as a key press and waits until the window has handled them.
    void Type(const char* keys);

    // The frame number that the video box shows now, read from the pattern (drawn upright
    // and shown turned clockwise by quarterTurns, then mirrored); -1 if unreadable.
    int ShownFrame(int quarterTurns = 0, bool mirrored = false);
    // Size of the video box's picture as grabbed from the screen; empty without the box.
    QSize ShownSize();
    // The video box's picture as drawn now; null without the box.
    QImage GrabVideoBox();
    // The position read-out as a frame number at a whole frame rate; -1 when empty.
    int64 PositionFrame(int rate);
    // Snaps the picture to 100 % (Ctrl+4) and waits until the window has its new size.
    void SnapTo100();

    LvVideoWindow* window = nullptr;
    QPointer<QWidget> widget;
};

}  // namespace test
