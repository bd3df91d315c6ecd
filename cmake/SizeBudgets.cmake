# Flash budgets of the modules, on the TE image that the firmware volume holds, and the size
# Tests/Images/SizeBudgetTest holds each image to: its budget once the budget is met, its
# current size while it is not. So a change that makes a module bigger has to change the figure
# here in the same commit; one that makes it smaller lowers the held figure with it. The size
# table of `make images` prints each image beside its budget and how far it is from it.
set(MCU_TE_BUDGET_McuCmosGuardPei 6336)
set(MCU_TE_HELD_McuCmosGuardPei 6552)
set(MCU_TE_BUDGET_McuSetupPei 512)
set(MCU_TE_HELD_McuSetupPei 512)
