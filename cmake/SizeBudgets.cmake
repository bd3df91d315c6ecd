# Flash budgets of the modules, on the TE image that the firmware volume holds, and the size
# Tests/Images/SizeBudgetTest holds each image to: its budget once the budget is met, its
# current size while it is not. So a change that makes a module bigger has to change the figure
# here in the same commit; one that makes it smaller lowers the held figure with it. The size
# table of `make images` prints each image beside its budget and how far it is from it.
set(MCU_TE_BUDGET_McuCmosGuardPei 6336)
set(MCU_TE_HELD_McuCmosGuardPei 6336)
set(MCU_TE_BUDGET_McuSetupPei 512)
set(MCU_TE_HELD_McuSetupPei 512)

# Stack budgets: the deepest use of each module's stack on the QEMU flash boot, the stand-in's
# high-water mark of the stack it calls the module on (the 12 bytes of the entry call and the
# PEI services the module calls included). Held by QemuFlashBoot.EachModuleStaysWithinItsStackBudget;
# `make figures` prints each beside its budget. McuSetupPei's is its 3,465-byte Setup buffer
# and 256 bytes.
set(MCU_STACK_BUDGET_McuCmosGuardPei 900)
set(MCU_STACK_BUDGET_McuSetupPei 3721)
