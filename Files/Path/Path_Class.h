// Path_Class: `CPath`, a list of control points (x, y, speed) and the polyline computed from them,
// straight or smoothed by quadratic curves, with the running length at every computed point.
//
// Owns: its control and computed points. The computed points are a cache of the control points:
// a change marks them stale and the first read after it rebuilds them, so a path built point by
// point costs time in proportion to its points. A point added to a straight path whose cache is
// current is appended to the cache in place, with the same arithmetic a rebuild would use, so a
// builder that reads the length after every point stays linear too.
// Does not: keep the table of paths (Path_Main), move instances along it (Instance_Motion).
// Threads: main thread only (a read may rebuild the cache).
#pragma once

#include <cstdint>

struct PathControlPoint {
  float x;
  float y;
  float speed;
};

struct PathComputedPoint {
  float x;
  float y;
  float speed;
  float distance;  // length of the polyline from the first computed point
};

class CPath {
 public:
  CPath() = default;
  ~CPath();
  CPath(const CPath&) = delete;
  CPath& operator=(const CPath&) = delete;

  // Copies the kind, closed flag, precision and control points of an entry of the PATH chunk
  // (already vouched for by the chunk's checker), then recomputes.
  void LoadFromChunk(const uint8_t* entry);
  void Assign(const CPath& source);

  int32_t AddPoint(float x, float y, float speed);
  void InsertPoint(int32_t n, float x, float y, float speed);
  void ChangePoint(int32_t n, float x, float y, float speed);
  void DeletePoint(int32_t n);
  void ClearPoints();
  void Append(const CPath& other);

  void SetClosed(bool closed);
  void SetKind(int32_t kind);
  void SetPrecision(int32_t precision);

  void Shift(float dx, float dy);
  void Scale(float sx, float sy);
  void Rotate(float degrees);
  void Mirror();
  void Flip();
  void Reverse();

  bool IsClosed() const { return closed_; }
  int32_t GetCount() const { return controlCount_; }
  int32_t GetKind() const { return kind_; }
  int32_t GetPrecision() const { return precision_; }
  float GetLength() const {
    Refresh();
    return length_;
  }
  int32_t GetComputedCount() const {
    Refresh();
    return computedCount_;
  }
  const PathComputedPoint* ComputedPoints() const {
    Refresh();
    return computed_;
  }
  PathControlPoint GetPoint(int32_t n) const;

  // The point and speed factor (percent) at position t (0..1) along the polyline by arc length.
  void GetPosition(float t, float* x, float* y, float* speed) const;
  float GetSpeed(float t) const;

  void Draw(float x, float y, bool absolute) const;

 private:
  void Invalidate() { stale_ = true; }
  void Refresh() const {
    if (stale_) Compute();
  }
  void Compute() const;
  void ComputeAll() const;  // Compute's body
  void AddComputed(float x, float y, float speed) const;
  void Measure(int32_t from) const;
  void AppendStraight();
  void Subdivide(PathControlPoint s, PathControlPoint c, PathControlPoint e, int32_t depth) const;
  void ReserveControl(int32_t count);
  void GrowControl();
  void Centre(float* cx, float* cy) const;

  int32_t controlCapacity_ = 0;
  PathControlPoint* control_ = nullptr;
  int32_t controlCount_ = 0;
  int32_t kind_ = 0;
  bool closed_ = true;
  int32_t precision_ = 4;
  // The cache; while stale_ is set it does not match the control points and is not read.
  mutable bool stale_ = false;
  mutable int32_t computedCapacity_ = 0;
  mutable PathComputedPoint* computed_ = nullptr;
  mutable int32_t computedCount_ = 0;
  mutable float length_ = 0.0f;
};

float Path_GetX(const CPath* path, float t);
float Path_GetY(const CPath* path, float t);
