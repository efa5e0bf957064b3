// OggTone: writes a test sound as Ogg Vorbis for the audio library's tests: sines at 44100 Hz in
// stereo by default, or parts of their own rate, channel count and quality one after the other
// (a chain of logical streams). Built with the reference encoder, which shares symbol names with
// the runtime's integer decoder, so it is a program of its own and never linked with the engine.
//
// Usage: vorlane_oggtone OUT.ogg PART...   where PART is SECONDS[@RATE[xCHANNELS[qQUALITY]]]
#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kToneRate = 44100;
constexpr int kToneChannels = 2;
constexpr float kToneQuality = 0.4f;
constexpr int kToneBlock = 1024;

struct OggTonePart {
  double seconds = 0;
  int rate = kToneRate;
  int channels = kToneChannels;
  float quality = kToneQuality;
};

bool OggTone_ParsePart(const char* text, OggTonePart* part) {
  const int n = sscanf(text, "%lf@%dx%dq%f", &part->seconds, &part->rate, &part->channels, &part->quality);
  return n >= 1 && part->seconds >= 0 && part->rate > 0 && part->channels > 0 && part->channels <= 255;
}

void OggTone_WritePages(ogg_stream_state* stream, FILE* out, bool flush) {
  ogg_page page;
  while (flush ? ogg_stream_flush(stream, &page) : ogg_stream_pageout(stream, &page)) {
    fwrite(page.header, 1, static_cast<size_t>(page.header_len), out);
    fwrite(page.body, 1, static_cast<size_t>(page.body_len), out);
  }
}

// One logical stream: channel c sounds at 440 Hz x (1 + c / 2), at half amplitude.
bool OggTone_WritePart(const OggTonePart& part, int serial, FILE* out) {
  const long frames = static_cast<long>(part.seconds * part.rate);
  vorbis_info info;
  vorbis_info_init(&info);
  if (vorbis_encode_init_vbr(&info, part.channels, part.rate, part.quality) != 0) return false;
  vorbis_comment comment;
  vorbis_comment_init(&comment);
  vorbis_dsp_state dsp;
  vorbis_analysis_init(&dsp, &info);
  vorbis_block block;
  vorbis_block_init(&dsp, &block);
  ogg_stream_state stream;
  ogg_stream_init(&stream, serial);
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
        const double t = static_cast<double>(written + i) / part.rate;
        for (int c = 0; c < part.channels; ++c)
          buffer[c][i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 440.0 * (1 + c / 2.0) * t));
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
  return true;
}

}  // namespace

// The reference encoder's set-up for more than two channels loses a block of its own; under the
// sanitizers the writer excuses that library's module, and nothing else.
extern "C" const char* __lsan_default_suppressions() { return "leak:libvorbisenc.so\n"; }

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s OUT.ogg SECONDS[@RATE[xCHANNELS[qQUALITY]]]...\n", argv[0]);
    return 2;
  }
  FILE* out = fopen(argv[1], "wb");
  if (!out) return 1;
  for (int i = 2; i < argc; ++i) {
    OggTonePart part;
    if (!OggTone_ParsePart(argv[i], &part)) {
      fprintf(stderr, "%s: bad part '%s'\n", argv[0], argv[i]);
      fclose(out);
      return 2;
    }
    if (!OggTone_WritePart(part, i - 1, out)) {
      fclose(out);
      return 1;
    }
  }
  fclose(out);
  return 0;
}
