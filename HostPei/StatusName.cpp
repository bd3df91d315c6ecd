/*
 * Turns a status into text for log entries: success and the error codes in the table by name,
 * everything else as hexadecimal.
 */
#include "HostPei/StatusName.h"

#include <fmt/format.h>

namespace hostpei {

std::string EfiStatusName(EFI_STATUS Status) {
  // Error codes 1..33 of UEFI, in order; index 0 is success.
  static constexpr const char *kErrors[] = {
      "EFI_SUCCESS",
      "EFI_LOAD_ERROR",
      "EFI_INVALID_PARAMETER",
      "EFI_UNSUPPORTED",
      "EFI_BAD_BUFFER_SIZE",
      "EFI_BUFFER_TOO_SMALL",
      "EFI_NOT_READY",
      "EFI_DEVICE_ERROR",
      "EFI_WRITE_PROTECTED",
      "EFI_OUT_OF_RESOURCES",
      "EFI_VOLUME_CORRUPTED",
      "EFI_VOLUME_FULL",
      "EFI_NO_MEDIA",
      "EFI_MEDIA_CHANGED",
      "EFI_NOT_FOUND",
      "EFI_ACCESS_DENIED",
      "EFI_NO_RESPONSE",
      "EFI_NO_MAPPING",
      "EFI_TIMEOUT",
      "EFI_NOT_STARTED",
      "EFI_ALREADY_STARTED",
      "EFI_ABORTED",
      "EFI_ICMP_ERROR",
      "EFI_TFTP_ERROR",
      "EFI_PROTOCOL_ERROR",
      "EFI_INCOMPATIBLE_VERSION",
      "EFI_SECURITY_VIOLATION",
      "EFI_CRC_ERROR",
      "EFI_END_OF_MEDIA",
      nullptr,
      nullptr,
      "EFI_END_OF_FILE",
      "EFI_INVALID_LANGUAGE",
      "EFI_COMPROMISED_DATA",
  };
  if (Status == EFI_SUCCESS) {
    return kErrors[0];
  }
  // Only values with the error bit set are looked up. With the bit removed, the code is the table
  // index: 14 gives EFI_NOT_FOUND.
  if (EfiError(Status)) {
    EFI_STATUS Code = Status & ~EFI_ERROR_BIT;
    // Codes 29 and 30 are unassigned in UEFI.
    if (Code < std::size(kErrors) && kErrors[Code] != nullptr) {
      return kErrors[Code];
    }
  }
  // Reached by warnings, which have no error bit, and by error codes that are unassigned or beyond
  // the table; a warning of 1 becomes 0x00000001.
  return fmt::format("0x{:08X}", Status);
}

}  // namespace hostpei
