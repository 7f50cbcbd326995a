// A window: a looper with its own thread from Show() on, holding a tree of views.
#pragma once

#include <app/Looper.h>
#include <interface/Rect.h>
#include <interface/View.h>

#include <atomic>
#include <memory>
#include <string>

enum window_type {
    B_UNTYPED_WINDOW = 0,
    B_TITLED_WINDOW = 1,
    B_MODAL_WINDOW = 3,
    B_DOCUMENT_WINDOW = 11,
    B_BORDERED_WINDOW = 20,
    B_FLOATING_WINDOW = 21,
};

enum window_look {
    B_TITLED_WINDOW_LOOK = 1,
    B_MODAL_WINDOW_LOOK = 3,
    B_FLOATING_WINDOW_LOOK = 7,
    B_DOCUMENT_WINDOW_LOOK = 11,
    B_NO_BORDER_WINDOW_LOOK = 19,
    B_BORDERED_WINDOW_LOOK = 20,
};

// Window flags.
enum : uint32 {
    B_NOT_MOVABLE = 0x00000001,
    B_NOT_CLOSABLE = 0x00000020,
    B_NOT_ZOOMABLE = 0x00000040,
    B_NOT_MINIMIZABLE = 0x00004000,
    B_NOT_RESIZABLE = 0x00000002,
    B_NOT_H_RESIZABLE = 0x00000004,
    B_NOT_V_RESIZABLE = 0x00000008,
    B_OUTLINE_RESIZE = 0x00001000,
    B_ASYNCHRONOUS_CONTROLS = 0x00080000,
};

enum : uint32 {
    B_CURRENT_WORKSPACE = 0,
    B_ALL_WORKSPACES = 0xffffffff,
};

class BWindow : public BLooper {
public:
    BWindow(BRect frame, const char* title, window_type type, uint32 flags,
            uint32 workspace = B_CURRENT_WORKSPACE);
    virtual ~BWindow();

    // The first Show() starts the window's thread and puts the window on screen.
    void Show();
    void Hide();
    bool IsHidden() const;
    virtual void Quit();
    virtual bool QuitRequested();
    virtual void DispatchMessage(BMessage* message, BHandler* handler);
    virtual void MessageReceived(BMessage* message);
    // Called on the window's thread once for every change of the window's size, whether the user
    // or ResizeTo made it.
    virtual void FrameResized(float width, float height);
    virtual void WindowActivated(bool active);

    void SetTitle(const char* title);
    const char* Title() const;
    uint32 Flags() const;
    status_t SetLook(window_look look);
    window_look Look() const;
    void SetSizeLimits(float minWidth, float maxWidth, float minHeight, float maxHeight);
    void GetSizeLimits(float* minWidth, float* maxWidth, float* minHeight, float* maxHeight) const;
    // Bounds() becomes (0, 0, width, height), held to the size limits and, once the window is
    // shown, to the available area of its screen (the window is moved into that area).
    void ResizeTo(float width, float height);
    void ResizeBy(float dw, float dh);
    void MoveTo(float x, float y);
    BRect Frame() const;   // screen coordinates
    BRect Bounds() const;  // (0, 0, width, height)

    void AddChild(BView* child, BView* before = NULL);
    bool RemoveChild(BView* child);
    int32 CountChildren() const;
    BView* ChildAt(int32 index) const;
    BView* CurrentFocus() const;

    // Draws every view that waits for an update, now.
    void UpdateIfNeeded();
    // True while this window is the active (frontmost) window of the desktop.
    bool IsFront() const;
    bool IsActive() const;
    void Activate(bool active = true);

    // Private to the platform: the window's top-level widget.
    const std::shared_ptr<ViewPeer>& Peer() const;

protected:
    virtual void LoopEnded();

private:
    friend class BView;

    void ApplySize(float width, float height);
    void ScheduleUpdate();
    void SetFocusView(BView* view);

    std::string fTitle;
    window_look fLook;
    uint32 fFlags;
    BRect fFrame;
    float fMinWidth, fMaxWidth, fMinHeight, fMaxHeight;
    bool fHidden;
    bool fShown;
    bool fUpdatePosted;
    BView* fTopView;
    BView* fFocus;
    std::shared_ptr<ViewPeer> fPeer;  // the top-level widget; also the top view's peer
};
