// One entry per processor exception vector (0-31), each in a 16-byte slot so that the
// interrupt table can be filled from ExceptionStubs + 16 * vector. The processor pushes EFLAGS,
// CS and EIP, and for some vectors an error code; each stub pushes a 0 where the processor does
// not, then its vector, so that StandInException always sees the same frame:
// vector, error code, EIP, CS, EFLAGS. The handler reports and ends the run; it never returns.

  .section .text.exceptions, "ax"
  .code32
  .p2align 4
  .globl ExceptionStubs
ExceptionStubs:
  .irp vector, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31
  .p2align 4
  // #DF, #TS, #NP, #SS, #GP, #PF, #AC, #CP, #VC and #SX push an error code of their own.
  .if (\vector == 8) || ((\vector >= 10) && (\vector <= 14)) || (\vector == 17) || (\vector == 21) || (\vector == 29) || (\vector == 30)
  .else
  pushl $0
  .endif
  pushl $\vector
  jmp ExceptionCommon
  .endr

ExceptionCommon:
  pushl %esp  // the frame: vector, error code, EIP, CS, EFLAGS
  call StandInException
1:
  cli
  hlt
  jmp 1b
