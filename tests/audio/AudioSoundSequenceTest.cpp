// Random sequences of the audio built-ins that change what plays: plays, pauses, resumes, stops,
// seeks, gain fades, sync groups (fed after they start, their position read), queueing, queue
// frees, channel changes and listener masks, on buffer sounds, play queues and a stream. What
// must hold after each sequence: left to run out with nothing stopped, every play, sound and group
// that does not loop ends and reads stopped, and every stretch a queue was given comes back with
// its event; once everything is stopped and a block has been mixed, every voice is free and every
// sound, voice and group reads stopped; once all is freed no buffer is left. While it runs, a group
// reads no position past its longest track.
//
// The test is the mixer and the decoder: blocks are mixed on the offline device and the decoder
// workers run their passes by hand between the calls, so a seed fixes how the calls meet the mixer
// as well as the calls (gain ramps are slow enough not to move). A failing seed replays alone with
// VORLANE_AUDIO_SEED; VORLANE_AUDIO_SEEDS runs more seeds than the usual ones (the kept seeds run
// after them). Threads meeting the same calls are the sound-state table's subject (AudioSoundTest).
#include <map>
#include <set>

#include "AudioSoundKit.h"

namespace audio_test {
namespace {

constexpr int kSequenceSteps = 80;
constexpr uint32_t kSequenceSeeds = 200;
// Seeds past the usual ones that found a fault: they run with them. 1202: a sync group led by a
// play queue holding an unplayed stretch fails to start at its second track (no voice is left),
// and the queue, played next, must still play the stretch and end.
constexpr uint32_t kKeptSeeds[] = {1202};
constexpr int32_t kBlockFrames = 1600;
// A position read may run up to a block past a track's end before the device sees the end.
constexpr double kPositionSlack = 2.0 * kBlockFrames / 48000.0;
// Gain ramps follow the clock, not the blocks: one this long is still under way when a sequence
// ends, so that a seed's calls meet the same gains however fast the machine runs them.
constexpr double kLongRampMs = 600000.0;
constexpr int32_t kLongSoundBytes = 48000;  // 3 s of 16-bit samples at 8000 Hz
// Far past the longest a sequence can keep anything that does not loop playing: the long sound, a
// queue fed every stretch of the sequence, or the stream.
constexpr int kRunOutBlocks = 60 * 48000 / kBlockFrames;

// A buffer of `bytes` bytes of 16-bit samples, made and filled as a script makes it.
int32_t SequenceTest_Buffer(int32_t bytes) {
  BuiltinCall create, fill;
  const int32_t b = RefValue_IndexOf(create.Real(bytes).Real(eBuffer_Fixed).Real(1).RunByName("buffer_create").v64);
  fill.Ref(kRefTypeBuffer, b).Real(0).Real(eBuffer_S16).Real(1000).Real(bytes).RunByName("buffer_fill");
  return b;
}

// Runs every decoder worker's pass, then mixes one block, as the two threads would.
void SequenceTest_Block() {
  for (int i = 0; i < DecoderPool::kWorkers; ++i) AudioEngine::Get()->Pool()->Worker(i)->RunPass();
  ALCdevice_struct* d = qnalcGetCurrentContext()->device;
  std::vector<int16_t> out(static_cast<size_t>(kBlockFrames) * d->channels);
  g_MixClock.epoch = 0;
  MixBlock(d, out.data(), kBlockFrames);
  d->AdvanceSources(kBlockFrames);
}

// One random sequence on three buffer sounds (0.1 s, 0.55 s and 3 s), two play queues (stretches
// of at most 0.55 s), up to two sync groups and the test stream when the build has it.
class SoundSequence {
 public:
  // Everything a sequence plays is its own, made here and freed by FreeAll, so that a seed run
  // alone meets the library as it does after other seeds.
  SoundSequence(uint32_t seed, bool withStream) : rng_(seed) {
    if (withStream) {
      stream_ = SoundTest_Stream("tone.ogg");
      streamSeconds_ = Call("audio_sound_length", {stream_});
    }
    for (const double rate : {44100.0, 8000.0}) {
      buffers_.push_back(SoundTest_FilledBuffer());
      sounds_.push_back(Call("audio_create_buffer_sound", {double(buffers_.back()), eBuffer_S16, rate, 0, 8820, 0}));
      queues_.push_back(Call("audio_create_play_queue", {eBuffer_S16, rate, 0}));
    }
    // A sound that plays long past the others, above all when it starts near its end.
    buffers_.push_back(SequenceTest_Buffer(kLongSoundBytes));
    sounds_.push_back(Call("audio_create_buffer_sound", {double(buffers_.back()), eBuffer_S16, 8000, 0,
                                                         double(kLongSoundBytes), 0}));
  }

