// Struct: least form of the plain-struct building (see the header).
#include "Files/Code/Struct.h"

#include "Files/Code/GC.h"
#include "Files/Code/ObjectModel.h"
#include "Files/Code/ObjectTable.h"

QnObjectBase* g_PlainStructRoot = nullptr;

namespace {
QnObjectBase* Struct_PlainRoot() {
  if (g_PlainStructRoot != nullptr) return g_PlainStructRoot;
  QnObjectBase* root = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PROTOTYPE);
  root->flags |= kObjectExtensible;
  root->className = "___struct___";
  root->getOwnProperty = JS_DefaultGetOwnProperty;
  GC_AddRoot(root);
  g_PlainStructRoot = root;
  return root;
}
}  // namespace

void Struct_InitPlain(QnObjectBase* object) {
  object->flags |= kObjectExtensible;
  object->className = "Object";
  JS_SetDefaultHooks(object);
  object->prototype = Struct_PlainRoot();
  GC_WriteBarrier(object, object->prototype);
}
