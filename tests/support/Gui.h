// Helpers for tests on real windows: the test's main thread is the GUI thread, so waiting means
// processing Qt events until a condition holds.
#pragma once

#include <app/Looper.h>

#include <QString>

#include <functional>
#include <ostream>

// Failed expectations on Qt strings print the text, not its bytes.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

class QMessageBox;
class QRect;
class QSlider;
class QWidget;

namespace test {

// How long a test watches for something that must not happen, in milliseconds: what it watches
// for, when it does happen, happens within a few milliseconds, so this is long enough to see it
// even on a loaded two-core machine, and short enough to keep the suite quick.
constexpr int kQuietMs = 300;

// Processes Qt events until done() is true or the timeout passes; returns done().
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 10000);
// Waits until the looper has handled everything posted to it and the GUI thread has handled what
// the looper asked of it.
bool WaitForIdle(BLooper* looper, int timeoutMs = 10000);
// The top-level window on screen with this title; NULL when none appears in time.
QWidget* WaitForWindow(const QString& title, int timeoutMs = 10000);
// The modal alert on screen; NULL when none appears in time.
QMessageBox* WaitForAlert(int timeoutMs = 10000);
// Clicks the alert's button with this label, as a user would, and waits until it has gone.
void ClickAlertButton(QMessageBox* alert, const QString& label);
// Makes the window active again, as a user's click would after a dialog closed.
void Activate(QWidget* window);
// Where the slider's thumb is drawn now, in the slider's coordinates, as its style places it.
QRect SliderThumb(QSlider* slider);
// The child widget whose geometry in its window is exactly this Qt rectangle, of type T.
template <typename T>
T* FindAt(QWidget* window, int x, int y, int width, int height);

}  // namespace test

#include "Gui.inl"
