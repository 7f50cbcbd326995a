// Private to the interface kit's Qt side: the top-level widget that stands for a BWindow. GUI
// thread only.
#pragma once

#include <QWidget>

struct ViewPeer;

namespace peer {

// Reports the window system's events to the window's looper: the close box as
// B_QUIT_REQUESTED, a resize by the user as B_WINDOW_RESIZED (not the echo of the window's own
// ResizeTo), a change of keyboard focus as B_WINDOW_ACTIVATED, and keys as B_KEY_DOWN.
class WindowWidget : public QWidget {
public:
    explicit WindowWidget(ViewPeer* peer);

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void RefreshActive();

    ViewPeer* fPeer;  // outlives the widget: the widget is deleted before the peer lets go
};

}  // namespace peer
