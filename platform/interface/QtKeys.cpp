/*
 * Turns a Qt key press into a B_KEY_DOWN message and a shortcut character into a Qt key sequence.
 * A press is first reduced to its bytes, and a held Ctrl or an empty result ends the conversion
 * without a message. No state is kept between calls.
 */
#include <interface/QtKeys.h>

#include <app/AppDefs.h>
#include <interface/InterfaceDefs.h>
#include <kernel/OS.h>

#include <QByteArray>
#include <QKeyEvent>

namespace peer {

namespace {

// Text of a key press as the platform sends it: special keys as one-byte codes.
QByteArray KeyBytes(const QKeyEvent* event)
{
    // Matched by key before the text is looked at: arrows, Home and the like have no text in Qt,
    // so the default branch would drop them.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return QByteArray(1, char(B_RETURN));
    case Qt::Key_Backspace:
        return QByteArray(1, char(B_BACKSPACE));
    case Qt::Key_Tab:
        return QByteArray(1, char(B_TAB));
    case Qt::Key_Escape:
        return QByteArray(1, char(B_ESCAPE));
    case Qt::Key_Left:
        return QByteArray(1, char(B_LEFT_ARROW));
    case Qt::Key_Right:
        return QByteArray(1, char(B_RIGHT_ARROW));
    case Qt::Key_Up:
        return QByteArray(1, char(B_UP_ARROW));
    case Qt::Key_Down:
        return QByteArray(1, char(B_DOWN_ARROW));
    case Qt::Key_Delete:
        return QByteArray(1, char(B_DELETE));
    case Qt::Key_Home:
        return QByteArray(1, char(B_HOME));
    case Qt::Key_End:
        return QByteArray(1, char(B_END));
    case Qt::Key_PageUp:
        return QByteArray(1, char(B_PAGE_UP));
    case Qt::Key_PageDown:
        return QByteArray(1, char(B_PAGE_DOWN));
    case Qt::Key_Insert:
        return QByteArray(1, char(B_INSERT));
    default:
        // F1 to F35 share one byte; the receiver tells them apart by the message's "key".
        if (event->key() >= Qt::Key_F1 && event->key() <= Qt::Key_F35)
            return QByteArray(1, char(B_FUNCTION_KEY));
        return event->text().toUtf8();
    }
}

}  // namespace

std::optional<BMessage> KeyDownMessage(const QKeyEvent* event)
{
    const QByteArray bytes = KeyBytes(event);
    if ((event->modifiers() & Qt::ControlModifier) || bytes.isEmpty())
        return std::nullopt;
    BMessage message(B_KEY_DOWN);
    message.AddInt64("when", system_time());
    message.AddString("bytes", bytes.constData());
    // A scan code of 0 means the platform supplied none, so Qt's own key code stands in.
    message.AddInt32("key", event->nativeScanCode() != 0 ? int32(event->nativeScanCode()) : int32(event->key()));
    uint32 modifiers = 0;
    if (event->modifiers() & Qt::ShiftModifier)
        modifiers |= B_SHIFT_KEY;
    if (event->modifiers() & Qt::AltModifier)
        modifiers |= B_OPTION_KEY;
    message.AddInt32("modifiers", int32(modifiers));
    message.AddInt32("be:key_repeat", event->isAutoRepeat() ? 1 : 0);
    return message;
}

QKeySequence ShortcutFor(char shortcut, uint32 modifiers)
{
    if (shortcut == 0)
        return QKeySequence();
    // Qt's letter keys have the codes of the capitals, so 's' (0x73) becomes 'S' (0x53), which is
    // Qt::Key_S. Just the key of this combination is used below; with B_SHIFT_KEY the result is
    // Ctrl+Shift+S.
    QKeyCombination combination(Qt::ControlModifier,
                                Qt::Key(QChar(shortcut).toUpper().unicode()));
    Qt::KeyboardModifiers extra = Qt::ControlModifier;
    if (modifiers & B_SHIFT_KEY)
        extra |= Qt::ShiftModifier;
    if (modifiers & B_OPTION_KEY)
        extra |= Qt::AltModifier;
    return QKeySequence(QKeyCombination(extra, combination.key()));
}

}  // namespace peer
