// Files the table and image commands read and write.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "Sim/Board.h"

namespace mcufw {

// The bytes of a regular file of at most MaxBytes; anything else (missing, a directory, a
// device that never ends, too large) throws std::runtime_error naming the file.
std::vector<uint8_t> ReadInputFile(const std::string &File, uint64_t MaxBytes);

// The bytes of a table file: FILE.rtbl is assembled from text, any other file is taken as the
// packed bytes. Throws std::runtime_error (a TableTextError for the text) naming the file.
std::vector<uint8_t> ReadTableFile(const std::string &File);
bool IsTableText(const std::string &File);

std::ofstream OpenOutputFile(const std::string &File, const char *What);

// One JSON string per line; bytes that are not UTF-8 become U+FFFD.
void WriteTraceFile(const std::string &File, const std::vector<std::string> &Trace);

// The board file, or the built-in board when File is empty.
sim::BoardConfig LoadBoardOrDefault(const std::string &File);

}  // namespace mcufw
