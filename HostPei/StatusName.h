// EFI status values as the names a firmware engineer reads in a log.
#pragma once

#include <string>

#include "Pi/Types.h"

namespace hostpei {

// "EFI_SUCCESS", "EFI_NOT_FOUND", ...; a value without a name as "0x80000021".
std::string EfiStatusName(EFI_STATUS Status);

}  // namespace hostpei
