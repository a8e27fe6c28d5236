/*
 * Reads a STEP file into a document and flattens its assembly tree into placed, named leaves.
 * read_xcaf parses the file, checks the files it references and transfers the shapes, in that
 * order, then hands the document to walk_document. That counts the whole structure first and only
 * then expands the free labels, through walk_assembly where one is an assembly. Both passes keep
 * an explicit stack, and one leaf counter runs across all free labels, so numbered fallback names
 * do not repeat among themselves.
 */
#include "kinemora/ingest/step/xcaf_walk.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>

#include <IFSelect_ReturnStatus.hxx>
#include <STEPCAFControl_Reader.hxx>
#include <Standard_Failure.hxx>
#include <TCollection_ExtendedString.hxx>
#include <TDF_Label.hxx>
#include <TDF_LabelSequence.hxx>
#include <TopLoc_Location.hxx>
#include <XCAFDoc_ColorTool.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_MaterialTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>

#include "kinemora/ingest/step/constants.hpp"
#include "kinemora/ingest/step/external_files.hpp"
#include "kinemora/ingest/step/faceted_healing.hpp"
#include "kinemora/ingest/step/flat_read.hpp"
#include "kinemora/ingest/step/label_names.hpp"
#include "kinemora/ingest/step/part_colors.hpp"
#include "kinemora/ingest/step/part_density.hpp"

namespace kinemora::ingest::step {
namespace {

// Pads to three digits without cutting longer numbers: 7 gives "part_007", 1234 gives "part_1234".
std::string fallback_name(std::size_t counter) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "part_%03zu", counter);
  return buffer;
}

bool on_path(const std::vector<TDF_Label>& path, const TDF_Label& label) {
  return std::find(path.begin(), path.end(), label) != path.end();
}

// Counts the leaves the walk would produce and refuses a structure past the
// reader's bounds, touching nothing but the structure.
void check_structure(const TDF_LabelSequence& free_labels) {
  // An assembly being counted; `next` starts at 1 because OpenCASCADE sequences are indexed from
  // 1.
  struct Frame {
    TDF_Label assembly;
    TDF_LabelSequence components;
    int next = 1;
  };
  std::size_t leaves = 0, instances = 0;
  auto count_leaf = [&] {
    if (++leaves > MAX_STEP_PARTS)
      throw StepTooLargeError("the assembly expands to more than " + std::to_string(MAX_STEP_PARTS) + " parts");
  };
  for (int i = 1; i <= free_labels.Length(); ++i) {
    const TDF_Label& top = free_labels.Value(i);
    if (!XCAFDoc_ShapeTool::IsAssembly(top)) {
      count_leaf();
      continue;
    }
    std::vector<Frame> stack(1);
    // Holds the assemblies now open, one per stack frame, and is pushed and popped together with
    // the stack. Only an ancestor counts as a cycle, so the same sub-assembly placed twice side by
    // side is accepted and its leaves are counted twice.
    std::vector<TDF_Label> path{top};
    stack.back().assembly = top;
    XCAFDoc_ShapeTool::GetComponents(top, stack.back().components);
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.next > frame.components.Length()) {
        stack.pop_back();
        path.pop_back();
        continue;
      }
      const TDF_Label comp = frame.components.Value(frame.next++);
      // Counted before the reference is looked up, so unresolved components count too, and a
      // structure that expands hugely without any leaf is still stopped.
      if (++instances > MAX_ASSEMBLY_INSTANCES)
        throw StepTooLargeError("the assembly places more than " + std::to_string(MAX_ASSEMBLY_INSTANCES) +
                                " component instances");
      TDF_Label ref;
      if (!XCAFDoc_ShapeTool::GetReferredShape(comp, ref)) continue;
      if (!XCAFDoc_ShapeTool::IsAssembly(ref)) {
        count_leaf();
        continue;
      }
      if (on_path(path, ref)) throw AssemblyCycleError("an assembly of the document contains itself");
      // The stack includes the top assembly: with a bound of 3, the top and two nested levels pass
      // and a third nested one throws.
      if (stack.size() >= MAX_ASSEMBLY_DEPTH)
        throw StepTooLargeError("assemblies are nested more than " + std::to_string(MAX_ASSEMBLY_DEPTH) +
                                " levels deep");
      Frame child;
      child.assembly = ref;
      XCAFDoc_ShapeTool::GetComponents(ref, child.components);
      // Pushing may reallocate the stack, which leaves `frame` dangling; it must not be used after
      // this.
      stack.push_back(std::move(child));
      path.push_back(ref);
    }
  }
}

// Document-wide lookups shared by the walk; a handle stays null when its tool could not be
// obtained.
struct Tools {
  Handle(XCAFDoc_MaterialTool) materials;
  Handle(XCAFDoc_ColorTool) colors;
};

// One level of the walk: an assembly being expanded.
struct Level {
  TDF_LabelSequence components;
  int next = 1;
  // Placement of this assembly in the world, the product of the component placements above it.
  TopLoc_Location world_loc;
  std::vector<std::string> path;  // including this assembly's name
  // Colour of the component that placed this assembly, or what that component inherited itself;
  // absent for a top assembly.
  std::optional<Rgba> inherited_color;
};

