#include <index/PresentationOrder.h>

#include <algorithm>

namespace BPrivate {

namespace {

// MPEG-4 Visual video object planes in a packet. AVI files of "packed" streams carry a P and a
// B picture in one packet and a placeholder in the next, which the rule of ShowsBPicturesAtOnce
// does not order.
int Mpeg4Planes(const AVPacket* packet)
{
    constexpr uint8_t kVopStartCode = 0xb6;
    int planes = 0;
    for (int i = 0; i + 3 < packet->size; i++) {
        const uint8_t* b = packet->data + i;
        if (b[0] == 0 && b[1] == 0 && b[2] == 1 && b[3] == kVopStartCode)
            planes++;
    }
    return planes;
}

}  // namespace

bool HasPictureOrderCount(AVCodecID codec)
{
    return codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_HEVC;
}

bool ShowsBPicturesAtOnce(AVCodecID codec)
{
    return codec == AV_CODEC_ID_MPEG1VIDEO || codec == AV_CODEC_ID_MPEG2VIDEO
        || codec == AV_CODEC_ID_MPEG4;
}

PictureHeaders::PictureHeaders(const AVCodecParameters* parameters)
{
    if (!ShowsBPicturesAtOnce(parameters->codec_id) && !HasPictureOrderCount(parameters->codec_id))
        return;
    ParserPtr parser(av_parser_init(parameters->codec_id));
    CodecContextPtr codec(avcodec_alloc_context3(nullptr));
    if (!parser || !codec || avcodec_parameters_to_context(codec.get(), parameters) < 0)
        return;
    parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    fParser = std::move(parser);
    fCodec = std::move(codec);
}

void PictureHeaders::Read(const AVPacket* packet, VideoPacket* picture)
{
    picture->pictureType = AV_PICTURE_TYPE_NONE;
    picture->order = 0;
    picture->orderReset = false;
    if (!fParser)
        return;
    fParser->pict_type = AV_PICTURE_TYPE_NONE;
    uint8_t* out = nullptr;
    int outSize = 0;
    av_parser_parse2(fParser.get(), fCodec.get(), &out, &outSize, packet->data, packet->size,
        packet->pts, packet->dts, packet->pos);
    picture->pictureType = fCodec->codec_id == AV_CODEC_ID_MPEG4 && Mpeg4Planes(packet) != 1
        ? AV_PICTURE_TYPE_NONE
        : fParser->pict_type;
    picture->order = fParser->output_picture_number;
    // An IDR picture counts from 0 and nothing after it is shown before it.
    picture->orderReset = fParser->key_frame == 1 && fParser->output_picture_number == 0;
}

PictureOrder::PictureOrder(AVCodecID codec, int64_t reorderWindow, Shown shown)
    :
    fBAtOnce(ShowsBPicturesAtOnce(codec)),
    fWindow(std::max<int64_t>(reorderWindow, 1)),
    fShown(std::move(shown))
{
}

void PictureOrder::Add(const VideoPacket& picture)
{
    const int64_t rank = fGiven++;
    if (fBAtOnce) {
        if (picture.pictureType == AV_PICTURE_TYPE_B) {
            fShown(rank);
            return;
        }
        if (fHeld >= 0)
            fShown(fHeld);
        fHeld = rank;
        return;
    }
    // Nothing after an IDR picture is shown before it: the run before it is shown in full.
    if (picture.orderReset && rank > 0) {
        for (const Counted& waiting : fWaiting)
            fShown(waiting.picture);
        fWaiting.clear();
    }
    auto at = std::upper_bound(fWaiting.begin(), fWaiting.end(), picture.order,
        [](int order, const Counted& c) { return order < c.order; });
    fWaiting.insert(at, {picture.order, rank});
    while (int64_t(fWaiting.size()) > fWindow) {
        fShown(fWaiting.front().picture);
        fWaiting.erase(fWaiting.begin());
    }
}

void PictureOrder::Finish()
{
    if (fHeld >= 0)
        fShown(fHeld);
    fHeld = -1;
    for (const Counted& waiting : fWaiting)
        fShown(waiting.picture);
    fWaiting.clear();
}

int64_t PictureOrder::Waiting() const
{
    return fBAtOnce ? (fHeld >= 0 ? 1 : 0) : int64_t(fWaiting.size());
}

}  // namespace BPrivate
