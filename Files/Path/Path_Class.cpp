// Path_Class: the path record (see the header).
#include "Files/Path/Path_Class.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "Files/Code/Code_Console.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics_API/DirectX11/TexturesM.h"
#include "Files/Graphics_API/DirectX11/VertexBuilderM.h"
#include "Files/Run/GameFile.h"
#include "Platform/Assert.h"

namespace {

constexpr int32_t kPathMaxPrecision = 8;
constexpr int32_t kFirstCapacity = 16;  // arrays then double, so adding points is amortised O(1)
constexpr float kRefineLimitSquared = 16.0f;  // control legs of 4 units or less are not refined
constexpr float kBoundsStart = 100000000.0f;
constexpr float kPathPi = 3.1415927f;
// PATH entry layout: name, kind, closed, precision, point count, then 12-byte points.
constexpr uint32_t kEntryKind = 4;
constexpr uint32_t kEntryClosed = 8;
constexpr uint32_t kEntryPrecision = 12;
constexpr uint32_t kEntryCount = 16;
constexpr uint32_t kEntryPoints = 20;
constexpr uint32_t kPointBytes = 12;

PathControlPoint Point_Mid(PathControlPoint a, PathControlPoint b) {
  return {(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f, (a.speed + b.speed) * 0.5f};
}

int32_t Path_GrownCapacity(int32_t capacity) {
  if (capacity < kFirstCapacity) return kFirstCapacity;
  return capacity > INT32_MAX / 2 ? INT32_MAX : capacity * 2;
}

float Point_DistanceSquared(PathControlPoint a, PathControlPoint b) {
  const float dx = a.x - b.x;
  const float dy = a.y - b.y;
  return dx * dx + dy * dy;
}


}  // namespace

CPath::~CPath() {
  delete[] control_;
  delete[] computed_;
}

void CPath::GrowControl() {
  if (controlCount_ < controlCapacity_) return;
  ReserveControl(Path_GrownCapacity(controlCapacity_));
}

void CPath::ReserveControl(int32_t count) {
  if (count <= controlCapacity_) return;
  auto* grown = new PathControlPoint[count];
  if (controlCount_ > 0) memcpy(grown, control_, sizeof(PathControlPoint) * controlCount_);
  delete[] control_;
  control_ = grown;
  controlCapacity_ = count;
}

void CPath::LoadFromChunk(const uint8_t* entry) {
  kind_ = GameFile_I32(entry + kEntryKind) == 1 ? 1 : 0;
  closed_ = GameFile_U32(entry + kEntryClosed) != 0;
  precision_ = GameFile_I32(entry + kEntryPrecision);
  const int32_t count = static_cast<int32_t>(GameFile_U32(entry + kEntryCount));
  controlCount_ = 0;
  ReserveControl(count);
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* p = entry + kEntryPoints + kPointBytes * static_cast<uint32_t>(i);
    control_[i] = {GameFile_F32(p), GameFile_F32(p + 4), GameFile_F32(p + 8)};
  }
  controlCount_ = count;
  Invalidate();
}

void CPath::Assign(const CPath& source) {
  if (&source == this) return;
  // The room first: a refused growth leaves this path as it was.
  ReserveControl(source.controlCount_);
  kind_ = source.kind_;
  closed_ = source.closed_;
  precision_ = source.precision_;
  controlCount_ = 0;
  if (source.controlCount_ > 0) memcpy(control_, source.control_, sizeof(PathControlPoint) * source.controlCount_);
  controlCount_ = source.controlCount_;
  Invalidate();
}

int32_t CPath::AddPoint(float x, float y, float speed) {
  GrowControl();
  control_[controlCount_++] = {x, y, speed};
  if (!stale_ && kind_ != 1) {
    // A refused growth of the computed points takes the new point back out; the computed points
    // are then made again from the control points at their next read.
    try {
      AppendStraight();
    } catch (...) {
      --controlCount_;
      Invalidate();
      throw;
    }
  } else {
    Invalidate();
  }
  return controlCount_ - 1;
}