// Takes its own copy of the parent's path before adding a name, so sibling assemblies do not see
// each other's names.
Level open_assembly(const TDF_Label& assembly, const TopLoc_Location& world_loc,
                    const std::vector<std::string>& path, const std::optional<Rgba>& inherited) {
  Level level;
  level.world_loc = world_loc;
  level.path = path;
  if (auto name = label_name(assembly); name && !name->empty()) level.path.push_back(*name);
  level.inherited_color = inherited;
  XCAFDoc_ShapeTool::GetComponents(assembly, level.components);
  return level;
}

// Appends the leaves under `top` to `leaves`. It has no cycle or size check of its own and relies
// on check_structure having passed for the same labels.
void walk_assembly(const TDF_Label& top, const Tools& tools, std::size_t& counter, std::vector<NamedShape>& leaves) {
  std::vector<Level> stack;
  stack.push_back(open_assembly(top, TopLoc_Location(), {}, std::nullopt));
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next > level.components.Length()) {
      stack.pop_back();
      continue;
    }
    // Advancing `next` here, before any `continue`, ensures that a skipped component is not met
    // again.
    const TDF_Label comp = level.components.Value(level.next++);
    const TopLoc_Location comp_loc = XCAFDoc_ShapeTool::GetShape(comp).Location();
    // The parent's placement stands on the left, so a point goes through the component's placement
    // first. With a parent moved by 100 along x and a component by 5, the leaf lands at 105.
    const TopLoc_Location child_loc = level.world_loc.Multiplied(comp_loc);
    TDF_Label ref;
    if (!XCAFDoc_ShapeTool::GetReferredShape(comp, ref)) continue;
    // Worked out before the assembly test because both branches need it: a sub-assembly passes it
    // down, a leaf uses it as its last resort.
    std::optional<Rgba> comp_color = color_rgba(tools.colors, comp, nullptr);
    if (!comp_color) comp_color = level.inherited_color;
    if (XCAFDoc_ShapeTool::IsAssembly(ref)) {
      Level child = open_assembly(ref, child_loc, level.path, comp_color);
      stack.push_back(std::move(child));  // `level` is not used past this point
      continue;
    }
    std::optional<std::string> raw = label_name(ref);
    if (!raw || raw->empty()) raw = label_name(comp);
    NamedShape leaf;
    leaf.name = clean_name(raw, fallback_name(counter));
    ++counter;
    const TopoDS_Shape base_shape = XCAFDoc_ShapeTool::GetShape(ref);
    // Located returns a copy that shares the underlying geometry, so many instances of one
    // definition do not duplicate it.
    leaf.shape = base_shape.Located(child_loc);
    leaf.density = density_kg_m3(tools.materials, ref);
    if (!leaf.density) leaf.density = density_kg_m3(tools.materials, comp);
    leaf.color = color_rgba(tools.colors, ref, &base_shape);
    if (!leaf.color) leaf.color = comp_color;
    leaf.asm_path = level.path;
    leaves.push_back(std::move(leaf));
  }
}

}  // namespace

std::vector<NamedShape> walk_document(const Handle(TDocStd_Document) & doc) {
  const TDF_Label main = doc->Main();
  const Handle(XCAFDoc_ShapeTool) shapes = XCAFDoc_DocumentTool::ShapeTool(main);
  Tools tools;
  // Colours and materials are optional, so a failure here is swallowed and the walk goes on with a
  // null handle. The shape tool above has no such guard, as there is nothing to walk without it.
  try {
    tools.materials = XCAFDoc_DocumentTool::MaterialTool(main);
  } catch (const Standard_Failure&) {
  } catch (const std::exception&) {
  }
  try {
    tools.colors = XCAFDoc_DocumentTool::ColorTool(main);
  } catch (const Standard_Failure&) {
  } catch (const std::exception&) {
  }
  TDF_LabelSequence free_labels;
  shapes->GetFreeShapes(free_labels);
  // Must come before the walk, which would not end on an assembly that contains itself.
  check_structure(free_labels);

  std::vector<NamedShape> leaves;
  std::size_t counter = 0;
  for (int i = 1; i <= free_labels.Length(); ++i) {
    const TDF_Label& label = free_labels.Value(i);
    if (XCAFDoc_ShapeTool::IsAssembly(label)) {
      walk_assembly(label, tools, counter, leaves);
      continue;
    }
    // A free part has no component above it, so it keeps its shape's own location, and its path
    // stays empty.
    NamedShape leaf;
    leaf.name = clean_name(label_name(label), fallback_name(counter));
    ++counter;
    leaf.shape = XCAFDoc_ShapeTool::GetShape(label);
    leaf.color = color_rgba(tools.colors, label, &leaf.shape);
    leaf.density = density_kg_m3(tools.materials, label);
    leaves.push_back(std::move(leaf));
  }
  return leaves;
}

std::vector<NamedShape> read_xcaf(const std::filesystem::path& path) {
  Handle(TDocStd_Document) doc = new TDocStd_Document(TCollection_ExtendedString("XmlXCAF"));
  // Shapes come out in millimetres whatever unit the file declares.
  XCAFDoc_DocumentTool::SetLengthUnit(doc, 0.001);
  STEPCAFControl_Reader reader;
  reader.SetMatMode(true);
  if (reader.ReadFile(path.string().c_str()) != IFSelect_RetDone) return {};
  // Stands between parsing and transfer: the references are known once the file is read, and a
  // refusal here comes before any shape is built.
  check_external_files(reader.ChangeReader(), path);
  {
    // The block limits this object's lifetime to the transfer; it is destroyed before the walk
    // starts.
    const FacetedHealing healing;
    reader.Transfer(doc);
  }
  return walk_document(doc);
}

}  // namespace kinemora::ingest::step
