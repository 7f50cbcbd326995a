/*
 * Keeps the program's tree of views and mirrors it in the widgets through the peer calls. Joining
 * or leaving a window passes down the subtree, as does a change of size, which each child follows
 * by its resizing mode. Drawing is deferred: Invalidate marks the view and asks the window for an
 * update, and Update then prepares the canvas, calls Draw and publishes the result. The view owns
 * its canvas and drops it when its size no longer fits.
 */
#include <interface/View.h>

#include <interface/QtPeers.h>
#include <interface/Window.h>

#include <algorithm>

BView::BView(BRect frame, const char* name, uint32 resizingMode, uint32 flags)
    : BView(frame, name, resizingMode, flags, peer_kind::view)
{
}

// A view of the window kind makes no peer of its own, because the top view shares the window's
// widget.
BView::BView(BRect frame, const char* name, uint32 resizingMode, uint32 flags, peer_kind kind)
    : BHandler(name),
      fFrame(frame),
      fResizingMode(resizingMode),
      fFlags(flags),
      fEventMask(0),
      fViewColor(ui_color(B_PANEL_BACKGROUND_COLOR)),
      fHidden(false),
      fNeedsUpdate(false),
      fParent(nullptr),
      fWindow(nullptr),
      fPeer(kind == peer_kind::window ? nullptr : peer::Create(kind, frame, flags)),
      fCanvas(nullptr)
{
}

BView::~BView()
{
    while (!fChildren.empty()) {
        BView* child = fChildren.back();
        // Removed before it is deleted, so the child's destructor finds no parent and leaves this
        // list alone.
        RemoveChild(child);
        delete child;
    }
    // Detaches from the window too. By now the subclass part is gone, so its DetachedFromWindow
    // override is not called; it runs if the view is removed before it is deleted.
    if (fParent != nullptr)
        fParent->RemoveChild(this);
    DropCanvas();
    // A top view still in its window leaves the peer alone, since the window uses the same one.
    if (fPeer && (fWindow == nullptr || fWindow->fTopView != this))
        peer::Destroy(fPeer);
}

void BView::Draw(BRect) {}
void BView::KeyDown(const char*, int32) {}
void BView::FrameResized(float, float) {}
void BView::FrameMoved(BPoint) {}
void BView::AttachedToWindow() {}
void BView::DetachedFromWindow() {}
void BView::WindowChanged(BWindow*) {}

void BView::AddChild(BView* child, BView* before)
{
    // A view that already has a parent is refused and must be removed from it first.
    if (child == nullptr || child->fParent != nullptr)
        return;
    // When before is null or not a child, find gives the end and the child is appended.
    auto at = std::find(fChildren.begin(), fChildren.end(), before);
    fChildren.insert(at, child);
    // Parent and widget are linked before the window is set, so AttachedToWindow already sees the
    // finished tree.
    child->fParent = this;
    peer::SetParent(child->fPeer, fPeer);
    if (fWindow != nullptr)
        child->SetWindow(fWindow);
}

bool BView::RemoveChild(BView* child)
{
    auto it = std::find(fChildren.begin(), fChildren.end(), child);
    if (child == nullptr || it == fChildren.end())
        return false;
    fChildren.erase(it);
    // The parent is cleared after this call, so DetachedFromWindow can still use it. The caller
    // owns the child from here on.
    child->SetWindow(nullptr);
    child->fParent = nullptr;
    peer::SetParent(child->fPeer, nullptr);
    return true;
}

int32 BView::CountChildren() const { return int32(fChildren.size()); }

BView* BView::ChildAt(int32 index) const
{
    return index >= 0 && size_t(index) < fChildren.size() ? fChildren[size_t(index)] : nullptr;
}

BView* BView::Parent() const
{
    // The window's own top view is not a parent the program sees.
    return fParent != nullptr && fWindow != nullptr && fParent == fWindow->fTopView ? nullptr : fParent;
}

BWindow* BView::Window() const { return fWindow; }

