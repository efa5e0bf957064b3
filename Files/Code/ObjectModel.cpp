// ObjectModel: least form of the named property model (see the header).
#include "Files/Code/ObjectModel.h"

#include "Files/Code/Code_Variable.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectTable.h"

QnObjectBase* g_StructPrototype = nullptr;

void JS_DefaultGetOwnProperty(QnObjectBase* object, RValue* out, const char* name) {
  RValue_InitUnset(out);
  out->flags = 0;
  if (object == nullptr || object->members == nullptr) return;
  int32_t id = Variable_FindIdOrBuiltIn(name);
  if (id < 0) return;
  RValue* member = object->FindOwnMember(id);
  if (member != nullptr) RValue_CopyBits(out, member);
}

void JS_DefaultDeleteProperty(QnObjectBase*, RValue* out, const char*, bool) {
  // Deleting needs the attribute rules of the full model; until then nothing is deleted.
  RValue_InitBool(out, 0);
}

int32_t JS_DefaultDefineOwnProperty(QnObjectBase*, const char*, RValue*, bool strict) {
  // Defining needs the attribute rules of the full model; until then every definition is refused.
  return strict ? 2 : 0;
}

void JS_SetDefaultHooks(QnObjectBase* object) {
  object->getOwnProperty = JS_DefaultGetOwnProperty;
  object->deleteProperty = JS_DefaultDeleteProperty;
  object->defineOwnProperty = JS_DefaultDefineOwnProperty;
}

QnObjectBase* Struct_CreatePrototype() {
  if (g_StructPrototype != nullptr) return g_StructPrototype;
  QnObjectBase* root = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PROTOTYPE);
  root->flags |= kObjectExtensible;
  root->className = "struct";
  JS_SetDefaultHooks(root);
  GC_AddRoot(root);
  g_StructPrototype = root;
  return root;
}
