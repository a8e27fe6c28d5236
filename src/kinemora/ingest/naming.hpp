#pragma once
// Short part names: long, noisy CAD names reduced to a label of at most four
// words, then to a link-name slug, made unique across the assembly.
//
// summarize_name (never fails, never empty; "Part" for a blank name):
// - a clean name (ASCII letter first, letters/digits in groups joined by single
//   underscores, at most 24 characters, no catalogue prefix, no version tag,
//   no fastener keyword) is kept as it is;
// - a name holding a fastener keyword (screw, bolt, washer, rivet, dowel, and
//   nut, stud, pin only where no ASCII letter touches them, so "Pinion Gear"
//   is no pin) becomes "[<metric size> ]<kind>": "ISO 4762 M3x10 Socket Head
//   Cap Screw" -> "M3x10 Bolt", "M3 Washer" -> "Washer"; the leftmost keyword
//   decides;
// - any other name loses a supplier catalogue prefix, a "part_" prefix, a
//   trailing version tag, standards designations (ISO, DIN, ...), separators,
//   material/finish noise words and pure numbers, keeps its first four words
//   cut to 28 characters, and is re-cased word by word (mixed-case words such
//   as "McQueen" are kept).
// Lengths count Unicode characters; letter case follows Unicode. Bytes that
// are not valid UTF-8 are read as U+FFFD.
//
// slug: runs of anything but ASCII letters and digits become one "_", ends
// trimmed of "_", "part" when nothing is left, "_" put before a leading digit.
//
// summarize_part_names renames every part's mesh in place to the slug of its
// label. Parts sharing a slug all get "_<k>" with k from 1 in order of their
// vertex means (x, then y, then z, exact values; ties keep list order; a part
// without vertices sits at the origin). Final names are unique across the
// whole assembly: an indexed name that another final name already holds
// takes the next free number. Names are computed before any part is renamed.
// Returns old name -> new name in first-seen order; a repeated old name keeps
// the new name of its last part. Pure apart from the renaming; the compiled
// patterns are shared read-only, so calls may run on several threads on
// different part lists.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::ingest {

std::string summarize_name(std::string_view raw);

std::string slug(std::string_view label);

// A part name an exporter declared (an assembly contract, an exporter
// package), made fit for every file that holds or is named after it: each
// control character (C0, DEL, C1) and U+FFFE and U+FFFF, which XML 1.0
// cannot hold, becomes one "_", each byte that starts no valid UTF-8
// sequence one U+FFFD; anything else is kept as declared, so a clean name is
// unchanged.
std::string clean_declared_name(std::string_view raw);

// The most bytes a declared part name may hold: the files named after a part
// ("<name>_collision_000.stl", and a numbered form beside another file of
// that name) then stay within a file system's 255 bytes.
inline constexpr std::size_t kMaxDeclaredNameBytes = 200;

using NameMap = std::vector<std::pair<std::string, std::string>>;

NameMap summarize_part_names(std::vector<AssemblyPart>& parts);

}  // namespace kinemora::ingest
