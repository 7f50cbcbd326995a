/*
 * Keeps a label's text and alignment and sends each change to its widget. The getters answer from
 * the kept copies, without asking the GUI thread.
 */
#include <interface/StringView.h>

#include <interface/QtPeers.h>

BStringView::BStringView(BRect frame, const char* name, const char* text, uint32 resizingMode, uint32 flags)
    : BView(frame, name, resizingMode, flags, peer_kind::string_view),
      fText(text != nullptr ? text : ""),
      fAlignment(B_ALIGN_LEFT)
{
    peer::SetText(Peer(), fText);
}

BStringView::~BStringView() = default;

void BStringView::SetText(const char* text)
{
    // Null is taken as an empty text, since a std::string must not be made from a null pointer.
    fText = text != nullptr ? text : "";
    peer::SetText(Peer(), fText);
}

const char* BStringView::Text() const { return fText.c_str(); }

void BStringView::SetAlignment(alignment flag)
{
    fAlignment = flag;
    peer::SetAlignment(Peer(), flag);
}

alignment BStringView::Alignment() const { return fAlignment; }
