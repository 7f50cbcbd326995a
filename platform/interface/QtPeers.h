// Private to the platform: the Qt widgets that stand for views, windows, controls and menus.
// Every function here may be called from any thread that holds the window's lock (or before the
// window runs); each queues its work for the GUI thread, so only the GUI thread touches Qt.
// Functions that answer a question say how they get it.
//
// Where each part is: QtViews.cpp (making widgets, the tree, labels and texts), QtWindow.cpp
// (top-level windows), QtSlider.cpp, QtMenus.cpp, QtCanvas.cpp (canvases and the hand-over of
// their pictures), QtKeys.cpp (key presses and shortcuts), QtStyle.cpp (the sliders' style and
// the interface colours); ViewPeer.h holds what each peer keeps, grouped by the thread or lock
// that guards it.
#pragma once

#include <interface/GraphicsDefs.h>
#include <interface/InterfaceDefs.h>
#include <interface/Rect.h>
#include <interface/View.h>

#include <memory>
#include <string>

class BBitmap;
class BHandler;
class QWidget;
class BMessage;
struct LooperPort;

namespace peer {

// Sent by a widget to its control's handler, before the control's own message, when the user
// changed its value: int32 "be:value".
constexpr uint32 kValueChangedByUser = 0x5f56414cu;  // '_VAL'

std::shared_ptr<ViewPeer> Create(peer_kind kind, BRect frame, uint32 flags);
void Destroy(const std::shared_ptr<ViewPeer>& view);
// parent NULL detaches the widget.
void SetParent(const std::shared_ptr<ViewPeer>& view, const std::shared_ptr<ViewPeer>& parent);
void SetGeometry(const std::shared_ptr<ViewPeer>& view, BRect frame);
void SetVisible(const std::shared_ptr<ViewPeer>& view, bool visible);
// Where the widget's input goes: the window's queue, and the handler that receives value
// changes (a control) or NULL.
void SetTarget(const std::shared_ptr<ViewPeer>& view, const std::shared_ptr<LooperPort>& port,
               BHandler* handler);

// Windows.
void SetTitle(const std::shared_ptr<ViewPeer>& window, const std::string& title);
void SetSizeLimits(const std::shared_ptr<ViewPeer>& window, float minWidth, float maxWidth,
                   float minHeight, float maxHeight);
// The largest width and height (Bounds() units) at which the whole window, its frame included,
// lies within the available area of its screen; false until the window has been shown. Answered
// from what the GUI thread last measured; no waiting.
bool ScreenRoom(const std::shared_ptr<ViewPeer>& window, float* width, float* height);
// A size the window set itself: not reported back as a resize. The GUI thread holds it within
// the screen's available area as it then measures it, moves the window so that it lies within
// that area, and reports a size other than the one asked for back as B_WINDOW_RESIZED. On
// Wayland, where the compositor places windows and ignores the move, the size alone holds it.
void ResizeWindow(const std::shared_ptr<ViewPeer>& window, float width, float height);
void MoveWindow(const std::shared_ptr<ViewPeer>& window, float x, float y);
void ShowWindow(const std::shared_ptr<ViewPeer>& window, bool show);
void ActivateWindow(const std::shared_ptr<ViewPeer>& window);
// Answered from a flag the GUI thread keeps; no waiting.
bool IsActive(const std::shared_ptr<ViewPeer>& window);
// Shows the wait cursor over the window while its thread waits (a long wait of the media kit),
// or the usual one again.
void SetWaitCursor(const std::shared_ptr<ViewPeer>& window, bool waiting);
// The widget of a view or window; NULL before it exists. GUI thread only.
QWidget* WidgetOf(const std::shared_ptr<ViewPeer>& view);

// Drawing. A canvas is a picture the size of the view, owned by the view and used under the
// window lock; each drawing goes on from the picture last published, and Publish hands what was
// drawn since to the widget (not a copy: the next drawing takes another buffer) and asks for a
// repaint. view is the peer whose widget shows the canvas.
ViewCanvas* CreateCanvas(const std::shared_ptr<ViewPeer>& view, BRect bounds, rgb_color color);
void DeleteCanvas(ViewCanvas* canvas);
// Whether the view's widget shows what is drawn on its canvas (plain views and boxes do; controls
// and labels are drawn by Qt).
bool ShowsCanvas(const std::shared_ptr<ViewPeer>& view);
bool CanvasFits(const ViewCanvas* canvas, BRect bounds);
void ClearCanvas(ViewCanvas* canvas, rgb_color color);
void DrawBitmap(ViewCanvas* canvas, const BBitmap* bitmap, BRect rect);
void Publish(const std::shared_ptr<ViewPeer>& view, ViewCanvas* canvas);

// Boxes, labels and controls.
void SetBorder(const std::shared_ptr<ViewPeer>& box, border_style border);
void SetLabel(const std::shared_ptr<ViewPeer>& view, const std::string& label);
void SetText(const std::shared_ptr<ViewPeer>& view, const std::string& text);
void SetAlignment(const std::shared_ptr<ViewPeer>& view, alignment align);
void SetEnabled(const std::shared_ptr<ViewPeer>& view, bool enabled);
// The message a click, a release or a menu choice sends (a copy is kept; NULL sends nothing).
void SetInvocation(const std::shared_ptr<ViewPeer>& view, const BMessage* message);
// Sliders.
void SetModification(const std::shared_ptr<ViewPeer>& slider, const BMessage* message);
void SetSliderRange(const std::shared_ptr<ViewPeer>& slider, int32 minimum, int32 maximum);
void SetSliderValue(const std::shared_ptr<ViewPeer>& slider, int32 value);
void SetHashMarks(const std::shared_ptr<ViewPeer>& slider, int32 location, int32 count);
void SetSnoozeAmount(const std::shared_ptr<ViewPeer>& slider, int32 microseconds);

// Menus. A menu item's peer is an action.
std::shared_ptr<ViewPeer> CreateAction(const std::string& label, char shortcut, uint32 modifiers,
                                       bool separator);
void AddAction(const std::shared_ptr<ViewPeer>& menu, const std::shared_ptr<ViewPeer>& action);
void AddSubmenu(const std::shared_ptr<ViewPeer>& parent, const std::shared_ptr<ViewPeer>& menu,
                const std::string& label);
void SetMarked(const std::shared_ptr<ViewPeer>& action, bool marked);
// Height of a menu bar in this desktop's theme, in pixels; asks the GUI thread and waits.
float MenuBarHeight();

}  // namespace peer
