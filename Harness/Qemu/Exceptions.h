// The stand-in's interrupt table: a gate for each of the 32 processor exception vectors, so that
// a fault in a module (or in the stand-in) is reported with its vector and instruction address
// and ends the run with a failing verdict, instead of a triple fault that resets the machine.
// The NMI (vector 2) is how the TCO watchdog (Ich9.h) stops a module that does not return.
#pragma once

#include <stdint.h>

namespace flashboot {

constexpr uint32_t EXCEPTION_VECTORS = 32;
constexpr uint32_t EXCEPTION_NMI = 2;

// What the stubs of Exceptions.S leave on the stack for StandInException.
struct EXCEPTION_FRAME {
  uint32_t Vector;
  uint32_t ErrorCode;  // 0 for the vectors that push none
  uint32_t Eip;        // the faulting instruction (for a trap or an NMI, the next one)
  uint32_t Cs;
  uint32_t Eflags;
};

// Builds the table in RAM, loads it (lidt) and routes the local APIC's LINT1 input as NMI.
// Interrupts stay disabled: only exceptions and the NMI arrive.
void InstallExceptionTable();

// Points the table's gate for Vector at Handler (an interrupt gate of the flat code segment), for
// a vector whose exception the stand-in takes as an event rather than a fault. Call it after
// InstallExceptionTable.
void RouteExceptionVector(uint32_t Vector, const void *Handler);

// The short name of an exception vector ("general protection"), or "reserved".
const char *ExceptionName(uint32_t Vector);

}  // namespace flashboot

// Called by every stub of Exceptions.S; reports and ends the run (Main.cpp).
extern "C" [[noreturn]] void StandInException(const flashboot::EXCEPTION_FRAME *Frame);
