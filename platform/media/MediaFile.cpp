#include <media/MediaFile.h>
#include <media/MediaTrack.h>

#include <track/MediaTrackBackend.h>

#include <malloc.h>

#include <algorithm>
#include <vector>

namespace BPrivate {

class MediaFileState {
public:
    explicit MediaFileState(const char* path) : backend(path) {}

    MediaFileBackend backend;
    std::vector<BMediaTrack*> tracks;  // handed out by TrackAt, not yet released
};

}  // namespace BPrivate

BMediaFile::BMediaFile(const entry_ref* ref)
    :
    fState(new BPrivate::MediaFileState(
        ref != nullptr && ref->Path() != nullptr ? ref->Path() : ""))
{
}

BMediaFile::~BMediaFile()
{
    CloseFile();
    delete fState;
    // The closed file's pictures were freed across the decode threads' heaps; they go back to
    // the system now, rather than stay resident until those heaps happen to be reused.
    malloc_trim(0);
}

status_t BMediaFile::InitCheck() const
{
    return fState->backend.InitCheck();
}

int32 BMediaFile::CountTracks() const
{
    return fState->backend.InitCheck() == B_OK ? fState->backend.CountStreams() : 0;
}

BMediaTrack* BMediaFile::TrackAt(int32 index)
{
    if (fState->backend.InitCheck() != B_OK || index < 0
        || index >= fState->backend.CountStreams())
        return nullptr;
    BMediaTrack* track
        = new BMediaTrack(new BPrivate::MediaTrackBackend(&fState->backend, index));
    fState->tracks.push_back(track);
    return track;
}

status_t BMediaFile::ReleaseTrack(BMediaTrack* track)
{
    auto it = std::find(fState->tracks.begin(), fState->tracks.end(), track);
    if (track == nullptr || it == fState->tracks.end())
        return B_BAD_VALUE;
    fState->tracks.erase(it);
    delete track;
    return B_OK;
}

status_t BMediaFile::CloseFile()
{
    std::vector<BMediaTrack*> tracks;
    tracks.swap(fState->tracks);
    for (BMediaTrack* track : tracks)
        delete track;
    return B_OK;
}
