// Media types, seek flags and the per-buffer records of the media kit.
#pragma once

#include <support/SupportDefs.h>

#include <cstddef>

// Kind of data a track carries or a format describes.
enum media_type : int32 {
    B_MEDIA_NO_TYPE = -1,
    B_MEDIA_UNKNOWN_TYPE = 0,   // a stream that is neither audio nor video (subtitles, data)
    B_MEDIA_RAW_AUDIO = 1,
    B_MEDIA_RAW_VIDEO = 2,
    B_MEDIA_TEXT = 6,
    B_MEDIA_ENCODED_AUDIO = 10,
    B_MEDIA_ENCODED_VIDEO = 11,
};

// Flags of BMediaTrack::SeekToFrame and SeekToTime. With neither flag a seek behaves as
// B_MEDIA_SEEK_CLOSEST_BACKWARD.
enum media_seek_type : int32 {
    B_MEDIA_SEEK_CLOSEST_FORWARD = 1,   // nearest keyframe at or after the target
    B_MEDIA_SEEK_CLOSEST_BACKWARD = 2,  // nearest keyframe at or before the target
};

// Posted by the media kit to the looper whose thread opened a BMediaFile, once the frame counts
// of the file's tracks have become exact. Where the container does not list every frame, a long
// file is indexed in the background after it opened, and CountFrames() and Duration() are
// estimates until then; from this message on they change no more. The message has no fields.
enum : uint32 {
    B_MEDIA_FRAME_COUNTS_KNOWN = 0x5f4d464b,  // '_MFK'
};

// Byte order of raw audio samples.
enum : uint32 {
    B_MEDIA_BIG_ENDIAN = 1,
    B_MEDIA_LITTLE_ENDIAN = 2,
    B_MEDIA_HOST_ENDIAN = B_MEDIA_LITTLE_ENDIAN,
};

// What BMediaTrack::ReadFrames reports about the data it delivered.
struct media_header {
    media_type type;     // B_MEDIA_RAW_VIDEO or B_MEDIA_RAW_AUDIO
    size_t size_used;    // bytes of the caller's buffer that hold delivered data
    bigtime_t start_time;  // presentation time of the first delivered frame, microseconds from
                           // the start of the track (frame 0 is time 0)
    int64 frame;         // number of the first delivered frame (video frame or sample frame)
    union {
        struct {
            uint32 field_sequence;  // same as frame, modulo 2^32
            bool keyframe;          // the delivered picture is a keyframe
        } raw_video;
        struct {
            int64 frame_count;      // sample frames delivered
        } raw_audio;
        char _reserved_[32];
    } u;

    media_header();  // all zero
};

// Hints for one ReadFrames call.
struct media_decode_info {
    // Microseconds the call may spend. 0 means "consume the frame unshown": the frame is
    // accounted for and the caller's buffer is not written. Any other value decodes fully.
    bigtime_t time_to_decode;
    int32 _reserved_[8];

    media_decode_info();  // time_to_decode = kDecodeWithoutLimit, the rest zero
};

// time_to_decode of a default media_decode_info: no limit.
constexpr bigtime_t kDecodeWithoutLimit = INT64_MAX;
