// Private to the interface kit's Qt side: the style the sliders are drawn and driven by.
#pragma once

#include <QProxyStyle>

namespace peer {

// The application's style, except that the left button on a slider's bar puts the thumb at the
// click and starts dragging it there (Qt's own styles page toward the click), and that a
// horizontal slider's bar and thumb keep to the rows its hash marks leave them: the thumb is
// made shorter rather than cut off where the slider is lower than the style's thumb and marks.
class SliderStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                         SubControl subControl, const QWidget* widget) const override;

    // One for every slider, made on the GUI thread at the first call, deleted with the application.
    static SliderStyle* Shared();
};

}  // namespace peer
