// The debug exception (#DB, vector 1) while the bus watch is armed: an I/O breakpoint is a trap,
// taken after the IN or OUT, so the handler counts the access (BusWatchTrap) and returns to the
// next instruction with every register as it was. It runs on a stack of its own: the module's
// stack holds only the processor's 12 bytes (EIP, CS, EFLAGS), so the stack the stand-in
// measures for the module is deepened by at most that.
  .section .text.buswatch, "ax"
  .code32
  .globl BusWatchStub
BusWatchStub:
  movl %esp, BusWatchModuleEsp  // the processor's frame: EIP, CS, EFLAGS
  movl $(BusWatchStack + 1024), %esp  // the top of BusWatch.cpp's 256 words
  pushal
  pushl BusWatchModuleEsp
  leal 4(%esp), %eax
  pushl %eax  // the registers as pushal left them
  call BusWatchTrap
  addl $8, %esp
  popal
  movl BusWatchModuleEsp, %esp
  iret
