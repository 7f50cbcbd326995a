/*
 * Remembers the border style for Border() and passes it to the Qt peer, both at construction and
 * at each change.
 */
#include <interface/Box.h>

#include <interface/QtPeers.h>

BBox::BBox(BRect frame, const char* name, uint32 resizingMode, uint32 flags, border_style border)
    : BView(frame, name, resizingMode, flags, peer_kind::box), fBorder(border)
{
    peer::SetBorder(Peer(), border);
}

BBox::~BBox() = default;

void BBox::SetBorder(border_style border)
{
    fBorder = border;
    peer::SetBorder(Peer(), border);
}

border_style BBox::Border() const { return fBorder; }
