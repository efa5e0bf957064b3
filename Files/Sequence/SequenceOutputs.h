// SequenceOutputs: what audio, instance and particle tracks do to the world. A sequence instance
// keeps, per track path (one key channel of one track as reached through one chain of
// sub-sequences), the sound and emitter, the instance, or the particle system it made, so every
// occurrence of a sub-sequence owns its own. The walk (SequenceEval) calls the three evaluators
// once it knows the node's world matrix; the update prepares instances and emitters at an
// instance's first update; finishing, pausing and destruction release or tear them down.
//
// Owns: nothing of its own; the entries live in the sequence instance.
// Threads: main thread only.
#pragma once

#include <cstdint>

class CSequence;
class CSequenceBaseTrack;
class CSequenceInstance;
class TrackEvalNode;
struct CLayerSequenceElement;

void Sequence_EvaluateAudioTrack(CLayerSequenceElement* element, CSequence* sequence, CSequenceInstance* instance,
                                 TrackEvalNode* node, const float M[16], CSequenceBaseTrack* track, float head,
                                 float lastHead, float direction);
void Sequence_EvaluateInstanceTrack(CLayerSequenceElement* element, CSequence* sequence, CSequenceInstance* instance,
                                    TrackEvalNode* node, const float M[16], CSequenceBaseTrack* track, float head);
void Sequence_EvaluateParticleTrack(CLayerSequenceElement* element, CSequence* sequence, CSequenceInstance* instance,
                                    TrackEvalNode* node, const float M[16], CSequenceBaseTrack* track, float head);

// First update (with the sequence on the evaluation stack): one emitter per audio key channel.
void SequenceInstance_PrepareAudio(CSequenceInstance* instance, CSequenceBaseTrack* firstTrack);
// First update (filter -1, replacement -1, the element's layer) or an override: instances of
// the instance tracks' objects; filter -3 overrides every object, a replacement of 10000 or more
// is an existing instance id.
void SequenceInstance_PrepareInstances(CSequenceInstance* instance, CSequenceBaseTrack* firstTrack, int32_t filter,
                                       int32_t replacement, int32_t layerId);
// Pause and finish: the instances are no longer held by the sequence (bound again by the next
// evaluation).
void SequenceInstance_ReleaseInstances(CSequenceInstance* instance);
// Finish: every sound stops; emitters stay for the next play.
void SequenceInstance_StopAudio(CSequenceInstance* instance);
void SequenceInstance_PauseAudio(CSequenceInstance* instance);
void SequenceInstance_ResumeAudio(CSequenceInstance* instance);
// The collector's prepare-to-free: sounds stopped, emitters freed, the entries dropped.
void SequenceInstance_ReleaseAudio(CSequenceInstance* instance);
// Teardown when the instance leaves its table: instances released and the owned ones destroyed,
// sounds stopped and emitters freed, particle systems destroyed.
void SequenceInstance_DestroyOutputs(CSequenceInstance* instance);
void SequenceInstance_DestroyInstances(CSequenceInstance* instance);
void SequenceInstance_DestroyParticleSystems(CSequenceInstance* instance);
