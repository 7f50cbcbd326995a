// Menus: a menu bar and a menu are widgets, a menu item is an action whose choice or shortcut
// sends the item's message.
#include <interface/QtPeers.h>

#include <interface/QtKeys.h>
#include <interface/ViewPeer.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include <algorithm>
#include <atomic>

namespace peer {

// The peer is returned at once, while the QAction is made in posted work; until that has run, the
// peer's object is null.
std::shared_ptr<ViewPeer> CreateAction(const std::string& label, char shortcut, uint32 modifiers, bool separator)
{
    auto made = std::make_shared<ViewPeer>(peer_kind::menu);
    gui::Post([made, text = QString::fromStdString(label), shortcut, modifiers, separator] {
        auto* action = new QAction(text);
        action->setSeparator(separator);
        action->setShortcut(ShortcutFor(shortcut, modifiers));
        ViewPeer* peer = made.get();
        QObject::connect(action, &QAction::triggered, action, [peer, action] {
            // Qt toggles a checkable action before it emits triggered. Choosing an unmarked item
            // would leave it checked, so the stored mark is put back before the message goes out.
            if (action->isCheckable())
                action->setChecked(peer->gui.marked);  // the item's mark is the program's to change
            Invoke(peer, peer->gui.invocation);
        });
        made->gui.object = action;
    });
    return made;
}

void AddAction(const std::shared_ptr<ViewPeer>& menu, const std::shared_ptr<ViewPeer>& action)
{
    if (!menu || !action)
        return;
    gui::Post([menu, action] {
        auto* qaction = qobject_cast<QAction*>(action->gui.object.data());
        QWidget* widget = qobject_cast<QWidget*>(menu->gui.object.data());
        if (qaction == nullptr || widget == nullptr)
            return;
        // QWidget::addAction takes no ownership; as a child, the action is deleted together with
        // its menu.
        qaction->setParent(widget);
        widget->addAction(qaction);
    });
}

void AddSubmenu(const std::shared_ptr<ViewPeer>& parent, const std::shared_ptr<ViewPeer>& menu, const std::string& label)
{
    if (!parent || !menu)
        return;
    gui::Post([parent, menu, text = QString::fromStdString(label)] {
        auto* qmenu = qobject_cast<QMenu*>(menu->gui.object.data());
        QWidget* widget = qobject_cast<QWidget*>(parent->gui.object.data());
        if (qmenu == nullptr || widget == nullptr)
            return;
        qmenu->setTitle(text);
        // The flags are passed on because setParent with the parent alone would clear them, and
        // the menu would lose its pop-up window type.
        qmenu->setParent(widget, qmenu->windowFlags());
        if (auto* bar = qobject_cast<QMenuBar*>(widget))
            bar->addMenu(qmenu);
        else if (auto* up = qobject_cast<QMenu*>(widget))
            up->addMenu(qmenu);
    });
}

void SetMarked(const std::shared_ptr<ViewPeer>& action, bool marked)
{
    if (!action)
        return;
    gui::Post([action, marked] {
        // Stored before the action is looked up, because the triggered handler restores the check
        // mark from this value.
        action->gui.marked = marked;
        if (auto* qaction = qobject_cast<QAction*>(action->gui.object.data())) {
            // Made checkable on the first call, even for false, so an item that was never given a
            // mark has no check state to toggle.
            qaction->setCheckable(true);
            qaction->setChecked(marked);
        }
    });
}

float MenuBarHeight()
{
    // Pixels; 0 until the GUI thread has measured it. Any thread.
    static std::atomic<int> measuredHeight{0};
    // Threads that find 0 together each measure and store a height, which needs no lock. The lower
    // bound of 1 keeps a measured height from being taken for "not measured yet".
    if (measuredHeight == 0) {
        gui::Call([] {
            QMenuBar bar;
            bar.setNativeMenuBar(false);
            bar.addMenu("File");
            measuredHeight = std::max(1, bar.sizeHint().height());
        });
    }
    return float(measuredHeight.load());
}

}  // namespace peer
