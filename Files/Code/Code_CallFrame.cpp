// Code_CallFrame: least form of the call services (see the header).
#include "Files/Code/Code_CallFrame.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/GC.h"
#include "Files/Code/QnObject.h"

int32_t g_PendingNewCount = 0;

void VM_CheckConstructorCall(QnObjectBase* self, QnObjectBase* prototype) {
  if (--g_PendingNewCount < 0) {
    Error_Show("calling a constructor directly - constructors should only be called using new\n");
  }
  if (self == nullptr) return;
  self->prototype = prototype;
  GC_WriteBarrier(self, prototype);
}
