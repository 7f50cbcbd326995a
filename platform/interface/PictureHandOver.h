// Private to the interface kit's Qt side: the picture a drawing view shows, handed from the
// thread that draws it (any thread that holds the window's lock) to the GUI thread that paints it.
#pragma once

#include <QImage>

#include <mutex>

class PictureHandOver {
public:
    // Copies the finished canvas in. Any thread that holds the window's lock; waits only for
    // another Put or Current on this view.
    void Put(const QImage& canvas);
    // The picture last put (null before the first), as a shallow copy that stays valid while the
    // caller paints it. GUI thread.
    QImage Current() const;

private:
    // Guards the two buffers; held only to copy into them or to take a shallow copy.
    mutable std::mutex fMutex;
    QImage fPicture;
    QImage fSpare;  // the buffer that took the previous turn, while a paint may still hold it
};
