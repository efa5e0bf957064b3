// RotatedRect: the four room-space corners of a rectangle given by a pivot, two local corners and
// an angle (degrees, counter-clockwise on a y-down screen): local (u, v) lies at
// (x + cos a * u + sin a * v, y - sin a * u + cos a * v); corners (x1, y1), (x2, y1), (x2, y2), (x1, y2).
#pragma once

struct RotatedRect {
  double px[4];
  double py[4];
};

RotatedRect RotatedRect_Make(double x, double y, double x1, double y1, double x2, double y2, double angle);
