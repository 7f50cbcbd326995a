/*
 * Runs a window as a looper whose views hang under one top view, while effects on the desktop go
 * through the peer functions. A resize by the user comes in as a message, and DispatchMessage
 * updates the frame and views before it calls the hook. A resize by the program goes the other
 * way: ResizeTo changes fFrame and the views at once, tells the peer, then posts a message for the
 * hook. ScheduleUpdate gathers redraws and UpdateIfNeeded does them.
 */
#include <interface/Window.h>

#include <app/Application.h>
#include <app/Message.h>
#include <interface/QtPeers.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// The window's own messages.
constexpr uint32 kUpdateViews = MakeCode('_', 'U', 'P', 'D');
constexpr uint32 kFrameResized = MakeCode('_', 'F', 'R', 'S');

}  // namespace

BWindow::BWindow(BRect frame, const char* title, window_type, uint32 flags, uint32)
    : BLooper(title, B_DISPLAY_PRIORITY),
      fTitle(title != nullptr ? title : ""),
      fLook(B_TITLED_WINDOW_LOOK),
      fFlags(flags),
      fFrame(frame),
      fMinWidth(0),
      fMaxWidth(32768),
      fMinHeight(0),
      fMaxHeight(32768),
      fHidden(true),
      fShown(false),
      fUpdatePosted(false),
      fTopView(nullptr),
      fFocus(nullptr)
{
    fPeer = peer::Create(peer_kind::window, frame, 0);
    peer::SetTarget(fPeer, Port(), this);
    peer::SetTitle(fPeer, fTitle);
    fTopView = new BView(Bounds(), "top view", B_FOLLOW_ALL_SIDES, 0, peer_kind::window);
    // The top view stands for the same widget as the window, so both hold one peer; its window is
    // set here by hand because no AddChild call attaches it.
    fTopView->fPeer = fPeer;
    fTopView->fWindow = this;
    BApplication::AddWindow(this);
}

BWindow::~BWindow()
{
    delete fTopView;
    fTopView = nullptr;
    peer::Destroy(fPeer);
    BApplication::RemoveWindow(this);
}

void BWindow::Show()
{
    if (!fHidden)
        return;
    fHidden = false;
    peer::ShowWindow(fPeer, true);
    // fShown stays true after Hide, so a later Show only makes the window visible and does not
    // call Run a second time.
    if (!fShown) {
        fShown = true;
        Run();
    }
}

void BWindow::Hide()
{
    if (fHidden)
        return;
    fHidden = true;
    peer::ShowWindow(fPeer, false);
}

bool BWindow::IsHidden() const { return fHidden; }

void BWindow::Quit() { BLooper::Quit(); }

bool BWindow::QuitRequested() { return true; }

void BWindow::LoopEnded() { peer::ShowWindow(fPeer, false); }

void BWindow::DispatchMessage(BMessage* message, BHandler* handler)
{
    if (handler != this) {
        BLooper::DispatchMessage(message, handler);
        return;
    }
    switch (message->what) {
    case kUpdateViews:
        // Cleared before drawing, so a ScheduleUpdate made while a view draws posts a new message
        // instead of being swallowed.
        fUpdatePosted = false;
        UpdateIfNeeded();
        break;
    case kFrameResized:
        // The message carries no size; after two quick ResizeTo calls both reports give the latest
        // bounds.
        FrameResized(Bounds().Width(), Bounds().Height());
        break;
    case B_WINDOW_RESIZED: {
        float width, height;
        if (message->FindFloat("width", &width) != B_OK || message->FindFloat("height", &height) != B_OK)
            break;
        // The window system counts whole pixels: a size that rounds to the current one is this
        // window's own fractional size coming back, not a change.
        if (width == std::round(Bounds().Width()) && height == std::round(Bounds().Height()))
            break;
        // The widget already has this size, so only the frame and views follow; ResizeTo would
        // send the request back to it.
        ApplySize(width, height);
        FrameResized(width, height);
        break;
    }
    case B_WINDOW_ACTIVATED: {
        bool active = false;
        message->FindBool("active", &active);
        WindowActivated(active);
        break;
    }
    case B_KEY_DOWN: {
        const char* bytes = nullptr;
        if (message->FindString("bytes", &bytes) != B_OK || bytes[0] == '\0')
            break;
        std::vector<BView*> views;
        fTopView->CollectViews(&views);
        for (BView* view : views)
            if (view != fTopView && ((view->EventMask() & B_KEYBOARD_EVENTS) || view == fFocus))
                view->KeyDown(bytes, int32(std::strlen(bytes)));
        break;
    }
    default:
        BLooper::DispatchMessage(message, handler);
        break;
    }
}

void BWindow::MessageReceived(BMessage* message) { BLooper::MessageReceived(message); }

void BWindow::FrameResized(float, float) {}

void BWindow::WindowActivated(bool) {}

void BWindow::SetTitle(const char* title)
{
    fTitle = title != nullptr ? title : "";
    SetName(fTitle.c_str());
    peer::SetTitle(fPeer, fTitle);
}

