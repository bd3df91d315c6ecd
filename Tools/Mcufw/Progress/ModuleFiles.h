// Module names and GUIDs for naming boot-progress digests: from FFS files, from the FFS files of
// firmware volumes (a volume file or a flash image holding volumes), and from NAME=GUID texts.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "Tools/Mcufw/Progress/ProgressArea.h"

namespace mcufw {

// Every module FILE names, handed to Each one by one: an FFS file gives its name GUID and its
// user-interface name (the file name without extension when it has none); a volume or flash
// image each FFS file of its FFS volumes and of the volumes nested in their files, pad and
// deleted files left out (a variable store holds none). Throws std::runtime_error
// naming FILE for anything else, a PE32 or TE image among them: an image carries no GUID of its
// own.
void ReadModuleFile(const std::string &File, const std::function<void(KnownModule)> &Each);

// "NAME=GUID" with GUID in registry form; throws UsageError otherwise.
KnownModule ParseGuidOption(const std::string &Text);

// The modules of --guid texts and then of --modules files, in that order, handed to Each one by
// one; nothing is kept, so the memory does not grow with the number of modules given.
void ForEachKnownModule(const std::vector<std::string> &Files,
                        const std::vector<std::string> &Guids,
                        const std::function<void(KnownModule)> &Each);

// The modules of ForEachKnownModule whose digests CMOS images with Digests hold.
ModuleDigests KnownModules(const std::vector<std::string> &Files,
                           const std::vector<std::string> &Guids, std::set<ProgressDigest> Digests);

}  // namespace mcufw
