// The processor facilities the modules use, declared once. Platform/Target implements them with
// inline assembly for i386; Platform/Host forwards each call to the simulated machine. The
// build links exactly one of the two.
//
// Every call is one access of exactly the stated width, performed once and in program order:
// memory-mapped registers must never see merged, split, repeated or dropped accesses.
#pragma once

#include <stdint.h>

extern "C" {

uint8_t CpuIoIn8(uint16_t Port);
uint16_t CpuIoIn16(uint16_t Port);
uint32_t CpuIoIn32(uint16_t Port);
void CpuIoOut8(uint16_t Port, uint8_t Value);
void CpuIoOut16(uint16_t Port, uint16_t Value);
void CpuIoOut32(uint16_t Port, uint32_t Value);

// Flat 32-bit physical addresses: the modules run with paging off and a flat data segment.
uint8_t CpuMemLoad8(uint32_t Address);
uint16_t CpuMemLoad16(uint32_t Address);
uint32_t CpuMemLoad32(uint32_t Address);
void CpuMemStore8(uint32_t Address, uint8_t Value);
void CpuMemStore16(uint32_t Address, uint16_t Value);
void CpuMemStore32(uint32_t Address, uint32_t Value);

// RDMSR/WRMSR: index in ECX, value in EDX:EAX. An MSR the processor does not implement
// faults (#GP); nothing here guards against that.
uint64_t CpuReadMsr(uint32_t Index);
void CpuWriteMsr(uint32_t Index, uint64_t Value);

// Spin-wait hint for busy-wait loops.
void CpuPause(void);

// Hands one formatted debug message to the platform. The board has no debug output device, so
// the target drops it; the host records it for the boot trace. Length excludes the terminator.
void CpuDebugText(const char *Text, uint32_t Length);
}
