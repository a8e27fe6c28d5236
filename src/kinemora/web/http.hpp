#pragma once
// cpp-httplib for the web area. The library includes <resolv.h>, whose macro
// `_res` breaks Eigen's headers when they come after it, so Eigen comes first
// here and every file of the area includes the library through this one.
#include <Eigen/Core>
#include <httplib.h>
