#include "Harness/Qemu/Dispatcher.h"

#include "Harness/Qemu/Depex.h"

namespace flashboot {

uint32_t DispatchPeims(Peim *Modules, uint32_t Count, const PpiDatabase &Ppis,
                       StartPeimFunction Start, void *Context) {
  uint32_t Started = 0;
  // Every pass but the last starts at least one PEIM, so there are at most Count + 1.
  for (uint32_t Pass = 1;; Pass++) {
    bool Progress = false;
    for (uint32_t Index = 0; Index < Count; Index++) {
      Peim &Module = Modules[Index];
      if (Module.Pass != 0) {
        continue;
      }
      const bool Ready = Module.Depex == nullptr || EvaluateDepex(Module.Depex, Module.DepexSize,
                                                                  Ppis) == DepexResult::Satisfied;
      if (Ready) {
        Module.Pass = Pass;
        Start(Module, Context);
        Started++;
        Progress = true;
      }
    }
    if (!Progress) {
      return Started;
    }
  }
}

}  // namespace flashboot
