// AnimCurve: curve classes, the curve table, sampling, evaluation and the stored formats (see the
// header).
#include "Files/Sequence/AnimCurve.h"
#include "Files/Sequence/AssetSlots.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdarg>
#include <cstring>

#include "Files/Code/Code_Console.h"
#include "Files/Code/GC.h"
#include "Files/Run/ChunkDispatch.h"
#include "Files/Run/GameFile.h"

namespace {

// Four 32-bit words: name offset, type, iterations and point count; the points follow directly.
constexpr uint32_t kCurveChannelHeaderBytes = 16;
// Six 32-bit floats, in the order Curve_ReadChannel reads them.
constexpr uint32_t kCurvePointBytes = 24;
constexpr uint32_t kCurveRecordHeaderBytes = 12;    // name, unread word, channel count
constexpr uint32_t kCurveEmbeddedHeaderBytes = 8;   // unread word, channel count
constexpr uint32_t kAcrvHeaderBytes = 8;            // unread word, slot count
// Samples per segment are capped so that a script's iteration count cannot overflow the cache
// size or make one rebuild run for minutes.
constexpr int32_t kCurveMaxIterations = 4096;
// Replaces a squared distance of zero between neighbouring points. Its knot step is the fourth
// root, 0.1, which keeps Catmull_Lerp from dividing by zero.
constexpr float kCatmullZeroDistance = 0.0001f;

// A listed curve's index equals its position in slots, and the curve holds a collector root while
// it is listed. A null slot is free.
struct AnimCurveState {
  std::vector<CAnimCurve*> slots;
  int32_t live = 0;
  std::vector<CurveSample> catmullWork;  // shared Catmull-Rom working list; grows, never shrinks
};
AnimCurveState g_AnimCurves;

// Without a console the notice is dropped.
void Curve_Notice(const char* text) {
  if (g_DebugConsole != nullptr) g_DebugConsole->Output("%s\n", text);
}

// Bounded little-endian reads over the image; a failed read leaves the cursor failed.
struct CurveCursor {
  // The position is 64 bits wide, so adding a large record size to it cannot wrap.
  const uint8_t* image;
  uint32_t size;
  uint64_t at;
  bool ok = true;
  bool Has(uint64_t bytes) {
    // The request is compared with the bytes left, not added to the position, so a huge request
    // cannot overflow; at <= size must be tested first or the subtraction would wrap. With size
    // 100 and at 96, Has(4) holds and Has(8) fails, after which even Has(0) fails.
    if (ok && at <= size && bytes <= size - at) return true;
    ok = false;
    return false;
  }
  uint32_t U32() {
    // A failed read gives 0 and does not move, so callers may read several words and test the
    // cursor once afterwards.
    if (!Has(4)) return 0;
    const uint32_t v = GameFile_U32(image + at);
    at += 4;
    return v;
  }
  float F32() {
    const uint32_t bits = U32();
    float f;
    memcpy(&f, &bits, sizeof f);
    return f;
  }
  // A NUL-terminated text at an image offset; 0 is none.
  bool Text(uint32_t offset, std::string* out, bool* has) {
    *has = false;
    out->clear();
    // A missing name is a success: has stays false and the text is empty. The cursor's own
    // position is not moved by reading a text.
    if (offset == 0) return true;
    // The terminator must lie inside the image, since the assignment below reads up to it without
    // a bound.
    if (offset >= size || memchr(image + offset, 0, size - offset) == nullptr) {
      ok = false;
      return false;
    }
    *out = reinterpret_cast<const char*>(image + offset);
    *has = true;
    return true;
  }
};

// Reads one channel record; null when it does not fit.
CAnimCurveChannel* Curve_ReadChannel(CurveCursor& c) {
  if (!c.Has(kCurveChannelHeaderBytes)) return nullptr;
  const uint32_t nameAt = c.U32();
  const int32_t type = static_cast<int32_t>(c.U32());
  const int32_t iterations = static_cast<int32_t>(c.U32());
  const int32_t points = static_cast<int32_t>(c.U32());
  std::string name;
  bool hasName = false;
  // Everything is verified before anything is allocated, so a damaged count never reaches reserve.
  // The product is taken in 64 bits because a large count times 24 exceeds 32 bits.
  if (points < 0 || iterations < 0 || !c.Text(nameAt, &name, &hasName) ||
      !c.Has(static_cast<uint64_t>(points) * kCurvePointBytes)) {
    c.ok = false;
    return nullptr;
  }
  auto* ch = new CAnimCurveChannel;
  ch->name = std::move(name);
  ch->hasName = hasName;
  ch->type = type;
  ch->iterations = iterations;
  ch->points.reserve(static_cast<size_t>(points));
  ch->MarkChanged();
  for (int32_t i = 0; i < points; ++i) {
    auto* p = new CCurvePoint;
    p->posx = c.F32();
    p->value = c.F32();
    p->inX = c.F32();
    p->inY = c.F32();
    p->outX = c.F32();
    p->outY = c.F32();
    // Stamped after its coordinates are stored; RebuildSamples and PointsChanged compare this
    // stamp with the channel's.
    p->MarkChanged();
    ch->points.push_back(p);
    GC_WriteBarrier(ch, p);
  }
  return ch;
}

// Reads `count` channels into the curve; false when one does not fit.
bool Curve_ReadChannels(CurveCursor& c, CAnimCurve* curve, int32_t count) {
  // Each channel needs at least its 16-byte header, so 1000 channels are refused unless 16000
  // bytes remain. This bounds the reserve below; Curve_ReadChannel checks the points themselves.
  if (count < 0 || !c.Has(static_cast<uint64_t>(count) * kCurveChannelHeaderBytes)) return false;
  curve->channels.reserve(static_cast<size_t>(count));
  curve->MarkChanged();
  for (int32_t i = 0; i < count; ++i) {
    CAnimCurveChannel* ch = Curve_ReadChannel(c);
    // Channels read so far stay attached to the curve; the caller decides what becomes of it.
    if (ch == nullptr) return false;
    curve->channels.push_back(ch);
    GC_WriteBarrier(curve, ch);
  }
  return true;
}

// Rooted before it is listed: a refused root leaves the curve unlisted, for the collector to take.
void Curve_PlaceInSlot(CAnimCurve* curve, int32_t slot) {
  GC_AddRoot(curve);
  g_AnimCurves.slots[static_cast<size_t>(slot)] = curve;
  curve->index = slot;
}

// Reached from Free, PreFree and Remove, so it may run more than once for a curve: the first run
// sets index to -1 and later ones return at once. The slot is cleared, and the root dropped, only
// if it still holds this very curve.
void Curve_LeaveTable(CAnimCurve* curve) {
  if (curve == nullptr || curve->index < 0) return;
  const size_t slot = static_cast<size_t>(curve->index);
  if (slot < g_AnimCurves.slots.size() && g_AnimCurves.slots[slot] == curve) {
    g_AnimCurves.slots[slot] = nullptr;
    --g_AnimCurves.live;
    GC_RemoveRoot(curve);
  }
  curve->index = -1;
}

// The attribute has the compiler check the arguments against the format string.
bool Curve_CheckFail(std::string* why, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool Curve_CheckFail(std::string* why, const char* format, ...) {
  // Longer messages are cut at 255 characters. The result is constantly false so that a checker
  // can return this call directly.
  char text[256];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (why != nullptr) *why = text;
  return false;
}

// ---- sampling --------------------------------------------------------------------------------

void Curve_SampleLinear(CAnimCurveChannel* ch) {
  // One sample per point; iterations has no effect on this type.
  for (const CCurvePoint* p : ch->points) ch->AppendSample() = {p->posx, p->value};
}

// A script may store any count: none or less makes no samples between the points.
int32_t Curve_Iterations(const CAnimCurveChannel* ch) { return std::clamp(ch->iterations, 0, kCurveMaxIterations); }

void Curve_SampleBezier(CAnimCurveChannel* ch) {
  const size_t n = ch->points.size();
  // Leaves samples empty, for which Evaluate gives 0.
  if (n < 2) {
    Curve_Notice("Cannot evaluate bezier animation curve, a minimum of 2 points is required");
    return;
  }
  const int32_t m = Curve_Iterations(ch);
  // Each segment gets twice the iteration count: with iterations 4 and three points, two segments
  // of 8 samples plus the last point make 17. With iterations 0 the loop below does not run, so
  // step goes unused and only the last point is stored.
  const int32_t perSegment = 2 * m;
  const float step = 1.0f / static_cast<float>(perSegment);
  for (size_t s = 0; s + 1 < n; ++s) {
    const CCurvePoint* p0 = ch->points[s];
    const CCurvePoint* p3 = ch->points[s + 1];
    // The handles are offsets from their own point, and the factor 3 of the cubic Bezier's middle
    // terms is folded in here. A point at x 0 with outX 0.2 gives c1x 0.6, which adds 0.6 * 0.125
    // = 0.075 to x at t = 0.5.
    const float c1x = 3.0f * (p0->posx + p0->outX), c1y = 3.0f * (p0->value + p0->outY);
    const float c2x = 3.0f * (p3->posx + p3->inX), c2y = 3.0f * (p3->value + p3->inY);
    // Stops short of t = 1, because that position is the next segment's first sample; the curve's
    // very last point is appended after the loops.
    for (int32_t j = 0; j < perSegment; ++j) {
      const float t = static_cast<float>(j) * step;
      const float u = 1.0f - t;
      const float u2 = u * u, t2 = t * t;
      const float u3 = u2 * u, t3 = t2 * t;
      const float x = ((c1x * u2 * t + u3 * p0->posx) + c2x * u * t2) + t3 * p3->posx;
      const float y = ((c1y * u2 * t + u3 * p0->value) + c2y * u * t2) + t3 * p3->value;
      ch->AppendSample() = {x, y};
    }
  }
  const CCurvePoint* last = ch->points[n - 1];
  ch->AppendSample() = {last->posx, last->value};
}

// The square root of the distance between the points, which is the centripetal Catmull-Rom
// spacing: a distance of 0.25 gives d = 0.0625, then 0.25, then 0.5.
double Catmull_Knot(const CurveSample& p, const CurveSample& q) {
  const float dx = q.x - p.x, dy = q.y - p.y;
  float d = dx * dx + dy * dy;
  if (d == 0.0f) d = kCatmullZeroDistance;
  return std::pow(std::sqrt(static_cast<double>(d)), 0.5);
}

// One line of the Catmull-Rom pyramid: (a at ta, b at tb) blended at t, rounded to single precision.
CurveSample Catmull_Lerp(const CurveSample& a, const CurveSample& b, double ta, double tb, double t) {
  // The weights sum to 1. When t lies outside ta..tb, as for the outer pairs of the pyramid, one
  // weight is negative and the line is extended. ta and tb must differ.
  const double wa = (tb - t) / (tb - ta), wb = (t - ta) / (tb - ta);
  return {static_cast<float>(wa * a.x + wb * b.x), static_cast<float>(wa * a.y + wb * b.y)};
}

// Blends four neighbouring points per segment on values scaled down by their range, then scales
// the result back. The sampled x never decreases, as the search in Evaluate needs.
void Curve_SampleCatmullRom(CAnimCurveChannel* ch) {
  const size_t n = ch->points.size();
  if (n < 2) {
    Curve_Notice("Cannot evaluate catmull-rom animation curve, a minimum of 2 points is required");
    return;
  }
  float lo = ch->points[0]->value, hi = lo;
  for (const CCurvePoint* p : ch->points) {
    lo = std::min(lo, p->value);
    hi = std::max(hi, p->value);
  }
  // Knots depend on distance in both axes, so a large value range would swamp x. Values from 10 to
  // 30 give range 20, and 15 becomes 0.25. A range below 1 is not stretched: those values are only
  // shifted by lo.
  const float range = hi - lo > 1.0f ? hi - lo : 1.0f;
  const float inverse = 1.0f / range;
  std::vector<CurveSample>& w = g_AnimCurves.catmullWork;
  // The list may be longer than this curve needs and hold another curve's leftovers, so the code
  // below goes by n and not by its size.
  if (w.size() < n + 2) w.resize(n + 2);
  for (size_t i = 0; i < n; ++i) w[i + 1] = {ch->points[i]->posx, (ch->points[i]->value - lo) * inverse};
  // The end points are doubled to give the first and last segments an outer neighbour. Their zero
  // distance is what Catmull_Knot replaces.
  w[0] = w[1];
  w[n + 1] = w[n];
  const int32_t m = Curve_Iterations(ch);
  // With no iterations only the last point is stored, and Evaluate then returns its value for
  // every x.
  for (size_t s = 0; m > 0 && s + 1 < n; ++s) {
    // The segment drawn runs from b to c; a and d only shape it.
    const CurveSample a = w[s], b = w[s + 1], c = w[s + 2], d = w[s + 3];
    const double t0 = 0.0;
    const double t1 = t0 + Catmull_Knot(a, b);
    const double t2 = t1 + Catmull_Knot(b, c);
    const double t3 = t2 + Catmull_Knot(c, d);
    // The spline can swing backwards or past its end in x. Each x is held between the previous one
    // and c.x: with running 0.4 an x of 0.38 becomes 0.4, and with c.x 0.5 an x of 0.52 becomes
    // 0.5.
    float running = b.x;
    for (int32_t j = 0; j < m; ++j) {
      // Runs from t1 up to just before t2, where the next segment starts.
      const double t = t1 + j * ((t2 - t1) / m);
      const CurveSample a1 = Catmull_Lerp(a, b, t0, t1, t);
      const CurveSample a2 = Catmull_Lerp(b, c, t1, t2, t);
      const CurveSample a3 = Catmull_Lerp(c, d, t2, t3, t);
      const CurveSample b1 = Catmull_Lerp(a1, a2, t0, t2, t);
      const CurveSample b2 = Catmull_Lerp(a2, a3, t1, t3, t);
      const CurveSample sp = Catmull_Lerp(b1, b2, t1, t2, t);
      float x = std::max(sp.x, running);
      x = std::min(x, c.x);
      running = x;
      ch->AppendSample() = {x, sp.y * range + lo};
    }
  }
  const CCurvePoint* last = ch->points[n - 1];
  ch->AppendSample() = {last->posx, last->value};
}

}  // namespace

// ---- classes ---------------------------------------------------------------------------------------

CCurvePoint::CCurvePoint() {
  // The point is registered with the collector, as channels and curves are.
  objectKind = kObjectKindCurvePoint;
  AnimCurve_SetupStruct(this);
  GC_RegisterObject(this);
}

// The object deletes itself, so the caller must not touch it afterwards.
void CCurvePoint::Free(bool recycle) {
  ReleaseMembers(recycle);
  delete this;
}

void CCurvePoint::FreeBatched(bool recycle, GCBatch* batch) {
  FreeVarsBatched(recycle, batch);
  delete this;
}

CAnimCurveChannel::CAnimCurveChannel() {
  objectKind = kObjectKindAnimCurveChannel;
  AnimCurve_SetupStruct(this);
  GC_RegisterObject(this);
}

void CAnimCurveChannel::Free(bool recycle) {
  ReleaseMembers(recycle);
  delete this;
}

void CAnimCurveChannel::FreeBatched(bool recycle, GCBatch* batch) {
  FreeVarsBatched(recycle, batch);
  delete this;
}

bool CAnimCurveChannel::MarkReachable(uint32_t* reached, int32_t bits) {
  // When the base call answers false, the points are not walked.
  if (!QnObjectBase::MarkReachable(reached, bits)) return false;
  for (CCurvePoint* p : points) QnObjectBase::MarkObject(p, false);
  return true;
}

void CAnimCurveChannel::UpdateChangeStamp() {
  for (CCurvePoint* p : points) {
    // One newer point is enough: the rebuild resamples all points and raises changeStamp to the
    // newest of their stamps.
    if (p->HasChangedSince(changeStamp)) {
      RebuildSamples();
      return;
    }
  }
}

// The reference holds only until the next append, which may move the vector's storage; the
// samplers assign through it at once.
CurveSample& CAnimCurveChannel::AppendSample() {
  samples.push_back({0.0f, 0.0f});
  return samples.back();
}

void CAnimCurveChannel::RebuildSamples() {
  samples.clear();
  // A type that is neither Catmull-Rom nor Bezier is sampled as linear.
  if (type == kAnimCurveTypeCatmullRom) Curve_SampleCatmullRom(this);
  else if (type == kAnimCurveTypeBezier) Curve_SampleBezier(this);
  else Curve_SampleLinear(this);
  // The stamp is only ever raised, so a later comparison finds just the writes made after this
  // rebuild.
  for (const CCurvePoint* p : points) changeStamp = std::max(changeStamp, p->changeStamp);
}

bool CAnimCurveChannel::PointsChanged() {
  // Covers a channel not yet sampled as well as one whose sampler stored nothing.
  if (samples.empty()) return true;
  const int32_t counter = Sequence_GetChangeCounter();
  // updateStamp remembers the counter at the last scan, so repeated evaluation skips the points
  // while nothing is stamped. With both at 40 the answer is immediate; at counter 41 the points
  // are scanned once and 41 is stored.
  if (updateStamp >= counter) return false;
  for (CCurvePoint* p : points) {
    if (p->HasChangedSince(changeStamp)) {
      updateStamp = counter;
      return true;
    }
  }
  updateStamp = counter;
  return false;
}

float CAnimCurveChannel::Evaluate(float x) {
  if (PointsChanged()) {
    RebuildSamples();
    // The newest stamp handed out so far, not the counter itself: the counter is the stamp the
    // next write takes, and a write stamped equal to the channel would go unnoticed.
    changeStamp = std::max(changeStamp, Sequence_GetChangeCounter() - 1);
  }
  // With under two samples there is no segment to search: nothing gives 0, one sample its value.
  const size_t n = samples.size();
  if (n == 0) return 0.0f;
  if (n == 1) return samples[0].y;
  float xc = x;
  if (xc < 0.0f) xc = 0.0f;
  else if (xc > 1.0f) xc = 1.0f;
  // Binary search that ends with hi = lo + 1, so mid + 1 is a valid sample; it needs x in rising
  // order. For samples at 0, 0.25, 0.5, 0.75, 1 and xc 0.6, mid goes 2, 3, 2 and stops at the
  // segment from 0.5 to 0.75, of which 0.4 is then covered.
  size_t lo = 0, hi = n - 1, mid = hi / 2;
  while (mid != lo) {
    if (samples[mid].x <= xc) lo = mid;
    else hi = mid;
    mid = (lo + hi) / 2;
  }
  const CurveSample& a = samples[mid];
  const CurveSample& b = samples[mid + 1];
  // Two samples may share an x, and the division below would then be by zero.
  if (a.x == b.x) return a.y;
  return ((xc - a.x) / (b.x - a.x)) * (b.y - a.y) + a.y;
}

CAnimCurve::CAnimCurve() {
  objectKind = kObjectKindAnimCurve;
  AnimCurve_SetupStruct(this);
  GC_RegisterObject(this);
}

void CAnimCurve::Free(bool recycle) {
  // Must come before the delete, or the table would keep a pointer to freed memory.
  Curve_LeaveTable(this);
  ReleaseMembers(recycle);
  delete this;
}

void CAnimCurve::FreeBatched(bool recycle, GCBatch* batch) {
  // The table is left in PreFree on the main thread before a batched free runs.
  FreeVarsBatched(recycle, batch);
  delete this;
}

void CAnimCurve::PreFree() {
  Curve_LeaveTable(this);
  QnObjectBase::PreFree();
}

bool CAnimCurve::MarkReachable(uint32_t* reached, int32_t bits) {
  if (!QnObjectBase::MarkReachable(reached, bits)) return false;
  for (CAnimCurveChannel* ch : channels) QnObjectBase::MarkObject(ch, false);
  return true;
}

void CAnimCurve::UpdateChangeStamp() {
  // Every channel is compared with the stamp held on entry, and the curve ends with the highest
  // stamp among the changed ones.
  const int32_t s = changeStamp;
  for (CAnimCurveChannel* ch : channels) {
    if (ch != nullptr && ch->HasChangedSince(s)) changeStamp = std::max(changeStamp, ch->changeStamp);
  }
}

// ---- the table -------------------------------------------------------------------------------------

CAnimCurve* CAnimCurveManager::GetCurve(int32_t index) {
  // Null means either an index out of range or a free slot.
  if (index < 0 || static_cast<size_t>(index) >= g_AnimCurves.slots.size()) return nullptr;
  return g_AnimCurves.slots[static_cast<size_t>(index)];
}

CAnimCurve* CAnimCurveManager::CreateCurve() {
  // The slot is found first, so nothing is allocated when there is none.
  const int32_t slot = AssetSlots_FreeSlot(g_AnimCurves.slots, g_AnimCurves.live);
  if (slot < 0) return nullptr;
  auto* curve = new CAnimCurve;
  Curve_PlaceInSlot(curve, slot);
  ++g_AnimCurves.live;
  return curve;
}

void CAnimCurveManager::Remove(CAnimCurve* curve) { Curve_LeaveTable(curve); }

bool CAnimCurveManager::Contains(const CAnimCurve* curve) {
  // Compares addresses without following the pointer, at the cost of a walk over all slots.
  return curve != nullptr && std::find(g_AnimCurves.slots.begin(), g_AnimCurves.slots.end(), curve) != g_AnimCurves.slots.end();
}

int32_t CAnimCurveManager::SlotCount() { return static_cast<int32_t>(g_AnimCurves.slots.size()); }
int32_t CAnimCurveManager::LiveCount() { return g_AnimCurves.live; }

bool AnimCurve_Exists(int32_t index) { return CAnimCurveManager::GetCurve(index) != nullptr; }

const char* AnimCurve_GetName(int32_t index) {
  const CAnimCurve* curve = CAnimCurveManager::GetCurve(index);
  // The text belongs to the curve, so the pointer is good only while the curve and its name stay
  // unchanged. An unnamed curve gives null, like an absent one.
  return curve != nullptr && curve->hasName ? curve->name.c_str() : nullptr;
}

int32_t AnimCurve_Find(const char* name) { return AssetSlots_Find(g_AnimCurves.slots, name); }

void AnimCurve_GetIds(std::vector<int32_t>* list) { AssetSlots_GetIds(g_AnimCurves.slots, g_AnimCurves.live, list); }

// Deletes no curve: each loses its root and is left to the collector. Setting index to -1 makes a
// later Curve_LeaveTable return early instead of looking in the cleared table.
void AnimCurve_Shutdown() {
  for (CAnimCurve* curve : g_AnimCurves.slots) {
    if (curve == nullptr) continue;
    curve->index = -1;
    GC_RemoveRoot(curve);
  }
  g_AnimCurves.slots.clear();
  g_AnimCurves.live = 0;
}

// ---- stored formats --------------------------------------------------------------------------------

bool AnimCurve_CheckACRV(const GameFileView& file, const GameFileChunk& chunk, std::string* why) {
  if (chunk.size == 0) return true;
  if (chunk.size < kAcrvHeaderBytes) return Curve_CheckFail(why, "animation curve chunk is too short");
  const uint8_t* payload = file.image + chunk.offset;
  const int32_t slots = GameFile_I32(payload + 4);
  // The slot offsets follow the 8-byte header, 4 bytes each, so a chunk of 28 bytes holds at most
  // five.
  if (slots < 0 || static_cast<uint64_t>(slots) * 4 > chunk.size - kAcrvHeaderBytes)
    return Curve_CheckFail(why, "animation curve count %d does not fit its chunk", slots);
  for (int32_t i = 0; i < slots; ++i) {
    const uint32_t at = GameFile_U32(payload + kAcrvHeaderBytes + 4 * static_cast<size_t>(i));
    if (at == 0) continue;
    // Offsets count from the start of the image, so the cursor spans the whole file and not just
    // the chunk.
    CurveCursor c{file.image, file.size, at};
    if (!c.Has(kCurveRecordHeaderBytes)) return Curve_CheckFail(why, "animation curve %d at offset %u is out of range", i, at);
    std::string name;
    bool hasName = false;
    if (!c.Text(c.U32(), &name, &hasName)) return Curve_CheckFail(why, "animation curve %d has a bad name", i);
    c.U32();
    const int32_t channels = static_cast<int32_t>(c.U32());
    // Tests only the least size the channels could take; the loop below checks each header and its
    // points as it goes.
    if (channels < 0 || !c.Has(static_cast<uint64_t>(channels) * kCurveChannelHeaderBytes))
      return Curve_CheckFail(why, "animation curve %d has a bad channel count", i);
    for (int32_t k = 0; k < channels && c.ok; ++k) {
      const uint32_t nameAt = c.U32();
      c.U32();
      const int32_t iterations = static_cast<int32_t>(c.U32());
      const int32_t points = static_cast<int32_t>(c.U32());
      if (!c.Text(nameAt, &name, &hasName) || iterations < 0 || points < 0 ||
          !c.Has(static_cast<uint64_t>(points) * kCurvePointBytes))
        return Curve_CheckFail(why, "animation curve %d channel %d is damaged", i, k);
      // The points are stepped over to reach the next channel header; their values are not
      // examined.
      c.at += static_cast<uint64_t>(points) * kCurvePointBytes;
    }
  }
  return true;
}

void AnimCurve_LoadACRV(uint8_t* payload, uint32_t size, uint8_t* image) {
  // An empty chunk passes the checker and ends here, leaving the current table as it is.
  if (payload == nullptr || size < kAcrvHeaderBytes) return;
  const int32_t n = std::max(GameFile_I32(payload + 4), 0);
  // Curves already listed must lose their roots before the slots are overwritten.
  AnimCurve_Shutdown();
  g_AnimCurves.slots.assign(static_cast<size_t>(n), nullptr);
  g_AnimCurves.live = n;
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t at = GameFile_U32(payload + kAcrvHeaderBytes + 4 * static_cast<size_t>(i));
    if (at == 0) continue;
    // Records lie anywhere in the image, outside this chunk; AnimCurve_CheckACRV vouched for every
    // one against the whole image before any reader ran, so no tighter bound is needed here.
    CurveCursor c{image, UINT32_MAX, at};
    auto* curve = new CAnimCurve;
    // Placed before its channels are read, so the curve is rooted while they are allocated.
    Curve_PlaceInSlot(curve, i);
    curve->fromGameFile = true;
    c.Text(c.U32(), &curve->name, &curve->hasName);
    c.U32();
    Curve_ReadChannels(c, curve, static_cast<int32_t>(c.U32()));
  }
}

// Reads a curve stored inside another record, which carries no name. The caller's position moves
// past it only on success; on failure it stays put and the result is null.
CAnimCurve* AnimCurve_LoadEmbedded(const uint8_t* image, uint32_t size, uint64_t* at, bool registerInTable) {
  CurveCursor c{image, size, *at};
  if (!c.Has(kCurveEmbeddedHeaderBytes)) return nullptr;
  c.U32();
  const int32_t channels = static_cast<int32_t>(c.U32());
  CAnimCurve* curve = registerInTable ? CAnimCurveManager::CreateCurve() : new CAnimCurve;
  if (!Curve_ReadChannels(c, curve, channels)) {
    // The half-read curve is left to the collector once it is out of the table.
    CAnimCurveManager::Remove(curve);
    return nullptr;
  }
  *at = c.at;
  return curve;
}

void AnimCurve_RegisterChunkReaders() {
  // The reader takes the offsets and counts as already checked, so the two must be registered
  // together and accept the same layout.
  ChunkDispatch_AddChecker(GameFile_Tag("ACRV"), AnimCurve_CheckACRV);
  ChunkDispatch_AddReader(GameFile_Tag("ACRV"), kChunkPass2, AnimCurve_LoadACRV);
}