const char* BWindow::Title() const { return fTitle.c_str(); }

uint32 BWindow::Flags() const { return fFlags; }

// The look is recorded; on this desktop every window keeps the window manager's title bar, since
// a tool-window look would take the player out of the task bar.
status_t BWindow::SetLook(window_look look)
{
    fLook = look;
    return B_OK;
}

window_look BWindow::Look() const { return fLook; }

void BWindow::SetSizeLimits(float minWidth, float maxWidth, float minHeight, float maxHeight)
{
    fMinWidth = minWidth;
    // A maximum below its minimum is raised to it (200 and 100 give 200 and 200), since std::clamp
    // in ResizeTo needs ordered bounds.
    fMaxWidth = std::max(minWidth, maxWidth);
    fMinHeight = minHeight;
    fMaxHeight = std::max(minHeight, maxHeight);
    peer::SetSizeLimits(fPeer, fMinWidth, fMaxWidth, fMinHeight, fMaxHeight);
    // Asks for the current size again so that the new limits take hold; a size that still fits
    // changes nothing.
    ResizeTo(Bounds().Width(), Bounds().Height());
}

void BWindow::GetSizeLimits(float* minWidth, float* maxWidth, float* minHeight, float* maxHeight) const
{
    if (minWidth != nullptr)
        *minWidth = fMinWidth;
    if (maxWidth != nullptr)
        *maxWidth = fMaxWidth;
    if (minHeight != nullptr)
        *minHeight = fMinHeight;
    if (maxHeight != nullptr)
        *maxHeight = fMaxHeight;
}

void BWindow::ResizeTo(float width, float height)
{
    // Within the size limits, and within the room the window has on its screen so that none of
    // it is out of reach; the minimum wins on a screen smaller than it.
    float maxWidth = fMaxWidth, maxHeight = fMaxHeight;
    float roomWidth, roomHeight;
    // With no room known, the size limits alone apply. With limits 300 to 2000 and a room of 1024,
    // a request for 1500 gives 1024; with a minimum of 1200 the upper bound becomes 1200, and so
    // does the width.
    if (peer::ScreenRoom(fPeer, &roomWidth, &roomHeight)) {
        maxWidth = std::max(fMinWidth, std::min(maxWidth, roomWidth));
        maxHeight = std::max(fMinHeight, std::min(maxHeight, roomHeight));
    }
    width = std::clamp(width, fMinWidth, maxWidth);
    height = std::clamp(height, fMinHeight, maxHeight);
    if (width == Bounds().Width() && height == Bounds().Height())
        return;
    // Done first, so Bounds() is right for the caller on return and a returning event of this
    // size, rounded, counts as no change.
    ApplySize(width, height);
    peer::ResizeWindow(fPeer, width, height);
    // Posted rather than called, so the hook runs from the message loop and not inside the caller.
    PostMessage(kFrameResized);
}

void BWindow::ResizeBy(float dw, float dh) { ResizeTo(Bounds().Width() + dw, Bounds().Height() + dh); }

void BWindow::ApplySize(float width, float height)
{
    // The top left corner stays: with left at 50, a width of 300 puts right at 350. The top view's
    // own frame starts at (0, 0).
    fFrame.right = fFrame.left + width;
    fFrame.bottom = fFrame.top + height;
    fTopView->SetFrame(BRect(0, 0, width, height));
}

void BWindow::MoveTo(float x, float y)
{
    fFrame.OffsetTo(x, y);
    peer::MoveWindow(fPeer, x, y);
}

BRect BWindow::Frame() const { return fFrame; }

BRect BWindow::Bounds() const { return BRect(0, 0, fFrame.Width(), fFrame.Height()); }

void BWindow::AddChild(BView* child, BView* before) { fTopView->AddChild(child, before); }

bool BWindow::RemoveChild(BView* child) { return fTopView->RemoveChild(child); }

int32 BWindow::CountChildren() const { return fTopView->CountChildren(); }

BView* BWindow::ChildAt(int32 index) const { return fTopView->ChildAt(index); }

BView* BWindow::CurrentFocus() const { return fFocus; }

void BWindow::SetFocusView(BView* view) { fFocus = view; }

void BWindow::ScheduleUpdate()
{
    // At most one update message is pending: ten calls before the looper gets to it post one.
    if (fUpdatePosted)
        return;
    fUpdatePosted = true;
    PostMessage(kUpdateViews);
}

void BWindow::UpdateIfNeeded()
{
    std::vector<BView*> views;
    fTopView->CollectViews(&views);
    for (BView* view : views)
        if (view->fNeedsUpdate)
            view->Update();
}

bool BWindow::IsFront() const { return peer::IsActive(fPeer); }

bool BWindow::IsActive() const { return peer::IsActive(fPeer); }

void BWindow::Activate(bool active)
{
    // A false argument is ignored; the window does not give up activation.
    if (active)
        peer::ActivateWindow(fPeer);
}

const std::shared_ptr<ViewPeer>& BWindow::Peer() const { return fPeer; }
