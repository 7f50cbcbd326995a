#include <storage/FilePanel.h>

#include <app/Application.h>
#include <app/GuiThread.h>
#include <app/Message.h>
#include <interface/QtPeers.h>
#include <interface/Window.h>

#include <QFileDialog>
#include <QIdentityProxyModel>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QStringList>

#include <atomic>
#include <mutex>

// The panel's Qt side: the dialog is made on the GUI thread when first shown. The target and the
// message are copied here; guarded by mutex, since the GUI thread reads them on a choice.
struct FilePanelPeer {
    QPointer<QFileDialog> dialog;  // GUI thread only
    std::mutex mutex;
    BMessenger target;
    BMessage message;
    std::atomic<bool> showing{false};
    file_panel_mode mode = B_OPEN_PANEL;
    uint32 flavors = B_FILE_NODE;
    bool multiple = false;
    bool modal = false;
    bool hideWhenDone = true;
    std::string directory;
    // The window the panel's choice goes to: the panel sits over it and gives it back the
    // keyboard when it closes. Set on the target's thread before the panel is first shown.
    std::shared_ptr<ViewPeer> owner;
};

namespace {

// Qt's file system model gives its first header section a new blank 16-pixel picture at every
// call, to line the header up with the files' icons. The header draws it through the pixmap
// cache under a name made from the picture's identity, so each drawing of the header added a
// name that is never asked for again, and Qt 6.4's cache keeps the names of the pictures it
// evicts: the player grew by about 2 MB an hour of use of the panel. This model passes the
// files through and gives the header one blank picture, kept.
class PanelModel : public QIdentityProxyModel {
public:
    explicit PanelModel(QObject* parent) : QIdentityProxyModel(parent), fSpacer(16, 1)
    {
        fSpacer.fill(Qt::transparent);
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (role == Qt::DecorationRole && section == 0)
            return fSpacer;
        return QIdentityProxyModel::headerData(section, orientation, role);
    }

private:
    QPixmap fSpacer;
};

void Deliver(const std::shared_ptr<FilePanelPeer>& peer, const QStringList& files)
{
    BMessage message;
    BMessenger target;
    {
        std::lock_guard<std::mutex> lock(peer->mutex);
        message = peer->message;
        target = peer->target;
    }
    for (const QString& file : files) {
        entry_ref ref(file.toLocal8Bit().constData());
        message.AddRef("refs", &ref);
    }
    target.SendMessage(&message);
}

QFileDialog* MakeDialog(const std::shared_ptr<FilePanelPeer>& peer)
{
    auto* dialog = new QFileDialog(peer::WidgetOf(peer->owner), peer->mode == B_OPEN_PANEL ? "Open" : "Save");
    dialog->setProxyModel(new PanelModel(dialog));
    dialog->setAcceptMode(peer->mode == B_OPEN_PANEL ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    if (peer->mode == B_OPEN_PANEL) {
        const bool directories = (peer->flavors & B_DIRECTORY_NODE) && !(peer->flavors & B_FILE_NODE);
        dialog->setFileMode(directories ? QFileDialog::Directory
                                        : peer->multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    }
    if (!peer->directory.empty())
        dialog->setDirectory(QString::fromStdString(peer->directory));
    dialog->setWindowModality(peer->modal ? Qt::ApplicationModal : Qt::NonModal);
    std::weak_ptr<FilePanelPeer> weak = peer;
    QObject::connect(dialog, &QFileDialog::filesSelected, dialog, [weak](const QStringList& files) {
        if (auto peer = weak.lock())
            Deliver(peer, files);
    });
    QObject::connect(dialog, &QFileDialog::finished, dialog, [weak, dialog](int) {
        if (auto peer = weak.lock()) {
            // The dialog is kept for the next Show: Qt does not give back all a dialog made, so
            // one per open would grow the player for ever. Hidden, it must not keep the keyboard
            // focus in its fields: its window gets the keyboard back.
            peer->showing = false;
            if (QWidget* focused = dialog->focusWidget())
                focused->clearFocus();
            if (QWidget* owner = peer::WidgetOf(peer->owner)) {
                owner->activateWindow();
                owner->setFocus(Qt::ActiveWindowFocusReason);
            }
        }
    });
    return dialog;
}

}  // namespace

BFilePanel::BFilePanel(file_panel_mode mode, BMessenger* target, const entry_ref* directory,
                       uint32 nodeFlavors, bool allowMultipleSelection, BMessage* message, BRefFilter*,
                       bool modal, bool hideWhenDone)
    : fPeer(std::make_shared<FilePanelPeer>()), fMode(mode)
{
    fPeer->mode = mode;
    fPeer->flavors = nodeFlavors != 0 ? nodeFlavors : B_FILE_NODE;
    fPeer->multiple = allowMultipleSelection;
    fPeer->modal = modal;
    fPeer->hideWhenDone = hideWhenDone;
    fPeer->target = target != nullptr ? *target : be_app_messenger;
    fPeer->message = message != nullptr ? *message : BMessage(B_REFS_RECEIVED);
    if (directory != nullptr)
        fPeer->directory = directory->Path();
}

BFilePanel::~BFilePanel()
{
    gui::Post([peer = fPeer] { delete peer->dialog.data(); });
}

void BFilePanel::Show()
{
    fPeer->showing = true;
    if (!fPeer->owner) {
        BLooper* looper = nullptr;
        std::lock_guard<std::mutex> lock(fPeer->mutex);
        fPeer->target.Target(&looper);
        if (auto* window = dynamic_cast<BWindow*>(looper))
            fPeer->owner = window->Peer();
    }
    gui::Post([peer = fPeer] {
        if (!peer->dialog)
            peer->dialog = MakeDialog(peer);
        else if (auto* name = peer->dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            name->setText(QString());  // the name typed last time goes, and its undo history
        peer->dialog->show();
        peer->dialog->raise();
        peer->dialog->activateWindow();
    });
}

void BFilePanel::Hide()
{
    fPeer->showing = false;
    gui::Post([peer = fPeer] {
        if (peer->dialog)
            peer->dialog->hide();
    });
}

bool BFilePanel::IsShowing() const { return fPeer->showing; }

void BFilePanel::SetTarget(BMessenger target)
{
    std::lock_guard<std::mutex> lock(fPeer->mutex);
    fPeer->target = target;
}

file_panel_mode BFilePanel::PanelMode() const { return fMode; }
