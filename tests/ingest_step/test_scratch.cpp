/*
 * Prints the document and kernel length units for a 10-unit cube, then writes it in inches and
 * lists the file's unit lines for reading by eye.
 */
#include <gtest/gtest.h>
#include <iostream>
#include "step_fixtures.hpp"
#include "support/temp_dir.hpp"
namespace fx = kinemora::testing::step;
TEST(Scratch, Inch) {
  kinemora::testing::TempDir dir;
  fx::Doc d;
  d.part(fx::box(0, 0, 0, 10, 10, 10), "cube");
  double u = 0; XCAFDoc_DocumentTool::GetLengthUnit(d.doc, u); std::cout << "doc unit " << u << "\n";
  std::cout << Interface_Static::CVal("xstep.cascade.unit") << "\n";
  d.write_step(dir / "c.step", "INCH");
  system(("grep -E 'CARTESIAN_POINT|LENGTH_MEASURE|UNIT' " + (dir / "c.step").string() + " | grep -v CARTESIAN | head -12").c_str());
}
