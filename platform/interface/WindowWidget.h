// Private to the interface kit's Qt side: the top-level widget that stands for a BWindow. GUI
// thread only.
#pragma once

#include <QSize>
#include <QWidget>

struct ViewPeer;

namespace peer {

// Reports the window system's events to the window's looper: the close box as
// B_QUIT_REQUESTED, a resize by the user as B_WINDOW_RESIZED (not the echo of the window's own
// ResizeTo), a change of keyboard focus as B_WINDOW_ACTIVATED, and keys as B_KEY_DOWN. Keeps the
// peer's screen room up to date while the window is shown.
class WindowWidget : public QWidget {
public:
    explicit WindowWidget(ViewPeer* peer);

    // Resizes the window to size (pixels) as the window's own request, held within the available
    // area of its screen, and moves it so that its frame lies within that area (a move that a
    // Wayland compositor ignores: there the size is held to the area less Qt's decorations).
    void ResizeWithinScreen(QSize size);

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void RefreshActive();
    // Measures the screen room anew and stores it in the peer; empty while the window is hidden.
    QSize MeasureScreenRoom();
    void ReportSize(QSize size);

    ViewPeer* fPeer;  // outlives the widget: the widget is deleted before the peer lets go
};

}  // namespace peer
