#include <QWidget>

namespace test {

template <typename T>
T* FindAt(QWidget* window, int x, int y, int width, int height)
{
    for (T* child : window->findChildren<T*>()) {
        const QPoint origin = child->mapTo(window, QPoint(0, 0));
        if (origin == QPoint(x, y) && child->size() == QSize(width, height))
            return child;
    }
    return nullptr;
}

}  // namespace test