void CPath::InsertPoint(int32_t n, float x, float y, float speed) {
  if (n < 0 || n > controlCount_) return;
  GrowControl();
  memmove(control_ + n + 1, control_ + n, sizeof(PathControlPoint) * (controlCount_ - n));
  control_[n] = {x, y, speed};
  ++controlCount_;
  Invalidate();
}

void CPath::ChangePoint(int32_t n, float x, float y, float speed) {
  if (n < 0 || n >= controlCount_) return;
  control_[n] = {x, y, speed};
  Invalidate();
}

void CPath::DeletePoint(int32_t n) {
  if (n < 0 || n >= controlCount_) return;
  memmove(control_ + n, control_ + n + 1, sizeof(PathControlPoint) * (controlCount_ - n - 1));
  --controlCount_;
  Invalidate();
}

void CPath::ClearPoints() {
  delete[] control_;
  delete[] computed_;
  control_ = nullptr;
  computed_ = nullptr;
  controlCount_ = controlCapacity_ = computedCount_ = computedCapacity_ = 0;
  length_ = 0.0f;
  stale_ = false;  // no points, none computed: the cache matches
}

void CPath::Append(const CPath& other) {
  const int32_t count = other.controlCount_;
  ReserveControl(controlCount_ + count);
  // `other` may be this path: copy from the count taken before growing.
  for (int32_t i = 0; i < count; ++i) control_[controlCount_ + i] = other.control_[i];
  controlCount_ += count;
  Invalidate();
}

void CPath::SetClosed(bool closed) {
  closed_ = closed;
  Invalidate();
}

void CPath::SetKind(int32_t kind) {
  kind_ = kind == 1 ? 1 : 0;
  Invalidate();
}

void CPath::SetPrecision(int32_t precision) {
  precision_ = std::clamp(precision, 0, kPathMaxPrecision);
  Invalidate();
}

void CPath::Centre(float* cx, float* cy) const {
  float minX = kBoundsStart, minY = kBoundsStart, maxX = -kBoundsStart, maxY = -kBoundsStart;
  for (int32_t i = 0; i < controlCount_; ++i) {
    minX = std::min(minX, control_[i].x);
    maxX = std::max(maxX, control_[i].x);
    minY = std::min(minY, control_[i].y);
    maxY = std::max(maxY, control_[i].y);
  }
  *cx = (minX + maxX) * 0.5f;
  *cy = (minY + maxY) * 0.5f;
}

void CPath::Shift(float dx, float dy) {
  for (int32_t i = 0; i < controlCount_; ++i) {
    control_[i].x += dx;
    control_[i].y += dy;
  }
  Invalidate();
}

void CPath::Scale(float sx, float sy) {
  float cx, cy;
  Centre(&cx, &cy);
  for (int32_t i = 0; i < controlCount_; ++i) {
    control_[i].x = (control_[i].x - cx) * sx + cx;
    control_[i].y = (control_[i].y - cy) * sy + cy;
  }
  Invalidate();
}

void CPath::Rotate(float degrees) {
  float cx, cy;
  Centre(&cx, &cy);
  const float a = degrees * kPathPi / 180.0f;
  const float c = std::cos(a);
  const float s = std::sin(a);
  for (int32_t i = 0; i < controlCount_; ++i) {
    const float x = control_[i].x - cx;
    const float y = control_[i].y - cy;
    control_[i].x = c * x + s * y + cx;
    control_[i].y = c * y - s * x + cy;
  }
  Invalidate();
}

void CPath::Mirror() {
  float cx, cy;
  Centre(&cx, &cy);
  for (int32_t i = 0; i < controlCount_; ++i) control_[i].x = cx - (control_[i].x - cx);
  Invalidate();
}

