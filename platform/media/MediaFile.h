// A media file opened for reading; its tracks are the file's streams.
#pragma once

#include <storage/Entry.h>
#include <support/SupportDefs.h>

class BMediaTrack;

namespace BPrivate {
class MediaFileState;
}

// Not thread-safe itself: call a file's functions from one thread at a time (tracks, once
// made, may be used from any thread).
class BMediaFile {
public:
    // Opens and probes the file. Work is bounded: a hostile file fails, it never hangs.
    BMediaFile(const entry_ref* ref);
    // Releases every track still out, then closes the file.
    virtual ~BMediaFile();

    // B_OK only for a regular, readable file that the demuxer opens and probes;
    // B_ENTRY_NOT_FOUND, B_PERMISSION_DENIED, B_BAD_VALUE (not a regular file or no
    // reference), B_MEDIA_BAD_FORMAT (unknown or broken contents) or another error.
    status_t InitCheck() const;

    int32 CountTracks() const;  // 0 when InitCheck failed
    // A new track for stream index on each call, owned by this file; NULL for a bad index or
    // a file that failed InitCheck. The track's own InitCheck tells whether it is usable.
    BMediaTrack* TrackAt(int32 index);
    // Deletes a track made by this file's TrackAt; B_BAD_VALUE for any other pointer.
    status_t ReleaseTrack(BMediaTrack* track);
    // Releases every track still out. The file stays open: TrackAt still works.
    status_t CloseFile();

private:
    BMediaFile(const BMediaFile&) = delete;
    BMediaFile& operator=(const BMediaFile&) = delete;

    BPrivate::MediaFileState* fState;
};
