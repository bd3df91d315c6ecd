// The report lines of a PE32 or PE32+ image and of a TE image, and the problems that make either
// unfit to be a PEI module of this project.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace mcufw {

// Writes the image's report to Stream, each line after Indent; returns its problems as a PEI
// module.
std::vector<std::string> ShowPe(std::ostream &Stream, std::span<const uint8_t> Bytes,
                                const std::string &Indent);

// Writes the TE image's report to Stream; returns its problems as a PEI module. With
// HeaderAddress, the image lies there in flash and the report says whether its ImageBase runs
// it in place.
std::vector<std::string> ShowTe(std::ostream &Stream, std::span<const uint8_t> Bytes,
                                const std::string &Indent, std::optional<uint64_t> HeaderAddress);

}  // namespace mcufw