  // Lets the sequence run out without a stop. What is paused resumes; a queue that holds stretches
  // it has not played is played, and one that reads playing with none left (a group waits on it)
  // is fed, so that no queue keeps a stretch for ever. Blocks are then mixed, a frame after each,
  // until everything that does not loop has ended. Answers the ids that must read stopped now.
  std::vector<double> RunOut() {
    Audio_Tick();  // what the last steps handed back comes in
    std::map<double, int> back = StretchesBack();
    Call("audio_resume_all", {});
    for (const double q : queues_) {
      const bool holds = taken_[q] > back[q];
      if (Playing(q)) {
        if (!holds) Feed(q);
        continue;
      }
      // A queue that no voice is left for (the voices all loop in groups) keeps its stretches.
      if (holds && Call("audio_play_sound", {q, 1000, 0}) < 0) unplayed_.insert(q);
    }
    std::vector<double> finite;
    for (const double id : Ids())
      if (!looping_.count(id)) finite.push_back(id);
    auto allEnded = [&] {
      for (const double id : finite)
        if (Playing(id)) return false;
      for (const Group& g : groups_)
        if (!g.loop && Call("audio_sync_group_is_playing", {g.id}) != 0) return false;
      return true;
    };
    for (int b = 0; b < kRunOutBlocks && !allEnded(); ++b) {
      SequenceTest_Block();
      Audio_Tick();
    }
    // The stretches the mixer handed back with the last block come in with the next frame.
    SequenceTest_Block();
    Audio_Tick();
    return finite;
  }

  // Each queue's stretches, every one it took, came back with their events (74), once each; a
  // freed queue's at its free. A queue left holding stretches unplayed is not asked.
  void ExpectEveryStretchBack() const {
    std::map<double, int> back = StretchesBack();
    for (const auto& [queue, taken] : taken_) {
      if (unplayed_.count(queue)) continue;
      EXPECT_EQ(back[queue], taken) << "stretches of queue " << queue;
    }
  }

  // The groups that do not loop: each ends by itself.
  std::vector<double> FiniteGroups() const {
    std::vector<double> ids;
    for (const Group& g : groups_)
      if (!g.loop) ids.push_back(g.id);
    return ids;
  }

  void Run(int steps) {
    Call("audio_channel_num", {0});  // the voice table is made anew
    Call("audio_channel_num", {Of({2.0, 8.0, 128.0})});
    for (int i = 0; i < steps; ++i) {
      Step();
      for (size_t b = Pick(3); b > 0; --b) SequenceTest_Block();
      ReadGroupPositions();
    }
  }

  // Every id the sequence handed out: they must all read stopped once everything is.
  std::vector<double> Ids() const {
    std::vector<double> ids = voices_;
    for (const std::vector<double>* more : {&sounds_, &queues_}) ids.insert(ids.end(), more->begin(), more->end());
    if (stream_ >= 0) ids.push_back(stream_);
    return ids;
  }
  std::vector<double> Groups() const {
    std::vector<double> ids;
    for (const Group& g : groups_) ids.push_back(g.id);
    return ids;
  }

  void FreeAll() {
    for (const Group& g : groups_) Call("audio_destroy_sync_group", {g.id});
    for (const double q : queues_) Call("audio_free_play_queue", {q});
    for (const double s : sounds_) Call("audio_free_buffer_sound", {s});
    for (const int32_t b : buffers_) SoundTest_ScriptDelete(b);
    if (stream_ >= 0) {
      EXPECT_EQ(Call("audio_destroy_stream", {stream_}), 1);
    }
  }

 private:
  struct Group {
    double id;
    std::vector<double> tracks;
    bool loop = false;
  };

