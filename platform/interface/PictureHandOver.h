// Private to the interface kit's Qt side: the picture a drawing view shows, handed from the
// thread that draws it (any thread that holds the window's lock) to the GUI thread that paints it.
// The drawing thread draws in a buffer no paint holds and hands that very buffer over: a picture
// is not copied on its way to the screen. The buffers a paint let go are drawn in again, so that
// no new buffer of a picture's size is made per frame (which leaves the heap fragmented and makes
// every frame's memory fresh pages).
#pragma once

#include <QImage>

#include <mutex>
#include <vector>

class PictureHandOver {
public:
    // A buffer of size and format that no paint holds, to draw the next picture in: one let go,
    // else a new one. What it holds is undefined. Any thread that holds the window's lock.
    QImage TakeBuffer(QSize size, QImage::Format format);
    // Keeps buffer for TakeBuffer, so that later drawings do not wait for memory. Same threads.
    void Reserve(QImage buffer);
    // Shows picture from now on (the picture shown before is drawn in again once no paint holds
    // it). Same threads; waits only for another call on this view.
    void Put(QImage picture);
    // The picture last put (null before the first), as a shallow copy that stays valid while the
    // caller paints it. GUI thread; also the drawing thread, to go on from what was shown.
    QImage Current() const;

private:
    // Buffers let go that are kept for drawing again: the previous picture, which a paint may
    // still hold, and one more, so that a paint that holds one does not make a new one needed.
    static constexpr size_t kSpareBuffers = 2;

    // Guards both; held only to move buffers in and out or to take a shallow copy.
    mutable std::mutex fMutex;
    QImage fPicture;
    std::vector<QImage> fSpares;  // at most kSpareBuffers, newest last
};