void CPath::Flip() {
  float cx, cy;
  Centre(&cx, &cy);
  for (int32_t i = 0; i < controlCount_; ++i) control_[i].y = cy - (control_[i].y - cy);
  Invalidate();
}

void CPath::Reverse() {
  if (controlCount_ > 1) std::reverse(control_, control_ + controlCount_);
  Invalidate();
}

PathControlPoint CPath::GetPoint(int32_t n) const {
  if (n < 0 || n >= controlCount_) return {0.0f, 0.0f, 0.0f};
  return control_[n];
}

void CPath::AddComputed(float x, float y, float speed) const {
  if (computedCount_ >= computedCapacity_) {
    const int32_t capacity = Path_GrownCapacity(computedCapacity_);
    auto* grown = new PathComputedPoint[capacity];
    if (computedCount_ > 0) memcpy(grown, computed_, sizeof(PathComputedPoint) * computedCount_);
    delete[] computed_;
    computed_ = grown;
    computedCapacity_ = capacity;
  }
  computed_[computedCount_++] = {x, y, speed, 0.0f};
}

// Appends the curve's points from S (exclusive) towards E, halving at most `depth` times; a
// control leg of 4 units or less is not refined further.
void CPath::Subdivide(PathControlPoint s, PathControlPoint c, PathControlPoint e, int32_t depth) const {
  for (int32_t k = 0; k < depth; ++k) {
    const PathControlPoint m = {(s.x + 2.0f * c.x + e.x) * 0.25f, (s.y + 2.0f * c.y + e.y) * 0.25f,
                                (s.speed + 2.0f * c.speed + e.speed) * 0.25f};
    if (Point_DistanceSquared(c, s) > kRefineLimitSquared) Subdivide(s, Point_Mid(s, c), m, depth - k - 1);
    AddComputed(m.x, m.y, m.speed);
    if (Point_DistanceSquared(c, e) <= kRefineLimitSquared) return;
    s = m;
    c = Point_Mid(c, e);
  }
}

void CPath::Compute() const {
  // A refused growth part-way leaves the points stale, to be made again at the next read.
  try {
    ComputeAll();
  } catch (...) {
    stale_ = true;
    throw;
  }
}

void CPath::ComputeAll() const {
  stale_ = false;
  computedCount_ = 0;
  const int32_t n = controlCount_;
  if (kind_ != 1) {
    for (int32_t i = 0; i < n; ++i) AddComputed(control_[i].x, control_[i].y, control_[i].speed);
    if (closed_ && n > 0) AddComputed(control_[0].x, control_[0].y, control_[0].speed);
  } else if (n > 0) {
    if (!closed_) AddComputed(control_[0].x, control_[0].y, control_[0].speed);
    const int32_t last = closed_ ? n - 1 : n - 3;
    for (int32_t i = 0; i <= last; ++i) {
      const PathControlPoint a = control_[i % n];
      const PathControlPoint b = control_[(i + 1) % n];
      const PathControlPoint c = control_[(i + 2) % n];
      Subdivide(Point_Mid(a, b), b, Point_Mid(b, c), precision_);
    }
    // A closed smooth path of precision 0 has no curve points: it closes on its first control
    // point instead, so the path still holds one point.
    if (closed_) {
      if (computedCount_ > 0) {
        const PathComputedPoint first = computed_[0];
        AddComputed(first.x, first.y, first.speed);
      } else {
        AddComputed(control_[0].x, control_[0].y, control_[0].speed);
      }
    } else {
      AddComputed(control_[n - 1].x, control_[n - 1].y, control_[n - 1].speed);
    }
  }
  Measure(1);
}

// Running lengths from computed point `from` on (the points before it are measured already), and
// the length.
void CPath::Measure(int32_t from) const {
  for (int32_t i = std::max(from, 1); i < computedCount_; ++i) {
    const float dx = computed_[i].x - computed_[i - 1].x;
    const float dy = computed_[i].y - computed_[i - 1].y;
    computed_[i].distance = computed_[i - 1].distance + std::sqrt(dx * dx + dy * dy);
  }
  length_ = computedCount_ > 0 ? computed_[computedCount_ - 1].distance : 0.0f;
}

