// Private to the interface kit's Qt side: the widgets of views that show what they draw. GUI
// thread only.
#pragma once

#include <QWidget>

class QPainter;
struct ViewPeer;

namespace peer {

// A plain view: paints the last picture handed over from its canvas.
class ViewWidget : public QWidget {
public:
    explicit ViewWidget(ViewPeer* peer) : fPeer(peer) {}

protected:
    void paintEvent(QPaintEvent*) override;
    // Drawn over the picture.
    virtual void PaintDecoration(QPainter&) {}

    ViewPeer* fPeer;  // outlives the widget: the widget is deleted before the peer lets go
};

// A box: a view with its border drawn over the picture.
class BoxWidget : public ViewWidget {
public:
    using ViewWidget::ViewWidget;

protected:
    void PaintDecoration(QPainter& painter) override;
};

}  // namespace peer
