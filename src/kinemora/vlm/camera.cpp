/*
 * Projects world points onto three perpendicular unit vectors fixed at construction, then applies
 * a linear pixel mapping per picture axis. Cropping and resizing return adjusted copies and leave
 * the original unchanged.
 */
#include "kinemora/vlm/camera.hpp"

#include <cmath>
#include <numbers>

namespace kinemora::vlm {
namespace {

double dot(const Triple& a, const Triple& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Triple minus(const Triple& a, const Triple& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

}  // namespace

// The vertical factor is negative because picture rows grow downwards while `up_` points up. At
// elevation 0 and azimuth 0 the view vector is +x, right is +y and up is +z.
Camera::Camera(ViewAngle view, const Triple& centre, double pixels_per_metre, Pixel screen_centre)
    : centre_(centre), ax_(pixels_per_metre), bx_(screen_centre.x), ay_(-pixels_per_metre), by_(screen_centre.y) {
  const double el = view.elevation * std::numbers::pi / 180.0;
  const double az = view.azimuth * std::numbers::pi / 180.0;
  view_ = {std::cos(el) * std::cos(az), std::cos(el) * std::sin(az), std::sin(el)};
  right_ = {-std::sin(az), std::cos(az), 0.0};
  up_ = {-std::sin(el) * std::cos(az), -std::sin(el) * std::sin(az), std::cos(el)};
}

Pixel Camera::to_pixel(const Triple& p) const {
  const Triple d = minus(p, centre_);
  return {ax_ * dot(d, right_) + bx_, ay_ * dot(d, up_) + by_};
}

double Camera::depth(const Triple& p) const { return dot(minus(p, centre_), view_); }

Camera Camera::cropped(int x0, int y0) const {
  Camera c = *this;
  c.bx_ -= x0;
  c.by_ -= y0;
  return c;
}

// Offsets scale too: at sx 0.5, pixel 100 moves to 50.
Camera Camera::scaled(double sx, double sy) const {
  Camera c = *this;
  c.ax_ *= sx;
  c.bx_ *= sx;
  c.ay_ *= sy;
  c.by_ *= sy;
  return c;
}

}  // namespace kinemora::vlm