  static double Call(const char* name, std::initializer_list<double> args) { return SoundTest_Call(name, args); }
  static bool Playing(double id) { return Call("audio_is_playing", {id}) != 0; }
  size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  template <typename T>
  T Of(std::initializer_list<T> list) { return list.begin()[Pick(list.size())]; }
  double Any(const std::vector<double>& ids) { return ids.empty() ? -1 : ids[Pick(ids.size())]; }
  // What a play or a sync group takes: a buffer sound, a queue or the stream.
  double Playable() {
    std::vector<double> ids = sounds_;
    ids.insert(ids.end(), queues_.begin(), queues_.end());
    if (stream_ >= 0) ids.push_back(stream_);
    return Any(ids);
  }
  double SoundOrVoice() { return Pick(2) ? Any(voices_) : Playable(); }
  bool IsQueue(double id) const { return std::find(queues_.begin(), queues_.end(), id) != queues_.end(); }
  // The longest a track of this sound plays before it ends or loops.
  double Seconds(double id) const {
    if (id == stream_) return streamSeconds_;
    return id == sounds_[0] ? 0.1 : id == sounds_[2] ? 3.0 : 0.55;
  }
  void Feed(double queue) {
    // The short buffers.
    if (Call("audio_queue_sound", {queue, double(buffers_[Pick(2)]), 0, Of({882.0, 8820.0})}) > 0) ++taken_[queue];
  }
  // The stretches that came back so far with their events, by queue id.
  static std::map<double, int> StretchesBack() {
    std::map<double, int> back;
    for (const SoundTestEvent& e : SoundTest_EventsOf(74)) ++back[SoundTest_Number(e.map, "queue_id")];
    return back;
  }
  // A play queue never loops: its stretches end it.
  void MarkLooping(double sound) {
    if (!IsQueue(sound)) looping_.insert(sound);
  }

  void Step() {
    switch (Pick(15)) {
      case 0:
      case 1: {
        const double sound = Playable();
        const double priority = double(Pick(3));
        const bool loop = Pick(2) == 1;
        const double voice = Call("audio_play_sound", {sound, priority, loop ? 1.0 : 0.0});
        if (voice > 0) voices_.push_back(voice);
        if (voice > 0 && loop && !IsQueue(sound)) looping_.insert(voice);
        if (loop) MarkLooping(sound);
        return;
      }
      case 2: Call("audio_pause_sound", {SoundOrVoice()}); return;
      case 3: Call("audio_resume_sound", {SoundOrVoice()}); return;
      case 4: Call("audio_stop_sound", {SoundOrVoice()}); return;
      case 5: Call(Of({"audio_pause_all", "audio_resume_all", "audio_stop_all"}), {}); return;
      case 6: Call("audio_sound_set_track_position", {SoundOrVoice(), Of({0.0, 0.05, 0.3, 2.9})}); return;
      case 7: Call("audio_sound_gain", {SoundOrVoice(), Of({0.0, 0.5, 1.0}), Of({0.0, kLongRampMs})}); return;
      case 8:
      case 9: GroupStep(); return;
      case 10: Feed(Any(queues_)); return;
      case 11: {
        const size_t i = Pick(queues_.size());
        Call("audio_free_play_queue", {queues_[i]});
        const double fresh = Call("audio_create_play_queue", {eBuffer_S16, Of({44100.0, 8000.0}), 0});
        // A group keeps the freed queue's track: it names no sound now, and the new queue may take
        // its id.
        queues_[i] = fresh;
        return;
      }
      case 12: Call("audio_channel_num", {Of({1.0, 2.0, 4.0, 128.0})}); return;
      case 13: Call("audio_sound_set_listener_mask", {Any(voices_), Of({0.0, 1.0, 2.0})}); return;
      default: Audio_Tick(); return;
    }
  }

  // A group reads the position of its own tracks: never past the longest of them.
  void ReadGroupPositions() {
    for (const Group& g : groups_) {
      double longest = 0;
      for (const double track : g.tracks) longest = std::max(longest, Seconds(track));
      const double at = Call("audio_sync_group_get_track_pos", {g.id});
      EXPECT_LE(at, longest + kPositionSlack) << "group " << g.id << " reads a position past its tracks";
    }
  }

