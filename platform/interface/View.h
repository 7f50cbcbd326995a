// A rectangle of a window: frame, children, resizing mode, drawing and keys.
#pragma once

#include <app/Handler.h>
#include <interface/GraphicsDefs.h>
#include <interface/InterfaceDefs.h>
#include <interface/Rect.h>

#include <memory>
#include <vector>

class BBitmap;
class BWindow;
struct ViewPeer;
struct ViewCanvas;

// Private to the platform: which Qt widget stands for a view.
enum class peer_kind : uint8 { view, box, button, slider, string_view, menu_bar, menu, window };

class BView : public BHandler {
public:
    BView(BRect frame, const char* name, uint32 resizingMode, uint32 flags);
    virtual ~BView();

    // Called with the canvas cleared to the view colour when the view needs drawing, on the
    // window's thread with the window locked. Default: draws nothing.
    virtual void Draw(BRect updateRect);
    // Called for each key press while the view has the focus or asks for keyboard events; bytes
    // is the key's UTF-8 text, special keys as one-byte codes. Default: nothing.
    virtual void KeyDown(const char* bytes, int32 numBytes);
    // Called with B_FRAME_EVENTS after the view's size or place changed.
    virtual void FrameResized(float width, float height);
    virtual void FrameMoved(BPoint newPosition);
    virtual void AttachedToWindow();
    virtual void DetachedFromWindow();

    void AddChild(BView* child, BView* before = NULL);
    bool RemoveChild(BView* child);
    int32 CountChildren() const;
    BView* ChildAt(int32 index) const;
    BView* Parent() const;
    BWindow* Window() const;

    BRect Frame() const;   // in the parent's coordinates
    BRect Bounds() const;  // (0, 0, width, height)
    void MoveTo(float x, float y);
    void MoveBy(float dx, float dy);
    void ResizeTo(float width, float height);
    void ResizeBy(float dw, float dh);
    uint32 ResizingMode() const;
    void SetResizingMode(uint32 mode);
    uint32 Flags() const;
    void SetFlags(uint32 flags);

    void Show();
    void Hide();
    bool IsHidden() const;

    // Asks for Draw on the window's thread soon.
    void Invalidate();
    void Invalidate(BRect rect);
    // Paints the whole bitmap scaled into rect (view coordinates) and shows it. Safe from any
    // thread that holds the window lock.
    void DrawBitmap(const BBitmap* bitmap, BRect rect);
    void SetViewColor(rgb_color color);
    rgb_color ViewColor() const;

    status_t SetEventMask(uint32 mask, uint32 options = 0);
    uint32 EventMask() const;
    void MakeFocus(bool focus = true);
    bool IsFocus() const;

    // Private to the platform.
    const std::shared_ptr<ViewPeer>& Peer() const;

protected:
    BView(BRect frame, const char* name, uint32 resizingMode, uint32 flags, peer_kind kind);
    // The window this view belongs to changed (NULL when detached); controls point their peers
    // at the window here.
    virtual void WindowChanged(BWindow* window);

private:
    friend class BWindow;

    void SetWindow(BWindow* window);
    void ParentResized(float dw, float dh);
    void SetFrame(BRect frame);
    void Update();  // clears the canvas, calls Draw, shows the result; window locked
    void CollectViews(std::vector<BView*>* views);
    void DropCanvas();

    BRect fFrame;
    uint32 fResizingMode;
    uint32 fFlags;
    uint32 fEventMask;
    rgb_color fViewColor;
    bool fHidden;
    bool fNeedsUpdate;
    BView* fParent;
    BWindow* fWindow;
    std::vector<BView*> fChildren;
    std::shared_ptr<ViewPeer> fPeer;
    ViewCanvas* fCanvas;  // owned; made by the first drawing; window lock
};
