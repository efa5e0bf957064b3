// OggTone: writes a test sound as Ogg Vorbis for the audio library's tests: a stereo sine at
// 44100 Hz of the given number of seconds. Built with the reference encoder, which shares symbol
// names with the runtime's integer decoder, so it is a program of its own and never linked with
// the engine.
#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kToneRate = 44100;
constexpr int kToneChannels = 2;
constexpr int kToneBlock = 1024;

void OggTone_WritePages(ogg_stream_state* stream, FILE* out, bool flush) {
  ogg_page page;
  while (flush ? ogg_stream_flush(stream, &page) : ogg_stream_pageout(stream, &page)) {
    fwrite(page.header, 1, static_cast<size_t>(page.header_len), out);
    fwrite(page.body, 1, static_cast<size_t>(page.body_len), out);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s OUT.ogg SECONDS\n", argv[0]);
    return 2;
  }
  FILE* out = fopen(argv[1], "wb");
  if (!out) return 1;
  const long frames = static_cast<long>(atof(argv[2]) * kToneRate);
  vorbis_info info;
  vorbis_info_init(&info);
  if (vorbis_encode_init_vbr(&info, kToneChannels, kToneRate, 0.4f) != 0) return 1;
  vorbis_comment comment;
  vorbis_comment_init(&comment);
  vorbis_dsp_state dsp;
  vorbis_analysis_init(&dsp, &info);
  vorbis_block block;
  vorbis_block_init(&dsp, &block);
  ogg_stream_state stream;
  ogg_stream_init(&stream, 1);
  ogg_packet header, headerComment, headerCode;
  vorbis_analysis_headerout(&dsp, &comment, &header, &headerComment, &headerCode);
  ogg_stream_packetin(&stream, &header);
  ogg_stream_packetin(&stream, &headerComment);
  ogg_stream_packetin(&stream, &headerCode);
  OggTone_WritePages(&stream, out, true);
  long written = 0;
  bool done = false;
  while (!done) {
    const long n = frames - written < kToneBlock ? frames - written : kToneBlock;
    if (n > 0) {
      float** buffer = vorbis_analysis_buffer(&dsp, static_cast<int>(n));
      for (long i = 0; i < n; ++i) {
        const double t = static_cast<double>(written + i) / kToneRate;
        buffer[0][i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 440.0 * t));
        buffer[1][i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 660.0 * t));
      }
      written += n;
    }
    vorbis_analysis_wrote(&dsp, static_cast<int>(n > 0 ? n : 0));
    while (vorbis_analysis_blockout(&dsp, &block) == 1) {
      vorbis_analysis(&block, nullptr);
      vorbis_bitrate_addblock(&block);
      ogg_packet packet;
      while (vorbis_bitrate_flushpacket(&dsp, &packet)) {
        ogg_stream_packetin(&stream, &packet);
        OggTone_WritePages(&stream, out, false);
        if (packet.e_o_s) done = true;
      }
    }
  }
  OggTone_WritePages(&stream, out, true);
  ogg_stream_clear(&stream);
  vorbis_block_clear(&block);
  vorbis_dsp_clear(&dsp);
  vorbis_comment_clear(&comment);
  vorbis_info_clear(&info);
  fclose(out);
  return 0;
}