// Hooks run in a fixed order. On leaving, a parent's DetachedFromWindow comes before its
// children's; on joining, WindowChanged goes from parent to child, but AttachedToWindow reaches
// the children first, so a parent can rely on them being attached.
void BView::SetWindow(BWindow* window)
{
    if (fWindow == window)
        return;
    if (fWindow != nullptr) {
        // Called while fWindow still holds the old window, so the hook can use it.
        DetachedFromWindow();
        if (fWindow->fFocus == this)
            fWindow->fFocus = nullptr;
        if (fWindow->fTopView != this)
            fWindow->RemoveHandler(this);
    }
    fWindow = window;
    if (window != nullptr) {
        if (window->fTopView != this)
            window->AddHandler(this);
        // From here on the widget's events go to this view through the window's port.
        peer::SetTarget(fPeer, window->Port(), this);
    }
    WindowChanged(window);
    for (BView* child : fChildren)
        child->SetWindow(window);
    if (window != nullptr) {
        AttachedToWindow();
        if (fFlags & B_WILL_DRAW)
            Invalidate();
    }
}

BRect BView::Frame() const { return fFrame; }

BRect BView::Bounds() const { return BRect(0, 0, fFrame.Width(), fFrame.Height()); }

void BView::SetFrame(BRect frame)
{
    const BRect old = fFrame;
    if (old == frame)
        return;
    // Stored before the children and hooks run, so they read the new frame.
    fFrame = frame;
    // The window's top view shares the window's widget, which the window sizes itself.
    if (fWindow == nullptr || fWindow->fTopView != this)
        peer::SetGeometry(fPeer, frame);
    const float dw = frame.Width() - old.Width();
    const float dh = frame.Height() - old.Height();
    // A move alone does not concern the children, whose frames are relative to this view.
    if (dw != 0 || dh != 0) {
        for (BView* child : fChildren)
            child->ParentResized(dw, dh);
        if (fFlags & B_WILL_DRAW)
            Invalidate();
        if (fFlags & B_FRAME_EVENTS)
            FrameResized(frame.Width(), frame.Height());
    }
    if ((old.left != frame.left || old.top != frame.top) && (fFlags & B_FRAME_EVENTS))
        FrameMoved(frame.LeftTop());
}

// Moves each edge by the rule of the resizing mode for that edge.
void BView::ParentResized(float dw, float dh)
{
    auto shift = [](uint32 rule, float delta) -> float {
        switch (rule) {
        case _VIEW_BOTTOM_:
        case _VIEW_RIGHT_:
            return delta;
        case _VIEW_CENTER_:
            return delta / 2;
        default:
            return 0;
        }
    };
    BRect frame = fFrame;
    // The mode holds four bits for each edge, from high to low top, left, bottom and right. If the
    // parent grows 20 wider, a view whose left edge stays and whose right edge follows the right
    // gets 20 wider, one with both edges following the right moves by 20, and one with both
    // centred moves by 10.
    frame.top += shift((fResizingMode >> 12) & 0xf, dh);
    frame.left += shift((fResizingMode >> 8) & 0xf, dw);
    frame.bottom += shift((fResizingMode >> 4) & 0xf, dh);
    frame.right += shift(fResizingMode & 0xf, dw);
    // SetFrame passes the change on to this view's own children, so the whole subtree follows.
    SetFrame(frame);
}

void BView::MoveTo(float x, float y) { SetFrame(fFrame.OffsetToCopy(x, y)); }

void BView::MoveBy(float dx, float dy) { MoveTo(fFrame.left + dx, fFrame.top + dy); }

void BView::ResizeTo(float width, float height)
{
    SetFrame(BRect(fFrame.left, fFrame.top, fFrame.left + width, fFrame.top + height));
}

void BView::ResizeBy(float dw, float dh) { ResizeTo(fFrame.Width() + dw, fFrame.Height() + dh); }

