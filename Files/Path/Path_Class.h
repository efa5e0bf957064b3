// Path_Class: `CPath`, a list of control points (x, y, speed) and the polyline computed from them,
// straight or smoothed by quadratic curves, with the running length at every computed point.
//
// Owns: its control and computed points. Every routine that changes the control points leaves the
// computed points consistent with them (ClearPoints leaves both empty).
// Does not: keep the table of paths (Path_Main), move instances along it (Instance_Motion).
// Threads: main thread only.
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
  float GetLength() const { return length_; }
  int32_t GetComputedCount() const { return computedCount_; }
  const PathComputedPoint* ComputedPoints() const { return computed_; }
  PathControlPoint GetPoint(int32_t n) const;

  // The point and speed factor (percent) at position t (0..1) along the polyline by arc length.
  void GetPosition(float t, float* x, float* y, float* speed) const;
  float GetSpeed(float t) const;

  void Draw(float x, float y, bool absolute) const;

 private:
  void Compute();
  void AddComputed(float x, float y, float speed);
  void Subdivide(PathControlPoint s, PathControlPoint c, PathControlPoint e, int32_t depth);
  void ReserveControl(int32_t count);
  void Centre(float* cx, float* cy) const;

  int32_t controlCapacity_ = 0;
  PathControlPoint* control_ = nullptr;
  int32_t computedCapacity_ = 0;
  PathComputedPoint* computed_ = nullptr;
  int32_t controlCount_ = 0;
  int32_t kind_ = 0;
  bool closed_ = true;
  int32_t precision_ = 4;
  int32_t computedCount_ = 0;
  float length_ = 0.0f;
};

float Path_GetX(const CPath* path, float t);
float Path_GetY(const CPath* path, float t);
