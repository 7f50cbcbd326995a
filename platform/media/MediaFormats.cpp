/*
 * Starts the media kit's records from zeroed bytes, and answers questions about a media_format by
 * its type, which decides the member of the union u that may be read.
 */
#include <media/MediaDefs.h>
#include <media/MediaFormats.h>

#include <cstring>

// A record that outgrows the reserved bytes stops the build here.
static_assert(sizeof(media_format{}.u._reserved_) == sizeof(media_format{}.u),
    "the reserved bytes must cover the whole union");

media_header::media_header()
{
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
}

media_decode_info::media_decode_info()
{
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    // Set after the memset, which would wipe it: with 0 here, BMediaTrack::ReadFrames consumes a
    // frame without writing the buffer.
    time_to_decode = kDecodeWithoutLimit;
}

media_format::media_format()
{
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
}

bool media_format::IsAudio() const
{
    return type == B_MEDIA_RAW_AUDIO || type == B_MEDIA_ENCODED_AUDIO;
}

bool media_format::IsVideo() const
{
    return type == B_MEDIA_RAW_VIDEO || type == B_MEDIA_ENCODED_VIDEO;
}

uint32 media_format::Width() const
{
    // Tested before u is read: an audio record keeps other fields in these bytes.
    if (type == B_MEDIA_RAW_VIDEO)
        return u.raw_video.display.line_width;
    if (type == B_MEDIA_ENCODED_VIDEO)
        return u.encoded_video.output.display.line_width;
    return 0;
}

uint32 media_format::Height() const
{
    if (type == B_MEDIA_RAW_VIDEO)
        return u.raw_video.display.line_count;
    if (type == B_MEDIA_ENCODED_VIDEO)
        return u.encoded_video.output.display.line_count;
    return 0;
}

color_space media_format::ColorSpace() const
{
    if (type == B_MEDIA_RAW_VIDEO)
        return u.raw_video.display.format;
    // MediaTrackBackend's constructor fills in only the width and height of this display.
    if (type == B_MEDIA_ENCODED_VIDEO)
        return u.encoded_video.output.display.format;
    return B_NO_COLOR_SPACE;
}