uint32 BView::ResizingMode() const { return fResizingMode; }
// Takes effect at the parent's next resize; the frame is not changed now.
void BView::SetResizingMode(uint32 mode) { fResizingMode = mode; }
uint32 BView::Flags() const { return fFlags; }
void BView::SetFlags(uint32 flags) { fFlags = flags; }

void BView::Show()
{
    fHidden = false;
    peer::SetVisible(fPeer, true);
}

void BView::Hide()
{
    fHidden = true;
    peer::SetVisible(fPeer, false);
}

// Tells this view's own state: a view inside a hidden parent still answers false.
bool BView::IsHidden() const { return fHidden; }

void BView::Invalidate()
{
    // Repeated calls before the update just set the same flag again.
    fNeedsUpdate = true;
    if (fWindow != nullptr)
        fWindow->ScheduleUpdate();
}

// The area is not used: the whole view is drawn again.
void BView::Invalidate(BRect) { Invalidate(); }

void BView::Update()
{
    // Cleared before Draw, so an Invalidate made while drawing asks for another update instead of
    // being lost.
    fNeedsUpdate = false;
    if (!(fFlags & B_WILL_DRAW))
        return;
    // Every update starts from a clear canvas of the view's current size, so that what the view
    // drew at another size does not stay on screen. A view whose widget shows its canvas gets one
    // here, at its first update, not at its first drawing: the canvas and the picture published
    // from it are then made on the window's thread before a playback's first frame, which would
    // otherwise wait for their memory (16 MB at 1080p) and be late.
    if (fCanvas && !peer::CanvasFits(fCanvas, Bounds()))
        DropCanvas();
    if (fCanvas)
        peer::ClearCanvas(fCanvas, fViewColor);
    else if (peer::ShowsCanvas(fPeer))
        fCanvas = peer::CreateCanvas(fPeer, Bounds(), fViewColor);
    Draw(Bounds());
    // Tested again because Draw may have made the canvas through DrawBitmap.
    if (fCanvas)
        peer::Publish(fPeer, fCanvas);
}

// May be called outside an update: it draws over what the canvas holds and publishes at once,
// without waiting for the window.
void BView::DrawBitmap(const BBitmap* bitmap, BRect rect)
{
    if (bitmap == nullptr)
        return;
    if (fCanvas && !peer::CanvasFits(fCanvas, Bounds()))
        DropCanvas();
    // Also reached when the canvas was just dropped for its size, so the bitmap lands on a fresh
    // background.
    if (!fCanvas)
        fCanvas = peer::CreateCanvas(fPeer, Bounds(), fViewColor);
    peer::DrawBitmap(fCanvas, bitmap, rect);
    peer::Publish(fPeer, fCanvas);
}

void BView::SetViewColor(rgb_color color)
{
    // Used from the next update on; the widget shows only what the canvas was filled with.
    fViewColor = color;
}

rgb_color BView::ViewColor() const { return fViewColor; }

status_t BView::SetEventMask(uint32 mask, uint32)
{
    fEventMask = mask;
    return B_OK;
}

uint32 BView::EventMask() const { return fEventMask; }

void BView::MakeFocus(bool focus)
{
    if (fWindow == nullptr)
        return;
    if (focus)
        fWindow->SetFocusView(this);
    else if (fWindow->fFocus == this)
        fWindow->SetFocusView(nullptr);
}

bool BView::IsFocus() const { return fWindow != nullptr && fWindow->fFocus == this; }

const std::shared_ptr<ViewPeer>& BView::Peer() const { return fPeer; }

// Adds each view before its children, in child order, and appends to what the list already holds.
void BView::CollectViews(std::vector<BView*>* views)
{
    views->push_back(this);
    for (BView* child : fChildren)
        child->CollectViews(views);
}

void BView::DropCanvas()
{
    peer::DeleteCanvas(fCanvas);
    // Cleared so that the next Update or DrawBitmap makes a new canvas instead of using the
    // deleted one.
    fCanvas = nullptr;
}
