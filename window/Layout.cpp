/*
 * Builds the window's content in one pass: menus, info box, video box and control strip, then the
 * file panel, size limits and alert texts. Each rectangle is derived from views placed before it,
 * starting at the menu bar's bottom edge, so the order of the steps matters. Menu items, buttons
 * and the slider carry messages from fCommandMessages, which have to exist beforehand, as do
 * fQuitMessage and fMessenger. Views that change later are kept in fields, such as the slider
 * whose label HandleKeyInput rewrites.
 */
#include "window/LvVideoWindow.h"

#include "window/LvGrabKeysBox.h"
#include "window/LvVideoBox.h"
#include "window/WindowSizes.h"

#include <app/Message.h>
#include <interface/Box.h>
#include <interface/Button.h>
#include <interface/Menu.h>
#include <interface/MenuBar.h>
#include <interface/MenuItem.h>
#include <interface/Slider.h>
#include <interface/StringView.h>
#include <storage/FilePanel.h>

// The numbers in the comments below are for a 300 × 300 window.
void LvVideoWindow::CreateInterface()
{
    // The frame lies wholly outside the window's visible area, so the view can take keys without
    // being seen.
    AddChild(new LvGrabKeysBox(BRect(-20, -20, -18, -18), this, kMsgKeyPressed));

    BMenu* fileMenu = new BMenu("File", B_ITEMS_IN_COLUMN);
    fileMenu->AddItem(new BMenuItem("Open File", fCommandMessages[kMsgOpenFile], 'O', 0));
    fileMenu->AddItem(new BMenuItem("Close File", fCommandMessages[kMsgCloseFile], 'C', 0));
    fileMenu->AddSeparatorItem();
    fileMenu->AddItem(new BMenuItem("Show File Info", fCommandMessages[kMsgShowFileInfo], 'I', 0));
    fileMenu->AddItem(new BMenuItem("Show Special Keys", fCommandMessages[kMsgShowSpecialKeys], 'K', 0));
    fileMenu->AddSeparatorItem();
    fileMenu->AddItem(new BMenuItem("Quit", fQuitMessage, 'Q', 0));

    BMenu* frameMenu = new BMenu("Frame", B_ITEMS_IN_COLUMN);
    frameMenu->AddItem(new BMenuItem("Snap to 25%", fCommandMessages[kMsgSnap25], '1', 0));
    frameMenu->AddItem(new BMenuItem("Snap to 50%", fCommandMessages[kMsgSnap50], '2', 0));
    frameMenu->AddItem(new BMenuItem("Snap to 75%", fCommandMessages[kMsgSnap75], '3', 0));
    frameMenu->AddItem(new BMenuItem("Snap to 100%", fCommandMessages[kMsgSnap100], '4', 0));
    frameMenu->AddItem(new BMenuItem("Snap to 150%", fCommandMessages[kMsgSnap150], '5', 0));
    frameMenu->AddItem(new BMenuItem("Snap to 200%", fCommandMessages[kMsgSnap200], '6', 0));
    frameMenu->AddItem(new BMenuItem("Snap to 400%", fCommandMessages[kMsgSnap400], '7', 0));
    frameMenu->AddSeparatorItem();
    fConstrainItem = new BMenuItem("Constrain Proportions", fCommandMessages[kMsgConstrainProportions]);
    frameMenu->AddItem(fConstrainItem);
    fConstrainItem->SetMarked(true);

    // The size given is only a start: the bar fits itself to its items and the window's width. It
    // therefore has to be filled and added before its frame is read below.
    BMenuBar* menuBar = new BMenuBar(BRect(0, 0, 100, 100), "", B_FOLLOW_LEFT_RIGHT | B_FOLLOW_TOP,
                                     B_ITEMS_IN_ROW, true);
    menuBar->AddItem(fileMenu);
    menuBar->AddItem(frameMenu);
    AddChild(menuBar);

    BRect rect = Bounds();
    rect.top = menuBar->Frame().bottom + 1;
    // With the bar's bottom at 20, the box runs from 21 to 37.
    rect.bottom = rect.top + 16;
    fInfoBox = new BBox(rect, "", B_FOLLOW_LEFT_RIGHT | B_FOLLOW_TOP, B_WILL_DRAW | B_FRAME_EVENTS, B_PLAIN_BORDER);

    // Bounds start at 0 in the box's own coordinates, which children use: this view gets 5 to 80
    // across and 1 to 15 down.
    rect = fInfoBox->Bounds();
    rect.top += 1;
    rect.bottom -= 1;
    rect.left += 5;
    rect.right = rect.left + 75;
    fPositionView = new BStringView(rect, "", "", B_FOLLOW_LEFT | B_FOLLOW_TOP, B_WILL_DRAW);

    rect = fInfoBox->Bounds();
    rect.top += 1;
    rect.bottom -= 1;
    rect.right -= 5;
    // Placed from the right edge: 210 to 295. The in point view then reuses top and bottom and
    // lands at 120 to 205.
    rect.left = rect.right - 85;
    fOutPointView = new BStringView(rect, "", "", B_FOLLOW_RIGHT | B_FOLLOW_TOP, B_WILL_DRAW);
    fOutPointView->SetAlignment(B_ALIGN_RIGHT);

    rect.right = rect.left - 5;
    rect.left = rect.right - 85;
    fInPointView = new BStringView(rect, "", "", B_FOLLOW_RIGHT | B_FOLLOW_TOP, B_WILL_DRAW);
    fInPointView->SetAlignment(B_ALIGN_RIGHT);

    fInfoBox->AddChild(fPositionView);
    fInfoBox->AddChild(fInPointView);
    fInfoBox->AddChild(fOutPointView);

    rect = Bounds();
    rect.top = fInfoBox->Frame().bottom + 1;
    // The lowest 70 units are left for the control box, so the video box ends at 230 and the
    // controls start at 231.
    rect.bottom = Bounds().bottom - 70;
    fVideoBox = new LvVideoBox(rect, B_FOLLOW_ALL_SIDES);

    rect = Bounds();
    rect.top = fVideoBox->Frame().bottom + 1;
    fControlBox = new BBox(rect, "", B_FOLLOW_LEFT_RIGHT | B_FOLLOW_BOTTOM,
                           B_WILL_DRAW | B_FRAME_EVENTS | B_NAVIGABLE_JUMP, B_PLAIN_BORDER);

    rect = fControlBox->Bounds();
    // Leaves 5 to 295 across; the height is then cut to 5 to 35.
    rect.InsetBy(5, 5);
    rect.bottom = rect.top + 30;
    fPositionSlider = new BSlider(rect, "", "", fCommandMessages[kMsgSeekToSlider], 0, 1000, B_TRIANGLE_THUMB,
                                  B_FOLLOW_LEFT_RIGHT | B_FOLLOW_BOTTOM, B_WILL_DRAW | B_FRAME_EVENTS);
    fPositionSlider->SetHashMarks(B_HASH_MARKS_TOP);
    fPositionSlider->SetHashMarkCount(25);
    fControlBox->AddChild(fPositionSlider);
    // This message is sent while the thumb is dragged, the constructor's on release. The slider
    // owns both, so each has to be a separate object.
    fPositionSlider->SetModificationMessage(new BMessage(kMsgSeekToSlider));
    // In microseconds: the thumb is checked every 0.2 seconds during a drag.
    fPositionSlider->SetSnoozeAmount(200000);

    rect = fControlBox->Bounds();
    // The row runs from 40 to 60, with buttons at 5 to 45, 50 to 90 and 95 to 135.
    rect.top = fPositionSlider->Frame().bottom + 5;
    rect.bottom = rect.top + 20;
    rect.left += 5;
    rect.right = rect.left + 40;
    fStepBackwardButton = new BButton(rect, "<", "<", fCommandMessages[kMsgStepBackward], B_FOLLOW_BOTTOM,
                                      B_WILL_DRAW | B_NAVIGABLE);
    rect.left = rect.right + 5;
    rect.right = rect.left + 40;
    fPlayButton = new BButton(rect, "Play", "Play", fCommandMessages[kMsgPlayStop], B_FOLLOW_BOTTOM,
                              B_WILL_DRAW | B_NAVIGABLE);
    rect.left = rect.right + 5;
    rect.right = rect.left + 40;
    fStepForwardButton = new BButton(rect, ">", ">", fCommandMessages[kMsgStepForward], B_FOLLOW_BOTTOM,
                                     B_WILL_DRAW | B_NAVIGABLE);

    // This pair is measured from the right edge, at 255 to 295 and 210 to 250, so the gap in the
    // middle absorbs a change of width.
    const BRect controlBounds = fControlBox->Bounds();
    rect.right = controlBounds.right - 5;
    rect.left = rect.right - 40;
    fOutPointButton = new BButton(rect, "}", "}", fCommandMessages[kMsgSetOutPoint],
                                  B_FOLLOW_RIGHT | B_FOLLOW_BOTTOM, B_WILL_DRAW | B_NAVIGABLE);
    rect.right = rect.left - 5;
    rect.left = rect.right - 40;
    fInPointButton = new BButton(rect, "{", "{", fCommandMessages[kMsgSetInPoint],
                                 B_FOLLOW_RIGHT | B_FOLLOW_BOTTOM, B_WILL_DRAW | B_NAVIGABLE);

    // Adding order sets the child indexes, so the in point button comes first although it was
    // built last.
    fControlBox->AddChild(fStepBackwardButton);
    fControlBox->AddChild(fPlayButton);
    fControlBox->AddChild(fStepForwardButton);
    fControlBox->AddChild(fInPointButton);
    fControlBox->AddChild(fOutPointButton);

    AddChild(fControlBox);
    AddChild(fVideoBox);
    AddChild(fInfoBox);

    // The panel takes a single file, doesn't block the window and hides after a choice. Having no
    // message of its own, it reports the choice to fMessenger as B_REFS_RECEIVED.
    fFilePanel = new BFilePanel(B_OPEN_PANEL, fMessenger, nullptr, B_FILE_NODE, false, nullptr, nullptr, false, true);

    SetLook(B_FLOATING_WINDOW_LOOK);
    SetSizeLimits(kMinWindowWidth, kMaxWindowWidth, kMinWindowHeight, kMaxWindowHeight);

    fFileInfoText = new BString("No file information available!\n\n");
    fSpecialKeysText = new BString();
    fSpecialKeysText->Append("Special Keys:\n\n");
    fSpecialKeysText->Append("Space \tPlay Media File\n\n");
    fSpecialKeysText->Append("+ or = \tEnlarge Window\n");
    fSpecialKeysText->Append("- or _ \tShrink Window\n\n");
    fSpecialKeysText->Append("< or , \tSeek Backward\n");
    fSpecialKeysText->Append("> or . \tSeek Forward\n\n");
    fSpecialKeysText->Append("{ or [     \tSet In Point\n");
    fSpecialKeysText->Append("} or ]     \tSet Out Point\n\n");
    fSpecialKeysText->Append("S folowed by a number sets the step size.");
}