// The last control point has just been added to a straight path whose cache matched the points
// before it: its computed point goes after the others (before the closing point of a closed
// path, which is then added again), as a rebuild would place it.
void CPath::AppendStraight() {
  VL_ASSERT(!stale_ && kind_ != 1);
  const PathControlPoint& p = control_[controlCount_ - 1];
  if (closed_ && controlCount_ > 1) --computedCount_;
  const int32_t from = computedCount_;
  AddComputed(p.x, p.y, p.speed);
  if (closed_) AddComputed(control_[0].x, control_[0].y, control_[0].speed);
  Measure(from);
}

void CPath::GetPosition(float t, float* x, float* y, float* speed) const {
  Refresh();
  *x = 0.0f;
  *y = 0.0f;
  *speed = 100.0f;
  if (computedCount_ == 0) return;
  t = std::clamp(t, 0.0f, 1.0f);
  if (computedCount_ == 1 || length_ == 0.0f || t == 0.0f) {
    *x = computed_[0].x;
    *y = computed_[0].y;
    *speed = computed_[0].speed;
    return;
  }
  if (t == 1.0f) {
    const PathComputedPoint& last = computed_[computedCount_ - 1];
    *x = last.x;
    *y = last.y;
    *speed = last.speed;
    return;
  }
  // The running lengths never decrease (a NaN length makes d NaN, and then no point is found,
  // as no comparison with NaN holds): the leg is the one before the first point past d.
  const float d = length_ * t;
  const PathComputedPoint* first = computed_;
  const PathComputedPoint* end = first + computedCount_;
  const PathComputedPoint* past = std::upper_bound(
      first + 1, end, d, [](float value, const PathComputedPoint& p) { return value < p.distance; });
  const int32_t j = past == end ? computedCount_ - 2 : static_cast<int32_t>(past - first) - 1;
  const PathComputedPoint& a = computed_[j];
  const PathComputedPoint& b = computed_[j + 1];
  const float span = b.distance - a.distance;
  if (span == 0.0f) {
    *x = a.x;
    *y = a.y;
    *speed = a.speed;
    return;
  }
  const float f = (d - a.distance) / span;
  *x = a.x + (b.x - a.x) * f;
  *y = a.y + (b.y - a.y) * f;
  *speed = a.speed + (b.speed - a.speed) * f;
}

float CPath::GetSpeed(float t) const {
  float x, y, s;
  GetPosition(t, &x, &y, &s);
  return s;
}

void CPath::Draw(float x, float y, bool absolute) const {
  Refresh();
  const auto count = static_cast<int32_t>(std::lround(length_ * 0.25f));
  if (count == 0 || computedCount_ < 1) return;
  const float dx = absolute ? x : x - computed_[0].x;
  const float dy = absolute ? y : y - computed_[0].y;
  const int32_t n = count + (closed_ ? 1 : 0);
  auto* v = static_cast<DrawColourVertex*>(
      VertexBuilder_AllocVerts(kPrimLineStrip, GR_D3D_GetWhiteTexture(), kVertexFormatColour, n));
  const uint32_t colour = Draw_GetColour();
  const float step = 1.0f / static_cast<float>(count);
  float t = 0.0f;
  for (int32_t i = 0; i < n; ++i, t += step) {
    float px, py, speed;
    GetPosition(t, &px, &py, &speed);
    v[i] = {px + dx, py + dy, GR_GetCurrentDepth(), colour};
  }
}

float Path_GetX(const CPath* path, float t) {
  float x, y, s;
  path->GetPosition(t, &x, &y, &s);
  return x;
}

float Path_GetY(const CPath* path, float t) {
  float x, y, s;
  path->GetPosition(t, &x, &y, &s);
  return y;
}
