// AudioMixer: buses, effect slots, emitter routing and the per-block mix (see the header).
#include "QnAL/src/AudioMixer.h"

#include <algorithm>
#include <cstring>

#include "Platform/ListGrowth.h"
#include "QnAL/src/AudioEngine.h"
#include "QnAL/src/Audio_Platform.h"
#include "QnAL/src/QnOpenAL/AL.h"

// Sums the buffers of all buses into the main bus and adds the result to the output. For each
// block Prepare sizes and clears the buffers, the sources then mix into their bus, and Mix runs
// the effects and does the summing, so the three have to come in that order. Emitters decide which
// bus a voice's source feeds, and moving an emitter moves its voices. Mix and Prepare take no lock
// themselves; the calls that change buses, routing or slots take the mixer's lock to keep clear of
// them.
AudioMixer* g_AudioMixer = nullptr;

namespace {

// Four samples a step, the remainder one by one; the order of the sums is fixed.
void AddInto(float* dst, const float* src, size_t count) {
  // With a count of 10, two steps cover samples 0 to 7 and the second loop adds 8 and 9.
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    dst[i] += src[i];
    dst[i + 1] += src[i + 1];
    dst[i + 2] += src[i + 2];
    dst[i + 3] += src[i + 3];
  }
  for (; i < count; ++i) dst[i] += src[i];
}

// Starts at 1 because the main bus is built with id 0.
int32_t g_NextBusId = 1;  // run-wide: bus ids are never reused

}  // namespace

DeviceFormat AudioMixer_CurrentFormat() {
  DeviceContext* c = qnalcGetCurrentContext();
  if (!c || !c->device) return {0, 0};
  return {c->device->frequency, c->device->channels};
}

// ---- Emitters ------------------------------------------------------------------------------------

void AudioEmitter::SetBus(MixerBus* target) {
  bus = target;
  // Sources hold their own bus pointer, so each one has to be told. The buses' emitter lists are
  // the caller's to update.
  for (AudioNoise* voice : voices)
    if (voice) qnalSourcePointer(voice->sourceName, AL_SOURCE_BUS, target);
}

void AudioEmitter::AddVoice(AudioNoise* voice) {
  voice->emitter = this;
  for (AudioNoise*& slot : voices) {
    if (!slot || !slot->active) {
      slot = voice;
      return;
    }
  }
  voices.push_back(voice);
}

void AudioEmitter::RemoveVoice(AudioNoise* voice) {
  // The entry is emptied, not erased, so the others keep their places and AddVoice can refill it.
  for (AudioNoise*& slot : voices)
    if (slot == voice) slot = nullptr;
  voice->emitter = nullptr;
}

// ---- Buses ---------------------------------------------------------------------------------------

AudioEffectRef MixerBus::GetEffect(int32_t slot) const {
  if (slot < 0 || slot >= kSlots) return {};
  return m_slots[slot];
}

void MixerBus::SetEffect(int32_t slot, AudioEffectRef effect) {
  if (slot < 0 || slot >= kSlots) return;  // the reference goes with `effect`
  // Declared outside the locked block, so the replaced effect's reference is dropped after the
  // lock is released and its cleanup does not hold up the mixer thread.
  AudioEffectRef old;
  if (g_AudioMixer) {
    AudioLock lock(g_AudioMixer->Lock());
    old = std::exchange(m_slots[slot], std::move(effect));
  } else {
    old = std::exchange(m_slots[slot], std::move(effect));
  }
}

void MixerBus::RunEffects(int32_t channels, int32_t frames) {
  for (AudioEffectRef& e : m_slots)
    if (e) e->Process(m_buffer.Data(), channels, frames);
  // Runs after the slots, so the bus gain scales what the effects put out.
  m_gainStage.Process(m_buffer.Data(), channels, frames);
}

// ---- Mixer ---------------------------------------------------------------------------------------

AudioMixer::AudioMixer() : m_mainBus(new MixerBus(0)) {}

AudioMixer::~AudioMixer() {
  for (MixerBus* bus : m_buses) delete bus;
  delete m_mainBus;
  m_effects.clear();
}

int32_t AudioMixer::CreateBus() {
  // Mix walks this list on the mixer thread, and growing it moves its storage.
  AudioLock lock(m_lock);
  // Room in the list first: a refused growth must not lose the bus.
  if (m_buses.size() == m_buses.capacity()) m_buses.reserve(std::max<size_t>(4, m_buses.size() * 2));
  auto* bus = new MixerBus(g_NextBusId++);
  m_buses.push_back(bus);
  return bus->GetId();
}

MixerBus* AudioMixer::FindBus(int32_t id) {
  if (m_mainBus->GetId() == id) return m_mainBus;
  for (MixerBus* bus : m_buses)
    if (bus->GetId() == id) return bus;
  return nullptr;
}

