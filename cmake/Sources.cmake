# The firmware sources, listed once for the host tree and the i386 images: a file that is
# renamed or removed without changing this list is a configure error, never a module or a test
# that silently goes missing.
set(MCU_RTBL_SOURCES
    McuCmosGuardPei/Rtbl/RtblDelay.cpp McuCmosGuardPei/Rtbl/RtblHandler.cpp
    McuCmosGuardPei/Rtbl/RtblOp.cpp McuCmosGuardPei/Rtbl/RtblRun.cpp)
set(MCU_GUARD_CORE_SOURCES
    McuCmosGuardPei/Debug/DebugMessage.cpp McuCmosGuardPei/Debug/FormatText.cpp
    McuCmosGuardPei/Debug/ProgressRecorder.cpp
    McuCmosGuardPei/Hw/AcpiTimer.cpp McuCmosGuardPei/Hw/PciAccess.cpp
    McuCmosGuardPei/Hw/PortMemAccess.cpp McuCmosGuardPei/Hw/SmbusHost.cpp
    ${MCU_RTBL_SOURCES})
set(MCU_GUARD_ENTRY_SOURCES McuCmosGuardPei/ModuleEntry.cpp)
set(MCU_SETUP_SOURCES McuSetupPei/ModuleEntry.cpp)
set(MCU_TARGET_PLATFORM_SOURCES Platform/Target/CpuAccess.cpp Platform/Target/Memory.cpp)

foreach(list MCU_RTBL_SOURCES MCU_GUARD_CORE_SOURCES MCU_GUARD_ENTRY_SOURCES MCU_SETUP_SOURCES
             MCU_TARGET_PLATFORM_SOURCES)
  list(TRANSFORM ${list} PREPEND "${PROJECT_SOURCE_DIR}/")
endforeach()
