// The calling convention at the boundary between a module and the PEI foundation. Inside an
// image the compiler passes the first three arguments of every function in EAX, EDX and ECX
// (-mregparm=3, cmake/Settings.cmake); the PI calling convention of IA32 is cdecl, every
// argument on the stack, so the module entry, every PEI service and every PPI function is
// declared EFIAPI and keeps it whatever the image's own convention. Variadic functions take
// their arguments on the stack either way.
//
// x86-64 compilers accept the attribute and ignore it: the host build has one calling
// convention on both sides of every service call.
#pragma once

#define EFIAPI __attribute__((regparm(0)))
