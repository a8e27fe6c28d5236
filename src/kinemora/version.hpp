#pragma once
// The package version, read by the command line and the provenance manifest.
namespace kinemora {
inline constexpr const char* kVersion = "0.1.0";
const char* version() noexcept;
}  // namespace kinemora
