#pragma once
// The orthographic camera of the renderers: elevation and azimuth in degrees
// (z up; azimuth 0 looks from +x, positive azimuth turns towards +y), a world
// point to a picture pixel and its depth towards the viewer. The mapping
// follows the picture through cropping and resizing, so a caller can find a
// world point on the finished picture.
#include "kinemora/models.hpp"
#include "kinemora/vlm/image.hpp"

namespace kinemora::vlm {

struct ViewAngle {
  double elevation = 0.0;  // degrees above the x-y plane
  double azimuth = 0.0;    // degrees about z from +x towards +y
};

class Camera {
 public:
  // `centre` lands on `screen_centre`; one metre is `pixels_per_metre` pixels.
  Camera(ViewAngle view, const Triple& centre, double pixels_per_metre, Pixel screen_centre);

  Pixel to_pixel(const Triple& p) const;
  // Larger is nearer the viewer.
  double depth(const Triple& p) const;
  // Unit vector from the scene towards the viewer.
  const Triple& toward_viewer() const { return view_; }

  // The mapping after the picture was cropped to start at (x0, y0).
  Camera cropped(int x0, int y0) const;
  // The mapping after the picture was resized by sx across and sy down.
  Camera scaled(double sx, double sy) const;

 private:
  Triple right_{}, up_{}, view_{}, centre_{};
  double ax_ = 1.0, bx_ = 0.0, ay_ = -1.0, by_ = 0.0;  // pixel = a * screen coordinate + b
};

}  // namespace kinemora::vlm