  void GroupStep() {
    if (groups_.size() < 2 && Pick(3) == 0) {
      const bool loop = Pick(2) == 1;
      Group g{Call("audio_create_sync_group", {loop ? 1.0 : 0.0}), {}, loop};
      for (size_t i = 0, n = 1 + Pick(2); i < n; ++i) {
        g.tracks.push_back(Playable());
        Call("audio_play_in_sync_group", {g.id, g.tracks.back()});
        if (loop) MarkLooping(g.tracks.back());
      }
      groups_.push_back(g);
      return;
    }
    if (groups_.empty()) return;
    const size_t i = Pick(groups_.size());
    const Group& g = groups_[i];
    switch (Pick(6)) {
      case 0: {
        Call("audio_start_sync_group", {g.id});
        // A group started on a queue may wait for its stretch: feed one of them now and then.
        for (const double track : g.tracks)
          if (IsQueue(track) && Pick(2)) Feed(track);
        return;
      }
      case 1: Call("audio_stop_sync_group", {g.id}); return;
      case 2: Call("audio_pause_sync_group", {g.id}); return;
      case 3: Call("audio_resume_sync_group", {g.id}); return;
      case 4: Call("audio_sync_group_is_playing", {g.id}); return;
      default:
        Call("audio_destroy_sync_group", {g.id});
        groups_.erase(groups_.begin() + static_cast<ptrdiff_t>(i));
        return;
    }
  }

  std::mt19937 rng_;
  double stream_ = -1;
  double streamSeconds_ = 0;
  std::vector<int32_t> buffers_;
  std::vector<double> sounds_, queues_, voices_;
  std::vector<Group> groups_;
  // What may play on for ever: plays that loop, and the sounds they or looping groups play.
  std::set<double> looping_;
  std::map<double, int> taken_;  // stretches each queue id took, over all the queues it named
  std::set<double> unplayed_;
};

using AudioSoundSequence = AudioSound;

TEST_F(AudioSoundSequence, RandomCallSequencesEndWithEveryVoiceFree) {
  bool withStream = false;
#ifdef VORLANE_TEST_OGG
  std::filesystem::copy_file(VORLANE_TEST_OGG, UseFolder() + "/tone.ogg");
  withStream = true;
#endif
  StartWith({480});
  SoundTest_Call("audio_throw_on_error", {0});
  const char* one = getenv("VORLANE_AUDIO_SEED");
  const char* many = getenv("VORLANE_AUDIO_SEEDS");
  const uint32_t first = one && atoi(one) > 0 ? static_cast<uint32_t>(atoi(one)) : 1;
  const uint32_t last = one && atoi(one) > 0 ? first
                        : many && atoi(many) > 0 ? static_cast<uint32_t>(atoi(many))
                                                 : kSequenceSeeds;
  std::vector<uint32_t> seeds;
  for (uint32_t seed = first; seed <= last; ++seed) seeds.push_back(seed);
  if (!(one && atoi(one) > 0))
    for (const uint32_t kept : kKeptSeeds)
      if (kept > last) seeds.push_back(kept);
  for (const uint32_t seed : seeds) {
    if (HasFailure()) break;
    SCOPED_TRACE("seed " + std::to_string(seed) + " (VORLANE_AUDIO_SEED=" + std::to_string(seed) +
                 " replays it alone)");
    SoundSequence sequence(seed, withStream);
    sequence.Run(kSequenceSteps);
    for (const double id : sequence.RunOut()) EXPECT_EQ(SoundTest_Call("audio_is_playing", {id}), 0) << id << " never ended";
    for (const double g : sequence.FiniteGroups())
      EXPECT_EQ(SoundTest_Call("audio_sync_group_is_playing", {g}), 0) << "group " << g << " never ended";
    sequence.ExpectEveryStretchBack();
    SoundTest_Call("audio_stop_all", {});
    SequenceTest_Block();  // the stop's fades are mixed out
    Audio_Tick();
    EXPECT_EQ(SoundTest_VoicesHeld(), 0);
    for (const double id : sequence.Ids()) EXPECT_EQ(SoundTest_Call("audio_is_playing", {id}), 0) << id;
    for (const double g : sequence.Groups()) EXPECT_EQ(SoundTest_Call("audio_sync_group_is_playing", {g}), 0) << g;
    sequence.FreeAll();
    SequenceTest_Block();  // decoders let their queues go
    Audio_Tick();
    LoadSave_FreeAllRequests();
    EXPECT_EQ(CountBuffers(nullptr, nullptr), 0);
  }
}

}  // namespace
}  // namespace audio_test