void AudioMixer::DestroyBus(MixerBus* bus) {
  auto it = std::find(m_buses.begin(), m_buses.end(), bus);
  if (!bus || bus == m_mainBus || it == m_buses.end()) return;
  AudioLock lock(m_lock);
  for (AudioEmitter* e : bus->Emitters()) {
    auto& main = m_mainBus->Emitters();
    if (std::find(main.begin(), main.end(), e) == main.end()) main.push_back(e);
    // Without this the voices' sources would keep pointing at the bus deleted below.
    e->SetBus(m_mainBus);
  }
  m_buses.erase(it);
  delete bus;
}

void AudioMixer::AttachEmitter(AudioEmitter* emitter, MixerBus* bus) {
  if (!emitter || !bus || emitter->bus == bus) return;
  AudioLock lock(m_lock);
  auto& list = bus->Emitters();
  // Room first: a refused allocation leaves the emitter on its old bus.
  List_RoomForOneMore(list);
  if (emitter->bus) {
    auto& old = emitter->bus->Emitters();
    auto it = std::find(old.begin(), old.end(), emitter);
    // Mix runs the effects of a bus while its list has entries, so a moved emitter must not linger
    // on the old one.
    if (it != old.end()) old.erase(it);
  }
  if (std::find(list.begin(), list.end(), emitter) == list.end()) list.push_back(emitter);
  emitter->SetBus(bus);
}

int32_t AudioMixer::CreateEffect(int32_t kind, const double* params) {
  const DeviceFormat format = AudioMixer_CurrentFormat();
  AudioEffectRef effect = AudioEffect_Create(kind, params, &format);
  if (!effect) return -1;
  const int32_t id = effect->GetId();
  m_effects[id] = std::move(effect);
  return id;
}

AudioEffectRef AudioMixer::FindEffect(int32_t id) {
  auto it = m_effects.find(id);
  return it == m_effects.end() ? AudioEffectRef{} : it->second;
}

// Drops only the registry's reference: a slot that holds the effect keeps it. An unknown id does
// nothing.
void AudioMixer::DestroyEffect(int32_t id) { m_effects.erase(id); }

void AudioMixer::SetSampleRate(const DeviceFormat* format) {
  AudioLock lock(m_lock);
  for (auto& [id, effect] : m_effects) effect->SetSampleRate(format);
}

void AudioMixer::Prepare(int32_t sourceChannels, int32_t outChannels, int32_t frames) {
  // Resize also clears, so each block starts from silence instead of adding to the last one.
  m_sourceScratch.Resize(sourceChannels, frames);
  m_directScratch.Resize(outChannels, frames);
  m_mainBus->Buffer().Resize(outChannels, frames);
  for (MixerBus* bus : m_buses) bus->Buffer().Resize(outChannels, frames);
}

void AudioMixer::Mix(float* out, int32_t channels, int32_t frames) {
  const size_t count = static_cast<size_t>(channels) * frames;
  float* main = m_mainBus->Buffer().Data();
  for (MixerBus* bus : m_buses) {
    // Bypass skips the effects and the gain stage but not the sum below, so a bypassed bus is
    // still heard.
    if (!bus->IsBypassed() && !bus->Emitters().empty()) bus->RunEffects(channels, frames);
    AddInto(main, bus->Buffer().Data(), count);
  }
  if (!m_mainBus->IsBypassed()) m_mainBus->RunEffects(channels, frames);
  // Adds to `out` without clearing it, so the caller decides what it holds beforehand.
  AddInto(out, main, count);
}

// ---- AudioBuffer ---------------------------------------------------------------------------------

AudioBuffer::~AudioBuffer() { Audio_Free(m_data); }

void AudioBuffer::Resize(int32_t channels, int32_t frames) {
  const int32_t c = std::max(1, channels);
  const int32_t f = std::max(1, frames);
  // Each dimension is checked by itself: after 2 channels by 512 frames, a request for 1 by 1024
  // allocates again though the sample count is equal. Old samples are not kept.
  if (!m_data || c > m_capacityChannels || f > m_capacityFrames) {
    Audio_Free(m_data);
    m_data = static_cast<float*>(Audio_Alloc(sizeof(float) * static_cast<size_t>(c) * f));
    m_capacityChannels = c;
    m_capacityFrames = f;
  }
  m_channels = c;
  m_frames = f;
  memset(m_data, 0, sizeof(float) * static_cast<size_t>(c) * f);
}

float AudioBuffer::GetSample(int32_t channel, int32_t frame) const {
  if (!m_data || channel >= m_channels || frame >= m_frames) return 0.0f;
  // Samples are interleaved: in stereo, channel 1 of frame 3 is at 1 + 3 * 2 = 7.
  return m_data[channel + static_cast<size_t>(frame) * m_channels];
}

void AudioBuffer::SetSample(int32_t channel, int32_t frame, float value) {
  if (!m_data || channel >= m_channels || frame >= m_frames) return;
  m_data[channel + static_cast<size_t>(frame) * m_channels] = value;
}
