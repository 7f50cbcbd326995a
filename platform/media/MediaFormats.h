// Format records of the media kit: raw and encoded audio and video.
#pragma once

#include <interface/GraphicsDefs.h>
#include <media/MediaDefs.h>
#include <support/SupportDefs.h>

#include <cstddef>

// Interleaved PCM audio.
struct media_raw_audio_format {
    // Sample formats; the low nibble is the size of one sample in bytes.
    enum : uint32 {
        B_AUDIO_UCHAR = 0x11,
        B_AUDIO_CHAR = 0x1,
        B_AUDIO_SHORT = 0x2,
        B_AUDIO_INT = 0x4,
        B_AUDIO_FLOAT = 0x24,
        B_AUDIO_DOUBLE = 0x28,
        B_AUDIO_SIZE_MASK = 0xf,
    };

    float frame_rate;        // sample frames per second
    uint32 channel_count;
    uint32 format;           // one of the B_AUDIO_ values
    uint32 byte_order;       // B_MEDIA_LITTLE_ENDIAN or B_MEDIA_BIG_ENDIAN
    size_t buffer_size;      // bytes of one buffer
};

// Raw audio with the channel layout; begins with the media_raw_audio_format fields.
struct media_multi_audio_format : media_raw_audio_format {
    uint32 channel_mask;     // FFmpeg-style speaker bits; 0 when unknown
    int16 valid_bits;        // significant bits of an integer sample; 0 means all
    uint16 matrix_mask;
    uint32 _reserved_b[3];
};

struct media_video_display_info {
    color_space format;
    uint32 line_width;       // pixels
    uint32 line_count;       // lines
    uint32 bytes_per_row;
    uint32 pixel_offset;
    uint32 line_offset;
    uint32 flags;
};

struct media_raw_video_format {
    float field_rate;        // fields per second; frames per second for progressive video
    uint32 interlace;        // fields per frame: 1 progressive, 2 interlaced
    uint32 first_active;
    uint32 last_active;
    uint32 orientation;
    uint16 pixel_width_aspect;   // pixel aspect ratio width / height, 1/1 when unknown
    uint16 pixel_height_aspect;
    media_video_display_info display;
};

// Length of the codec names in the encoded format records, terminating NUL included.
constexpr size_t kMediaCodecNameLength = 32;

struct media_encoded_audio_format {
    media_multi_audio_format output;  // what the stream decodes to; buffer_size is 0
    uint32 encoding;         // the back end's codec identifier; 0 when unknown
    float bit_rate;          // bits per second; 0 when unknown
    size_t frame_size;       // sample frames per encoded packet; 0 when it varies
    char codec_name[kMediaCodecNameLength];  // short codec name, e.g. "aac"
};

struct media_encoded_video_format {
    media_raw_video_format output;  // what the stream decodes to, in the stream's own pixels
    uint32 encoding;         // the back end's codec identifier; 0 when unknown
    float avg_bit_rate;      // bits per second; 0 when unknown
    float max_bit_rate;
    size_t frame_size;
    int16 forward_history;   // frames of reordering delay
    int16 backward_history;
    char codec_name[kMediaCodecNameLength];  // short codec name, e.g. "h264"
};

struct media_format {
    media_type type;
    uint32 require_flags;
    uint32 deny_flags;
    union {
        media_multi_audio_format raw_audio;
        media_raw_video_format raw_video;
        media_encoded_audio_format encoded_audio;
        media_encoded_video_format encoded_video;
        char _reserved_[128];
    } u;

    media_format();  // every byte zero: type B_MEDIA_UNKNOWN_TYPE

    bool IsAudio() const;   // raw or encoded audio
    bool IsVideo() const;   // raw or encoded video
    uint32 Width() const;   // video: display.line_width; 0 otherwise
    uint32 Height() const;  // video: display.line_count; 0 otherwise
    color_space ColorSpace() const;  // video: display.format; B_NO_COLOR_SPACE otherwise
};
