// ALmix: one block of output on the device's mixer thread: every playing source resampled,
// placed against the listener, ramped into its bus, the bus graph run and the result converted
// to the device's format; then every playing source advanced by the frames just mixed.
//
// Owns: nothing; it works on the current context, the mixer and the device.
// Invariant: a reader never touches a sample outside its buffer, whatever the step: positions
// past a buffer's end walk the source's queue, loop wraps use the loop length's modulo, and the
// step is bounded so that fixed-point sums stay in 64 bits.
// Threads: the device's mixer thread only. Lock order: the mixer lock, then the context lock.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "QnAL/src/AudioEngine.h"
#include "QnAL/src/AudioMixer.h"
#include "QnAL/src/QnOpenAL/AL.h"

namespace {

constexpr float kMixPi = 3.1415927f;
constexpr float kRampEpsilon = 1.1920929e-7f;
constexpr float kStereoToCenter = 0.707f;
// Steps above this are pitch requests no sound survives; bounding them keeps sums in range.
constexpr int64_t kMaxStep = int64_t{1} << 30;

// A frame index counted within `buffer`, not within the whole queue, so the two fields must change
// together whenever a reader moves on to another buffer.
struct ReadCursor {
  const DeviceBuffer* buffer;
  uint64_t position;
};

// Source frames consumed per device frame, in fixed point with kFractionOne as one frame. At pitch
// 1, a 24000 Hz buffer on a 48000 Hz device gives half of kFractionOne. Resample and
// AdvanceSources both take their step from here, so a change in only one of them would make the
// next block start where the last one did not end.
int32_t StepFor(const DeviceSource* s, const DeviceBuffer* b, const ALCdevice_struct* d) {
  if (d->frequency <= 0) return 0;
  const float step = s->pitchFactor * s->pitch * static_cast<float>(b->frequency) /
                     static_cast<float>(d->frequency) * static_cast<float>(kFractionOne);
  // Written as a negated comparison so that a not-a-number step lands here too. A step of 0 leaves
  // the source standing on its frame.
  if (!(step > 0.0f)) return 0;
  // The bound is applied before the cast because a float beyond the int32_t range, infinity
  // included, has no defined conversion.
  return static_cast<int32_t>(std::min<double>(step, static_cast<double>(kMaxStep)));
}

// Brings a position at or past a buffer's end onto the queued buffers that follow it; false when
// the data ends there. Only buffers of the first buffer's format are read, so a reader's stride
// always matches the memory it walks.
bool WalkQueue(ReadCursor* c) {
  const int32_t format = c->buffer->format;
  // A loop rather than a single test, since one step can pass several short or empty buffers.
  // Position 1100 in a 1000-frame buffer becomes 100 in the next one, which is then tested against
  // its own length.
  while (c->position >= c->buffer->frames) {
    const DeviceBuffer* next = c->buffer->queueNext;
    // The cursor may already have moved when this gives up, so callers must not read through it
    // after false: Resample stops there and NextFrame falls back to the frame it was given.
    if (!next || next->format != format) return false;
    c->position -= c->buffer->frames;
    c->buffer = next;
  }
  return true;
}

// Frame after `at` for interpolation, following the loop and the queue; `at` itself at the end.
ReadCursor NextFrame(const DeviceSource* s, ReadCursor at) {
  const DeviceBuffer* b = at.buffer;
  ReadCursor next{b, at.position + 1};
  // The wrap applies only when this one step crosses the loop end. A position already past loopEnd
  // plays on to the buffer's end, and a loopEnd of 0 means no loop.
  if (s->looping && b->loopEnd > 0 && next.position >= b->loopEnd && at.position < b->loopEnd) {
    next.position = b->loopStart + (next.position - b->loopEnd);
    // A loop start outside the data cannot be read, so the current frame is held as its own
    // neighbour.
    if (next.position >= b->frames) return at;
    return next;
  }
  if (next.position < b->frames) return next;
  // Taking the neighbour from the queued buffer lets interpolation run across the seam between two
  // buffers; with nothing to follow, the last frame is repeated.
  return WalkQueue(&next) ? next : at;
}

// One reader per sample kind and channel count; the conversion is the only difference.
template <typename Sample>
float SampleValue(const uint8_t* p);
// Unsigned 8-bit samples rest at 128, so 0 maps to -1.0, 128 to 0.0 and 255 to about 0.992.
template <>
float SampleValue<uint8_t>(const uint8_t* p) { return (static_cast<float>(*p) - 128.0f) * 0.0078125f; }
template <>
float SampleValue<int16_t>(const uint8_t* p) {
  // Copied bytewise because `p` points into raw byte storage, where a direct int16_t read would
  // assume alignment and type.
  int16_t v;
  memcpy(&v, p, sizeof v);
  return static_cast<float>(v) * 0.000030517578f;
}
template <>
float SampleValue<float>(const uint8_t* p) {
  float v;
  memcpy(&v, p, sizeof v);
  return v;
}

// Linear interpolation from the source's stored position into interleaved floats. The source is
// const here: the cursor and fraction are local copies, and AdvanceSources later moves the stored
// ones by the same step. An answer below `frames` means the data ended within the block.
template <typename Sample, int Channels>
int32_t Resample(float* out, int32_t frames, const DeviceSource* s, const ALCdevice_struct* d) {
  ReadCursor cur{s->currentBuffer, s->framePosition};
  // The stored position may lie at or beyond the current buffer's end; without this walk the first
  // read would be outside its memory.
  if (!WalkQueue(&cur)) return 0;
  const int64_t step = StepFor(s, cur.buffer, d);
  uint64_t fraction = s->fraction;
  constexpr size_t kFrameBytes = sizeof(Sample) * Channels;
  ReadCursor next = NextFrame(s, cur);
  for (int32_t f = 0; f < frames; ++f) {
    const float w = static_cast<float>(fraction) / static_cast<float>(kFractionOne);
    const uint8_t* a = cur.buffer->data + cur.position * kFrameBytes;
    const uint8_t* b = next.buffer->data + next.position * kFrameBytes;
    for (int ch = 0; ch < Channels; ++ch) {
      const float x = SampleValue<Sample>(a + ch * sizeof(Sample));
      const float y = SampleValue<Sample>(b + ch * sizeof(Sample));
      // With w = 0.25, x = 0.4 and y = 0.8 the result is 0.3 + 0.2 = 0.5.
      out[f * Channels + ch] = x * (1.0f - w) + y * w;
    }
    fraction += static_cast<uint64_t>(step);
    const uint64_t before = cur.position;
    // Whole frames carry into the position and the remainder stays in `fraction`, so no rounding
    // error builds up over the block.
    cur.position += fraction >> kFractionBits;
    fraction &= kFractionMask;
    const DeviceBuffer* b0 = cur.buffer;
    // `before` is the position ahead of the step, which keeps a source that began past the loop
    // end from being pulled back into the loop.
    if (s->looping && b0->loopEnd > 0 && cur.position >= b0->loopEnd && before < b0->loopEnd) {
      const uint64_t length = b0->loopEnd > b0->loopStart ? b0->loopEnd - b0->loopStart : 0;
      // The modulo handles steps longer than the loop itself. A loop of no length falls back to
      // its start instead of dividing by zero.
      cur.position = b0->loopStart + (length ? (cur.position - b0->loopEnd) % length : 0);
    }
    // Runs after the loop wrap, so a looping source returns to its loop start before the queue is
    // considered, and a loop start outside the buffer is caught here too.
    if (!WalkQueue(&cur)) return f;
    next = NextFrame(s, cur);
  }
  return frames;
}

using ReaderFn = int32_t (*)(float*, int32_t, const DeviceSource*, const ALCdevice_struct*);

// Rows are channel counts and columns are sample widths, so the width alone picks the type: four
// bytes are read as float. Other layouts give nullptr, which MixBlock logs before skipping the
// source.
ReaderFn ReaderFor(int32_t channels, int32_t bytes) {
  static constexpr ReaderFn kReaders[2][3] = {
      {Resample<uint8_t, 1>, Resample<int16_t, 1>, Resample<float, 1>},
      {Resample<uint8_t, 2>, Resample<int16_t, 2>, Resample<float, 2>},
  };
  const int column = bytes == 1 ? 0 : bytes == 2 ? 1 : bytes == 4 ? 2 : -1;
  if (channels < 1 || channels > 2 || column < 0) return nullptr;
  return kReaders[channels - 1][column];
}

// Adds to `out` rather than overwriting it, so sources can share one target. Gains move linearly
// from `start` towards `target` over rampLength frames, which avoids the click of a sudden jump
// between blocks.
void MixWithRamp(const ALCdevice_struct* d, int32_t srcChannels, const float* in, int32_t outChannels, float* out,
                 float* start, const float* target, int32_t rampLength, int32_t frames) {
  for (int32_t j = 0; j < srcChannels; ++j) {
    for (int32_t k = 0; k < outChannels; ++k) {
      const float coef = ChannelMixCoefficient(d, srcChannels, outChannels, j, k);
      float gain = coef * start[k];
      const float end = coef * target[k];
      // A ramp length of 0 gives no step, so the start gain holds for the block. Going from 0.2 to
      // 0.7 over 500 frames gives 0.001 per frame.
      const float step = rampLength < 1 ? 0.0f : (end - gain) / static_cast<float>(rampLength);
      int32_t f = 0;
      if (std::fabs(step) > kRampEpsilon) {
        // The step is sized for rampLength, but a source whose data ended early has fewer frames
        // to mix, and the ramp is then cut off rather than read past them.
        const int32_t ramped = std::min(rampLength, frames);
        for (; f < ramped; ++f) {
          out[f * outChannels + k] += gain * in[f * srcChannels + j];
          gain += step;
        }
        if (rampLength <= frames) gain = target[k];
        start[k] = gain;
      }
      for (; f < frames; ++f) out[f * outChannels + k] += gain * in[f * srcChannels + j];
    }
  }
}

// A zero vector is left as it is, which ConeGain relies on to recognise a source without a
// direction.
void Normalize(float v[3]) {
  const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (len > 0.0f) v[0] /= len, v[1] /= len, v[2] /= len;
}
float Dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
void Cross(const float a[3], const float b[3], float out[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

// Attenuation for the source's distance model. Parameters that would divide by zero or leave a
// formula without meaning give 1.0, no attenuation, so no infinity reaches the gains.
float DistanceGain(const DeviceSource* s, float distance) {
  const float ref = s->referenceDistance, max = s->maxDistance, rf = s->rolloffFactor;
  // Distance held between the reference and maximum distances. Only the clamped and scaled models
  // use it; the others take the raw distance, so closer than the reference they can exceed 1.0.
  const float dc = std::min(max, std::max(ref, distance));
  // With ref 1 and rolloff 1, distance 4 gives 1 / (3 + 1) = 0.25.
  auto inverse = [&](float dist) {
    const float q = (dist - ref) * rf + ref;
    return ref > 0.0f && q > 0.0f ? ref / q : 1.0f;
  };
  // With ref 1, max 11 and rolloff 1, distance 6 gives 1 - 5 / 10 = 0.5.
  auto linear = [&](float dist) {
    return max != ref ? 1.0f - (std::min(dist, max) - ref) * rf / (max - ref) : 1.0f;
  };
  // With ref 1 and rolloff 2, distance 4 gives 4 to the power -2, or 0.0625.
  auto exponent = [&](float dist) {
    return dist > 0.0f && ref > 0.0f ? static_cast<float>(std::pow(static_cast<double>(dist / ref), -rf)) : 1.0f;
  };
  // Extra factor that falls from 1 at the reference distance to 0 at the maximum, so the scaled
  // models reach silence there. It divides by max - ref, so callers must check ref < max before
  // calling it.
  auto scale = [&] { return static_cast<float>(std::pow(static_cast<double>((max - dc) / (max - ref)), dc / max)); };
  switch (s->distanceModel) {
    case AL_INVERSE_DISTANCE: return inverse(distance);
    case AL_INVERSE_DISTANCE_CLAMPED: return max < ref ? 1.0f : inverse(dc);
    case AL_LINEAR_DISTANCE: return linear(distance);
    case AL_LINEAR_DISTANCE_CLAMPED: return max < ref ? 1.0f : linear(dc);
    case AL_EXPONENT_DISTANCE: return exponent(distance);
    case AL_EXPONENT_DISTANCE_CLAMPED: return max < ref ? 1.0f : exponent(dc);
    case AL_INVERSE_DISTANCE_SCALED: {
      const float q = (dc - ref) * rf + ref;
      return ref < max && ref > 0.0f && q > 0.0f ? scale() * (ref / q) : 1.0f;
    }
    case AL_EXPONENT_DISTANCE_SCALED:
      return ref < max && ref > 0.0f
                 ? scale() * static_cast<float>(std::pow(static_cast<double>(dc / ref), -rf))
                 : 1.0f;
    default: return 1.0f;
  }
}

float ConeGain(const DeviceSource* s, const float toListener[3], const float direction[3]) {
  const bool zero = direction[0] == 0.0f && direction[1] == 0.0f && direction[2] == 0.0f;
  // Rounding can push a product of unit vectors past ±1, where acos has no answer.
  const float dot = std::clamp(Dot(toListener, direction), -1.0f, 1.0f);
  // A source without a direction has no axis to measure from and is treated as sideways on, at 90
  // degrees.
  const float angle = zero ? 90.0f : std::acos(dot) * 180.0f / kMixPi;
  const float inner = s->coneInnerAngle, outer = s->coneOuterAngle;
  if (angle < inner || angle > outer) return angle <= outer ? 1.0f : s->coneOuterGain;
  // Equal angles leave no zone to blend over, and the division below would be by zero.
  if (outer == inner) return 1.0f;
  // Inner 60, outer 180 and outer gain 0.2 at an angle of 120 give 1 + 0.5 * -0.8 = 0.6.
  return 1.0f + (angle - inner) / (outer - inner) * (s->coneOuterGain - 1.0f);
}

}  // namespace

int32_t PanTableIndex(float re, float im) {
  // The index comes from the share of `im` in |re| + |im|, which needs no trigonometry; a quarter
  // turn is 128 steps. (1, 0) gives 0, (1, 1) gives 64, (0, 1) gives 128 and (-1, 0) gives 256.
  // Whatever fills the panning table must use this same spacing.
  const float t = std::fabs(re) + std::fabs(im);
  const float share = t > 0.0f ? std::fabs(im) / t : 0.0f;
  // Infinite or not-a-number positions give no direction rather than an undefined conversion.
  int32_t pos = share >= 0.0f && share <= 1.0f ? static_cast<int32_t>(share * 128.0f + 0.5f) : 0;
  if (re < 0.0f) pos = 256 - pos;
  // Mirrors the half turn: (1, -1) goes from 64 to 448. A tiny negative `im` can round to 0 and
  // become 512, hence the modulo below.
  if (im < 0.0f) pos = 512 - pos;
  return ((pos % kPanTableSize) + kPanTableSize) % kPanTableSize;
}

float ChannelMixCoefficient(const ALCdevice_struct* d, int32_t srcChannels, int32_t outChannels, int32_t input,
                            int32_t output) {
  // A mono source goes to each output at full level, because its placement is already in the
  // per-speaker gains.
  if (srcChannels == 1) return 1.0f;
  if (srcChannels != 2) return 0.0f;
  // Outputs are compared by speaker id, not by position in the frame, so the rules below hold for
  // whatever order the device uses.
  const int32_t spk = d->channelOrder[output];
  const bool left = input == 0;
  switch (outChannels) {
    // Both sides land in one output, each at 0.707, roughly half its power, so the sum does not
    // double a signal common to both.
    case 1: return kStereoToCenter;
    case 2: return spk == (left ? 0 : 1) ? 1.0f : 0.0f;
    case 4: return (left ? (spk == 0 || spk == 4) : (spk == 1 || spk == 5)) ? 1.0f : 0.0f;
    case 6:
      if (left ? (spk == 0 || spk == 4) : (spk == 1 || spk == 5)) return 1.0f;
      return spk == 2 ? kStereoToCenter : 0.0f;
    case 7:
      if (left ? (spk == 0 || spk == 4) : (spk == 1 || spk == 5)) return 1.0f;
      return spk == 2 || spk == 6 ? kStereoToCenter : 0.0f;
    case 8:
      if (left ? (spk == 0 || spk == 4) : (spk == 1 || spk == 5)) return 1.0f;
      if (spk == 2) return kStereoToCenter;
      if (spk == (left ? 7 : 8)) return 0.5f;
      return 0.0f;
    default: return 0.0f;
  }
}

// Fills `p` with one gain per output channel and the Doppler pitch factor for this block. It
// writes nothing to the source, so MixBlock can compare the result with the previous block's
// params and ramp between them.
void SpatialiseSource(const DeviceSource* s, const DeviceContext* c, const ALCdevice_struct* d, float gain,
                      SourceParams* p) {
  const float df = s->dopplerFactor * c->dopplerFactor;
  const float ss = c->speedOfSound * c->dopplerVelocity;
  float pos[3], vel[3], dir[3], lvel[3] = {0, 0, 0};
  if (!s->relative) {
    // Builds the listener's axes: `n` ahead, `v` up and `u` to the right. The turned vectors have
    // z pointing backwards, so a source 5 units ahead of the listener gets z = -5.
    float n[3] = {c->listenerAt[0], c->listenerAt[1], c->listenerAt[2]};
    float v[3] = {c->listenerUp[0], c->listenerUp[1], c->listenerUp[2]};
    Normalize(n);
    Normalize(v);
    float u[3];
    Cross(n, v, u);
    Normalize(u);
    const float r[3] = {s->position[0] - c->listenerPosition[0], s->position[1] - c->listenerPosition[1],
                        s->position[2] - c->listenerPosition[2]};
    auto turn = [&](const float in[3], float out[3]) {
      out[0] = Dot(in, u);
      out[1] = Dot(in, v);
      out[2] = -Dot(in, n);
    };
    turn(r, pos);
    turn(s->velocity, vel);
    turn(s->direction, dir);
    turn(c->listenerVelocity, lvel);
  } else {
    // A relative source is already in the listener's space. `lvel` stays zero, so the listener's
    // own motion causes no Doppler shift for it.
    memcpy(pos, s->position, sizeof pos);
    memcpy(vel, s->velocity, sizeof vel);
    memcpy(dir, s->direction, sizeof dir);
  }
  float toListener[3] = {-pos[0], -pos[1], -pos[2]};
  Normalize(toListener);
  Normalize(dir);
  // Squared in double, since large coordinates would overflow a float square to infinity.
  const float distance = static_cast<float>(std::sqrt(static_cast<double>(pos[0]) * pos[0] +
                                                      static_cast<double>(pos[1]) * pos[1] +
                                                      static_cast<double>(pos[2]) * pos[2]));
  const float a = DistanceGain(s, distance);
  const float cone = ConeGain(s, toListener, dir);
  // minGain is a floor on the source's own product only; the listener gain is applied afterwards,
  // so a listener gain of 0 still silences the source.
  const float g = std::max(s->minGain, a * gain * cone) * c->listenerGain;
  *p = SourceParams{};
  const int32_t channels = std::min(FormatChannels(d->format), kMaxOutputChannels);
  // Direct sources keep the distance and cone gain but skip Doppler and panning.
  if (s->directMix) {
    p->pitchFactor = 1.0f;
    for (int32_t i = 0; i < channels; ++i) p->gains[i] = g;
    return;
  }
  if (df == 0.0f) {
    p->pitchFactor = 1.0f;
  } else {
    const float limit = ss / df;
    // Velocities at or beyond the limit are pulled inside it, because the denominator below
    // reaches zero when the source approaches at ss / df.
    auto clampV = [&](float x) { return x >= limit ? limit - 1.0f : x <= -limit ? 1.0f - limit : x; };
    const float vss = clampV(Dot(toListener, vel));
    const float vls = clampV(Dot(toListener, lvel));
    // Both speeds are measured along the line from source to listener. With ss 343 and df 1, a
    // source approaching at 34.3 gives 343 / 308.7, about 1.11, while a listener moving away
    // lowers the pitch.
    p->pitchFactor = (ss - vls * df) / (ss - vss * df);
  }
  float x = pos[0], z = pos[2];
  // Inside the reference distance the offset is divided by that distance instead, so `ampl`
  // shrinks as the source nears the listener and the sound spreads out rather than flipping sides.
  // With ref 2, a source 1 unit to the right gets ampl 0.5: half panned, half even.
  const float dp = std::max(s->referenceDistance, distance);
  if (dp > 0.0f) x /= dp, z /= dp;
  const int32_t pan = PanTableIndex(-z, x);
  const float ampl = static_cast<float>(std::sqrt(static_cast<double>(x) * x + static_cast<double>(z) * z));
  // The even part uses 1 / sqrt(channels) per speaker to keep total power constant, about 0.707
  // each for stereo.
  const float k = std::sqrt(static_cast<float>(channels));
  for (int32_t i = 0; i < channels; ++i) {
    const int32_t spk = d->channelOrder[i];
    p->gains[i] = spk == kSpeakerLowFrequency
                      ? g
                      : (ampl * d->panningTable[pan][spk] + (1.0f / k) * (1.0f - ampl)) * g;
  }
}

void MixBlock(ALCdevice_struct* d, void* output, int32_t n) {
  // QnAL_Init makes the context and the mixer before it opens the device whose thread runs this,
  // and QnAL_Quit closes that device before it unmakes them: the thread's start and join order
  // every write to them against these reads.
  DeviceContext* c = qnalcGetCurrentContext();
  AudioMixer* mixer = g_AudioMixer;
  if (!c || !mixer || !mixer->GetMainBus() || n <= 0) return;
  AudioLock mixerLock(mixer->Lock());
  const int32_t outChannels = std::min(FormatChannels(d->format), kMaxOutputChannels);
  {
    AudioLock contextLock(c->lock);
    // Goes over all sources rather than the playing set, as one in AL_WAITING has left that set
    // and would otherwise get no new data.
    for (size_t i = 0; i < c->sources.size(); ++i) {
      DeviceSource* s = c->sources[i];
      if (s->state != AL_INITIAL && s->state != AL_STOPPED) BufferNewData(c, s);
    }
    // The widest audible source is found first because the scratch must be prepared before a
    // reader writes into it.
    int32_t maxChannels = 0;
    for (const DeviceSource* s : c->playing)
      if ((s->listenerMask & d->listenerMask) && s->currentBuffer)
        maxChannels = std::max(maxChannels, FormatChannels(s->currentBuffer->format));
    mixer->Prepare(maxChannels, outChannels, n);
    for (DeviceSource* s : c->playing) {
      const DeviceBuffer* b = s->currentBuffer;
      if (!(s->listenerMask & d->listenerMask) || !b) {
        // Nothing of it is heard here: a fade has nothing left to ramp, so it ends with this block.
        if (s->state == AL_STOPPING) s->gain = s->targetGain;
        continue;
      }
      if (!s->bus) s->bus = mixer->GetMainBus();
      // The device with mask 1 mixes through the bus graph; the others bypass it and collect their
      // sources straight into the direct scratch.
      AudioBuffer& target = d->listenerMask == 1 ? s->bus->Buffer() : mixer->DirectScratch();
      int32_t delay = 0, u = n;
      s->firstBlockFrames = 0;
      const int64_t epoch = g_MixClock.epoch.load(std::memory_order_relaxed);
      if (s->framePosition == 0 && epoch > 0) {
        const double late = static_cast<double>(s->startTime - epoch) / 1e9 * b->frequency;
        if (late > 0.0 && late < n) {
          delay = static_cast<int32_t>(late);
          // A start time inside the block shifts the output instead of the data: with n = 1024 and
          // a delay of 256, 768 frames are mixed from frame 256 on. firstBlockFrames passes the
          // 768 to AdvanceSources, which would otherwise skip 256 unheard frames.
          if (delay > 0) {
            u = n - delay;
            s->firstBlockFrames = u;
          }
        }
      }
      bool started = false;
      // A new source has no earlier gains to ramp from, so its params are set to the target first
      // and the ramp length below becomes 0. Its attack is then heard at full level.
      if (s->justStarted) {
        s->gain = s->targetGain;
        SpatialiseSource(s, c, d, s->targetGain, &s->params);
        s->justStarted = false;
        started = true;
      }
      SourceParams p;
      SpatialiseSource(s, c, d, s->targetGain, &p);
      const int32_t srcChannels = FormatChannels(b->format);
      ReaderFn reader = ReaderFor(srcChannels, FormatBytes(b->format));
      if (!reader) {
        AudioLog(kQnALLogError, "no mixing function for %d source channels %d source bytes\n", srcChannels,
                 FormatBytes(b->format));
        if (s->state == AL_STOPPING) s->gain = s->targetGain;
        continue;
      }
      // Must be stored before the reader runs, since StepFor reads it from the source;
      // AdvanceSources uses the same value afterwards.
      s->pitchFactor = p.pitchFactor;
      AudioBuffer& scratch = mixer->SourceScratch();
      const int32_t m = reader(scratch.Data(), u, s, d);
      MixWithRamp(d, srcChannels, scratch.Data(), outChannels, target.Data() + static_cast<size_t>(delay) * outChannels,
                  s->params.gains, p.gains, started ? 0 : u, std::min(u, m));
      // These gains are where the next block's ramp starts. Setting `gain` to the target marks a
      // fade as done, which AdvanceSources looks for in AL_STOPPING sources.
      s->params = p;
      s->gain = s->targetGain;
    }
  }
  float* mix = nullptr;
  if (d->listenerMask == 1) {
    // The sources are finished with this scratch, so it can hold the final mix. The context lock
    // is already released here, while the mixer lock still covers the bus graph.
    AudioBuffer& scratch = mixer->SourceScratch();
    scratch.Resize(outChannels, n);
    mixer->Mix(scratch.Data(), outChannels, n);
    if (AudioEngine* engine = AudioEngine::Get(); engine && engine->GetDebugMode()) engine->WriteDebugSignal(scratch);
    mix = scratch.Data();
  } else {
    mix = mixer->DirectScratch().Data();
  }
  const size_t samples = static_cast<size_t>(n) * outChannels;
  if (FormatBytes(d->format) == 2) {
    auto* o = static_cast<int16_t*>(output);
    // Full scale 1.0 becomes 32768, one more than int16_t holds, so the clamp comes before the
    // cast.
    for (size_t i = 0; i < samples; ++i)
      o[i] = static_cast<int16_t>(std::clamp(mix[i] * 32768.0f, -32768.0f, 32767.0f));
  } else if (FormatBytes(d->format) == 4) {
    memcpy(output, mix, samples * sizeof(float));
  } else {
    // A sample size with no conversion gets silence; a negative size is raised to 0 so it cannot
    // turn into a huge byte count.
    memset(output, 0, samples * static_cast<size_t>(std::max(FormatBytes(d->format), 0)));
  }
  if (d->listenerMask == 1) {
    const int64_t now = Audio_NowNs();
    // Start times in the next block are measured from here. Until the first store the epoch is not
    // above 0, and MixBlock applies no delay.
    g_MixClock.epoch.store(now, std::memory_order_relaxed);
    g_MixClock.clockBase = now + static_cast<int64_t>(n / std::max(d->frequency, 1)) * 1000000000LL;
  }
}

// Moves the stored positions by what MixBlock consumed, repeating Resample's loop and queue rules
// in a single jump. It must follow the mix of the same block, because it uses the pitch factor and
// firstBlockFrames left there.
void ALCdevice_struct::AdvanceSources(int32_t n) {
  DeviceContext* c = qnalcGetCurrentContext();
  if (!c) return;
  std::vector<EndedSource> ended;
  {
    AudioLock lock(c->lock);
    for (size_t i = 0; i < c->sources.size(); ++i) {
      DeviceSource* s = c->sources[i];
      if (s->state == AL_PLAYING && s->currentBuffer) {
        const int64_t k = s->firstBlockFrames > 0 ? s->firstBlockFrames : n;
        s->firstBlockFrames = 0;
        // The old fraction is included so the jump equals Resample's frame-by-frame sum. At 44100
        // Hz on a 48000 Hz device, 1024 frames move 940.8 source frames: 940 go to the position
        // and the rest stays in the fraction.
        const int64_t total = k * StepFor(s, s->currentBuffer, this) + s->fraction;
        const uint64_t before = s->framePosition;
        uint64_t pos = before + static_cast<uint64_t>(total >> kFractionBits);
        s->fraction = static_cast<uint32_t>(total & kFractionMask);
        bool checkedLoop = false;
        while (DeviceBuffer* b = s->currentBuffer) {
          // One wrap is enough, as the modulo removes all further passes: with a loop from 1000 to
          // 5000, position 9500 becomes 1000 + 4500 % 4000 = 1500. The flag then lets the walk
          // continue to the end test.
          if (!checkedLoop && s->looping && b->loopEnd > 0 && pos >= b->loopEnd && before < b->loopEnd) {
            checkedLoop = true;
            const uint64_t length = b->loopEnd > b->loopStart ? b->loopEnd - b->loopStart : 0;
            pos = b->loopStart + (length ? (pos - b->loopEnd) % length : 0);
            continue;
          }
          if (pos < b->frames) break;
          if (s->sourceType == AL_STREAMING) {
            pos -= b->frames;
            DeviceBuffer* next = b->queueNext;
            s->currentBuffer = next;
            if (next) {
              ++s->processed;
              AL_UnqueueProcessed(c, s);
              // Set again after the unqueue, so the walk goes on from `next` whatever that call
              // left in the field.
              s->currentBuffer = next;
              continue;
            }
            // Out of buffers. Without a queue that may still deliver, the source ends, with its
            // last buffer put back before the reset; otherwise it waits with AL_PLAYING as the
            // state to resume.
            if (!s->bufferQueue || !s->bufferQueue->MayDeliver()) {
              s->currentBuffer = b;
              ResetSource(c, s);
            } else {
              ++s->processed;
              AL_UnqueueProcessed(c, s);
              s->currentBuffer = nullptr;
              AL_LeavePlayingSet(c, s);
              s->state = AL_WAITING;
              s->resumeState = AL_PLAYING;
            }
            pos = 0;
            break;
          }
          ResetSource(c, s);
          pos = 0;
          break;
        }
        // The position is stored in 32 bits, so it saturates instead of wrapping round to an early
        // frame.
        s->framePosition = static_cast<uint32_t>(std::min<uint64_t>(pos, UINT32_MAX));
      } else if (s->state == AL_STOPPING && s->gain == 0.0f) {
        ResetSource(c, s);
      }
    }
    // Taken under the lock but reported after it is released, so the tracker is not called while
    // this function holds the context lock.
    ended.swap(c->endedSources);
  }
  if (!ended.empty())
    if (PlaybackEndTracker* tracker = g_PlaybackEndTracker) tracker->ReportEndedSources(ended);
}
