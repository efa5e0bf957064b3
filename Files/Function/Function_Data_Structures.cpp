// Function_Data_Structures: the ds built-ins (see the header).
#include "Files/Function/Function_Data_Structures.h"

#include <cstdint>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Operators.h"
#include "Files/Function/Function_ArgPad.h"
#include "Files/Object/MPGrid.h"
#include "Files/Support/DS_Grid.h"
#include "Files/Support/DS_List.h"
#include "Files/Support/DS_Map.h"
#include "Files/Support/DS_Queues.h"
#include "Files/Support/DS_Shared.h"
#include "Files/Support/DS_Secure.h"
#include "Files/Support/DS_Tables.h"
#include "Platform/MemoryManager.h"

// Puts F_ in front of the name, so DS_BUILTIN(ds_exists) defines F_ds_exists. DS_ROW near the end
// of the file builds the same identifier from the same script name, which ties each row to its
// body.
#define DS_BUILTIN(name) void F_##name(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args)
// Built-ins read trailing arguments a call may not pass; missing ones read as undefined.
#define DS_ARGS(n)    \
  (void)self, (void)other, (void)result, (void)argc; \
  ArgPad pad_;        \
  args = Function_ArgsAtLeast(args, argc, (n), &pad_)

namespace {

// Takes a double, so sizes, flags and indexes from the containers all reach the script as reals.
void Ds_SetReal(RValue& result, double d) { RValue_SetReal(&result, d); }

// Frees the old value first, because the fields are then overwritten directly and anything result
// still held would be lost. The index may be -1, which makes a typed reference that names no
// container.
void Ds_SetRef(RValue& result, int32_t type, int32_t index) {
  RValue_Free(&result);
  result.v64 = RefValue_Make(type, index);
  result.kind = VALUE_REF;
}

// A stored value handed to a script: a counted copy without the nested marks.
void Ds_SetClean(RValue& result, const RValue* stored) {
  RValue_Assign(&result, stored);
  result.kind &= kDsResultKindMask;
}

// A stored value moved into the result (the slot keeps the real 0 and no reference).
void Ds_TakeSlot(RValue& result, RValue* slot) {
  RValue_Free(&result);
  RValue_CopyBits(&result, slot);
  DS_ZeroSlot(slot);
}

// The single way from a script argument to a container: QnGetRef turns argument n into an index
// for this table, then Get turns the index into a pointer, or null when there is nothing to use.
// Callers must test for null.
template <typename T>
T* Ds_Get(RValue* args, int n, int32_t type, DsHandleTable<T>& table, int32_t* index = nullptr) {
  // The cast shows the typed table as an array of untyped pointers, so one checking routine serves
  // all container kinds.
  const int32_t i = QnGetRef(args, n, type, table.count, reinterpret_cast<void* const*>(table.entries), false, false);
  // Written before the look-up, so a caller still has the index for its messages when the
  // container turns out to be missing.
  if (index != nullptr) *index = i;
  return table.Get(i);
}

// The typed shorthands fix the reference type and the table together, so the two can't be
// mismatched at a call. Parameter n picks the argument, which lets the copy built-ins resolve
// their source with n = 1.
CDS_List* Ds_List(RValue* args, int n = 0) { return Ds_Get(args, n, kRefTypeDsList, g_DsLists); }
CDS_Map* Ds_Map(RValue* args, int n = 0, int32_t* index = nullptr) {
  return Ds_Get(args, n, kRefTypeDsMap, g_DsMaps, index);
}
CDS_Grid* Ds_Grid(RValue* args, int n = 0, int32_t* index = nullptr) {
  return Ds_Get(args, n, kRefTypeDsGrid, g_DsGrids, index);
}
// Stacks, queues and priority queues are taken from argument 0 only; their copy built-ins call
// Ds_Get directly for the source.
CDS_Stack* Ds_Stack(RValue* args) { return Ds_Get(args, 0, kRefTypeDsStack, g_DsStacks); }
CDS_Queue* Ds_Queue(RValue* args) { return Ds_Get(args, 0, kRefTypeDsQueue, g_DsQueues); }
CDS_Priority* Ds_Priority(RValue* args) { return Ds_Get(args, 0, kRefTypeDsPriority, g_DsPriorities); }

// The text of a write, as a string result.
void Ds_SetText(RValue& result, char* text) {
  // Takes over the text buffer. The result must get its own copy before the buffer is freed on the
  // next line. A null text is replaced by a literal, so the copy is never asked to read from null.
  RValue_SetStringCopy(&result, text != nullptr ? text : "");
  MemoryManager_Free(text);
}

// The optional legacy flag of the read built-ins: read only when exactly three arguments come.
bool Ds_LegacyFlag(RValue* args, int argc) { return argc == 3 && QnGetInt32(args, 2) > 0; }

// Takes ownership of the new container and either stores it in a free slot of its table or deletes
// it. Either way the result becomes a reference of the right type, so the script always receives a
// handle.
template <typename T>
int32_t Ds_Create(DsHandleTable<T>& table, int32_t type, RValue& result, T* made) {
  const int32_t index = table.AllocSlot();
  // No slot was available: the container would have no owner, so it is deleted here, and the
  // negative index goes into the reference below.
  if (index < 0) {
    delete made;
  } else {
    // The entries pointer is read after AllocSlot, so this line also holds if the allocation had
    // to move the array.
    table.entries[index] = made;
  }
  Ds_SetRef(result, type, index);
  return index;
}

// Resolves the handle through the normal check, so a handle that names no container ends here with
// nothing deleted.
template <typename T>
void Ds_Destroy(DsHandleTable<T>& table, int32_t type, RValue* args) {
  int32_t index;
  T* container = Ds_Get(args, 0, type, table, &index);
  if (container == nullptr) return;
  // The slot is given back before the delete, so the table doesn't point at a container that is
  // being destroyed. The local pointer keeps it reachable for the next line.
  table.Release(index);
  delete container;
}

}  // namespace

// ---- Kind-independent ------------------------------------------------------------------------------

DS_BUILTIN(ds_set_precision) {
  DS_ARGS(1);
  DS_SetPrecision(QnGetReal(args, 0));
  (void)result;
}

// Answers from the table directly instead of through Ds_Get, since a missing container is an
// ordinary answer here and not an error.
DS_BUILTIN(ds_exists) {
  DS_ARGS(2);
  // False is stored first, so each early return below already has its answer.
  RValue_SetBool(&result, 0);
  if (RValue_Kind(&args[0]) == VALUE_UNDEFINED) return;
  DsLock lock;
  const int32_t kind = QnGetInt32(args, 1);
  // An unknown kind keeps this -1. Index 0 then fails 0 < -1, and the null entries pointer is
  // never read.
  int32_t count = -1;
  int32_t type = 0;
  // The tables hold different pointer types, but only null or not null matters here, so all are
  // viewed as untyped pointers.
  const void* const* entries = nullptr;
  switch (kind) {
    case kDsKindMap: count = g_DsMaps.count, type = kRefTypeDsMap, entries = reinterpret_cast<void**>(g_DsMaps.entries); break;
    case kDsKindList: count = g_DsLists.count, type = kRefTypeDsList, entries = reinterpret_cast<void**>(g_DsLists.entries); break;
    case kDsKindStack: count = g_DsStacks.count, type = kRefTypeDsStack, entries = reinterpret_cast<void**>(g_DsStacks.entries); break;
    case kDsKindQueue: count = g_DsQueues.count, type = kRefTypeDsQueue, entries = reinterpret_cast<void**>(g_DsQueues.entries); break;
    case kDsKindGrid: count = g_DsGrids.count, type = kRefTypeDsGrid, entries = reinterpret_cast<void**>(g_DsGrids.entries); break;
    case kDsKindPriority:
      count = g_DsPriorities.count, type = kRefTypeDsPriority, entries = reinterpret_cast<void**>(g_DsPriorities.entries);
      break;
    default: break;
  }
  int32_t index;
  // A reference carries its own type, which must agree with the kind asked for. A list reference
  // tested as a map is false even if the map table has a live entry at the same index. A plain
  // number has no type and is checked by range alone.
  if (RValue_Kind(&args[0]) == VALUE_REF) {
    if (RefValue_TypeOf(args[0].v64) != type) return;
    index = RefValue_IndexOf(args[0].v64);
  } else {
    index = QnGetInt32(args, 0);
  }
  // The order of the tests matters: both bounds are checked before entries is indexed.
  RValue_SetBool(&result, index >= 0 && index < count && entries[index] != nullptr);
}

// ---- Stacks ----------------------------------------------------------------------------------------

DS_BUILTIN(ds_stack_create) {
  // Asks for no arguments, so the call works with a null argument pointer too.
  DS_ARGS(0);
  Ds_Create(g_DsStacks, kRefTypeDsStack, result, new CDS_Stack());
}
DS_BUILTIN(ds_stack_destroy) {
  DS_ARGS(1);
  Ds_Destroy(g_DsStacks, kRefTypeDsStack, args);
}
DS_BUILTIN(ds_stack_clear) {
  DS_ARGS(1);
  // A handle that resolves to nothing skips the work and leaves result as the caller set it. The
  // built-ins below follow the same pattern unless they store a default first.
  if (CDS_Stack* s = Ds_Stack(args)) s->Clear();
}
DS_BUILTIN(ds_stack_copy) {
  DS_ARGS(2);
  CDS_Stack* s = Ds_Stack(args);
  if (s == nullptr) return;
  // The source is looked up only after the target was found; if either is missing, the target
  // keeps its contents.
  if (CDS_Stack* source = Ds_Get(args, 1, kRefTypeDsStack, g_DsStacks)) s->Assign(source);
}
DS_BUILTIN(ds_stack_size) {
  DS_ARGS(1);
  if (CDS_Stack* s = Ds_Stack(args)) Ds_SetReal(result, s->Size());
}
DS_BUILTIN(ds_stack_empty) {
  DS_ARGS(1);
  if (CDS_Stack* s = Ds_Stack(args)) Ds_SetReal(result, s->Empty() ? 1 : 0);
}
DS_BUILTIN(ds_stack_push) {
  DS_ARGS(1);
  CDS_Stack* s = Ds_Stack(args);
  if (s == nullptr) return;
  // Uses argc, the number really passed, so padding is never pushed. Values go in from left to
  // right: with 1, 2, 3 after the handle, 3 is pushed last and is the next to be popped.
  for (int i = 1; i < argc; ++i) s->Push(&args[i]);
}
DS_BUILTIN(ds_stack_pop) {
  DS_ARGS(1);
  CDS_Stack* s = Ds_Stack(args);
  if (s == nullptr) return;
  // Pop returns the slot that held the value, and the value is moved out of it, so no extra
  // reference is left behind in the stack's storage. A null slot leaves result unchanged.
  if (RValue* slot = s->Pop()) Ds_TakeSlot(result, slot);
}
DS_BUILTIN(ds_stack_top) {
  DS_ARGS(1);
  CDS_Stack* s = Ds_Stack(args);
  if (s == nullptr) return;
  // The value stays on the stack, so the result takes a counted copy here and not a move as in
  // ds_stack_pop.
  if (RValue* slot = s->Top()) RValue_Assign(&result, slot);
}
DS_BUILTIN(ds_stack_write) {
  DS_ARGS(1);
  if (CDS_Stack* s = Ds_Stack(args)) Ds_SetText(result, s->WriteToString());
}
DS_BUILTIN(ds_stack_read) {
  // Pads to three because the third argument is optional; the registered count is 2.
  DS_ARGS(3);
  CDS_Stack* s = Ds_Stack(args);
  if (s == nullptr) return;
  // The original argc is passed along, since after padding args[2] exists whether or not the
  // script supplied it. Without a text, the stack isn't touched.
  if (const char* text = QnGetString(args, 1)) s->ReadFromString(text, Ds_LegacyFlag(args, argc));
}

// ---- Queues ----------------------------------------------------------------------------------------

DS_BUILTIN(ds_queue_create) {
  DS_ARGS(0);
  Ds_Create(g_DsQueues, kRefTypeDsQueue, result, new CDS_Queue());
}
DS_BUILTIN(ds_queue_destroy) {
  DS_ARGS(1);
  Ds_Destroy(g_DsQueues, kRefTypeDsQueue, args);
}
DS_BUILTIN(ds_queue_clear) {
  DS_ARGS(1);
  if (CDS_Queue* q = Ds_Queue(args)) q->Clear();
}
DS_BUILTIN(ds_queue_copy) {
  DS_ARGS(2);
  CDS_Queue* q = Ds_Queue(args);
  if (q == nullptr) return;
  if (CDS_Queue* source = Ds_Get(args, 1, kRefTypeDsQueue, g_DsQueues)) q->Assign(source);
}
DS_BUILTIN(ds_queue_size) {
  DS_ARGS(1);
  if (CDS_Queue* q = Ds_Queue(args)) Ds_SetReal(result, q->Size());
}
DS_BUILTIN(ds_queue_empty) {
  DS_ARGS(1);
  if (CDS_Queue* q = Ds_Queue(args)) Ds_SetReal(result, q->Empty() ? 1 : 0);
}
DS_BUILTIN(ds_queue_enqueue) {
  DS_ARGS(1);
  CDS_Queue* q = Ds_Queue(args);
  if (q == nullptr) return;
  // The values start after the handle, so their number is argc - 1; a call with the handle alone
  // enqueues 0 values.
  q->EnqueueAll(&args[1], argc - 1);
}
DS_BUILTIN(ds_queue_dequeue) {
  DS_ARGS(1);
  CDS_Queue* q = Ds_Queue(args);
  if (q == nullptr) return;
  // Moves the value out of its slot, as ds_stack_pop does; head and tail below copy, because their
  // value stays in the queue.
  if (RValue* slot = q->Dequeue()) Ds_TakeSlot(result, slot);
}
DS_BUILTIN(ds_queue_head) {
  DS_ARGS(1);
  CDS_Queue* q = Ds_Queue(args);
  if (q == nullptr) return;
  if (RValue* slot = q->Head()) RValue_Assign(&result, slot);
}
DS_BUILTIN(ds_queue_tail) {
  DS_ARGS(1);
  CDS_Queue* q = Ds_Queue(args);
  if (q == nullptr) return;
  if (RValue* slot = q->Tail()) RValue_Assign(&result, slot);
}
DS_BUILTIN(ds_queue_write) {
  DS_ARGS(1);
  if (CDS_Queue* q = Ds_Queue(args)) Ds_SetText(result, q->WriteToString());
}
DS_BUILTIN(ds_queue_read) {
  DS_ARGS(3);
  CDS_Queue* q = Ds_Queue(args);
  if (q == nullptr) return;
  if (const char* text = QnGetString(args, 1)) q->ReadFromString(text, Ds_LegacyFlag(args, argc));
}

// ---- Priority queues ---------------------------------------------------------------------------------

DS_BUILTIN(ds_priority_create) {
  DS_ARGS(0);
  Ds_Create(g_DsPriorities, kRefTypeDsPriority, result, new CDS_Priority());
}
DS_BUILTIN(ds_priority_destroy) {
  DS_ARGS(1);
  Ds_Destroy(g_DsPriorities, kRefTypeDsPriority, args);
}
DS_BUILTIN(ds_priority_clear) {
  DS_ARGS(1);
  if (CDS_Priority* p = Ds_Priority(args)) p->Clear();
}
DS_BUILTIN(ds_priority_copy) {
  DS_ARGS(2);
  CDS_Priority* p = Ds_Priority(args);
  if (p == nullptr) return;
  if (CDS_Priority* source = Ds_Get(args, 1, kRefTypeDsPriority, g_DsPriorities)) p->Assign(source);
}
DS_BUILTIN(ds_priority_size) {
  DS_ARGS(1);
  if (CDS_Priority* p = Ds_Priority(args)) Ds_SetReal(result, p->Size());
}
DS_BUILTIN(ds_priority_empty) {
  DS_ARGS(1);
  if (CDS_Priority* p = Ds_Priority(args)) Ds_SetReal(result, p->Empty() ? 1 : 0);
}
DS_BUILTIN(ds_priority_add) {
  DS_ARGS(3);
  // Argument 1 is the value and argument 2 its priority, the same order as in
  // ds_priority_change_priority.
  if (CDS_Priority* p = Ds_Priority(args)) p->Add(&args[1], &args[2]);
}
DS_BUILTIN(ds_priority_change_priority) {
  DS_ARGS(3);
  if (CDS_Priority* p = Ds_Priority(args)) p->ChangePriority(&args[1], &args[2]);
}
DS_BUILTIN(ds_priority_find_priority) {
  DS_ARGS(2);
  CDS_Priority* p = Ds_Priority(args);
  if (p == nullptr) return;
  // The look-up goes by value and returns the slot holding that value's priority, which is copied
  // because the entry stays in the queue. When nothing is found, result is left alone.
  if (RValue* slot = p->FindPriority(&args[1])) RValue_Assign(&result, slot);
}
DS_BUILTIN(ds_priority_delete_value) {
  DS_ARGS(2);
  if (CDS_Priority* p = Ds_Priority(args)) p->DeleteValue(&args[1]);
}
DS_BUILTIN(ds_priority_delete_min) {
  DS_ARGS(1);
  // The result is handed to the container to fill, unlike the stack and queue removals, which get
  // a slot back and move it here.
  if (CDS_Priority* p = Ds_Priority(args)) p->DeleteMin(&result);
}
DS_BUILTIN(ds_priority_find_min) {
  DS_ARGS(1);
  CDS_Priority* p = Ds_Priority(args);
  if (p == nullptr) return;
  // Only looks: the entry remains, so the result gets a counted copy. ds_priority_delete_min is
  // the form that removes it.
  if (RValue* slot = p->FindMin()) RValue_Assign(&result, slot);
}
DS_BUILTIN(ds_priority_delete_max) {
  DS_ARGS(1);
  if (CDS_Priority* p = Ds_Priority(args)) p->DeleteMax(&result);
}
DS_BUILTIN(ds_priority_find_max) {
  DS_ARGS(1);
  CDS_Priority* p = Ds_Priority(args);
  if (p == nullptr) return;
  if (RValue* slot = p->FindMax()) RValue_Assign(&result, slot);
}
DS_BUILTIN(ds_priority_write) {
  DS_ARGS(1);
  if (CDS_Priority* p = Ds_Priority(args)) Ds_SetText(result, p->WriteToString());
}
DS_BUILTIN(ds_priority_read) {
  DS_ARGS(3);
  CDS_Priority* p = Ds_Priority(args);
  if (p == nullptr) return;
  // This kind reads its flag as a bool, where Ds_LegacyFlag tests an int32 for being above 0. Both
  // look at the flag only when exactly three arguments were passed.
  if (const char* text = QnGetString(args, 1)) p->ReadFromString(text, argc == 3 && QnGetBool(args, 2));
}

// ---- Lists -----------------------------------------------------------------------------------------

DS_BUILTIN(ds_list_create) {
  DS_ARGS(0);
  // Held while the slot is taken and filled, so other code that takes the lock never sees the slot
  // half set up.
  DsLock lock;
  Ds_Create(g_DsLists, kRefTypeDsList, result, new CDS_List());
}
DS_BUILTIN(ds_list_destroy) {
  DS_ARGS(1);
  // The range alone is checked: destroying a list twice is silent.
  const int32_t index = QnGetRef(args, 0, kRefTypeDsList, g_DsLists.count, nullptr, false, false);
  DsList_DestroyAt(index);
}
DS_BUILTIN(ds_list_clear) {
  DS_ARGS(1);
  DsLock lock;
  if (CDS_List* l = Ds_List(args)) l->Clear();
}
DS_BUILTIN(ds_list_copy) {
  DS_ARGS(2);
  CDS_List* l = Ds_List(args);
  if (l == nullptr) return;
  if (CDS_List* source = Ds_List(args, 1)) l->Assign(source);
}
DS_BUILTIN(ds_list_size) {
  DS_ARGS(1);
  if (CDS_List* l = Ds_List(args)) Ds_SetReal(result, l->Size());
}
DS_BUILTIN(ds_list_empty) {
  DS_ARGS(1);
  if (CDS_List* l = Ds_List(args)) Ds_SetReal(result, l->Empty() ? 1 : 0);
}
DS_BUILTIN(ds_list_add) {
  DS_ARGS(1);
  CDS_List* l = Ds_List(args);
  if (l == nullptr) return;
  // Appends everything after the handle in one call; with the handle alone the count is 0.
  l->AddAll(&args[1], argc - 1);
}
DS_BUILTIN(ds_list_insert) {
  DS_ARGS(3);
  if (CDS_List* l = Ds_List(args)) l->Insert(QnGetInt32(args, 1), &args[2]);
}
DS_BUILTIN(ds_list_replace) {
  DS_ARGS(3);
  if (CDS_List* l = Ds_List(args)) l->Replace(QnGetInt32(args, 1), &args[2]);
}
DS_BUILTIN(ds_list_delete) {
  DS_ARGS(2);
  if (CDS_List* l = Ds_List(args)) l->Delete(QnGetInt32(args, 1));
}
DS_BUILTIN(ds_list_find_index) {
  DS_ARGS(2);
  // The position comes back as a real, in whatever form FindIndex reports a value that isn't
  // there.
  if (CDS_List* l = Ds_List(args)) Ds_SetReal(result, l->FindIndex(&args[1]));
}
DS_BUILTIN(ds_list_find_value) {
  DS_ARGS(2);
  CDS_List* l = Ds_List(args);
  if (l == nullptr) return;
  // The copy loses the nested marks. Otherwise a script could store the value elsewhere and carry
  // along the claim to own the nested container.
  if (RValue* item = l->GetItem(QnGetInt32(args, 1))) Ds_SetClean(result, item);
}

namespace {
// The marks are extra bits in an item's kind, so the test reads the stored item itself; a value
// from ds_list_find_value has already lost them. A position without an item leaves result
// unchanged.
void Ds_ListTestMark(RValue& result, RValue* args, uint32_t mark) {
  CDS_List* l = Ds_List(args);
  if (l == nullptr) return;
  if (RValue* item = l->GetItem(QnGetInt32(args, 1))) RValue_SetBool(&result, (item->kind & mark) != 0);
}
// Sets the mark on the stored item in place, so what is_map and is_list report changes from then
// on.
void Ds_ListSetMark(RValue& result, RValue* args, uint32_t mark) {
  CDS_List* l = Ds_List(args);
  if (l == nullptr) return;
  RValue* item = l->GetItem(QnGetInt32(args, 1));
  // A bad position is answered with -1, while a bad list handle above leaves result untouched.
  if (item == nullptr) {
    Ds_SetReal(result, -1);
    return;
  }
  // ORing adds the mark and keeps the other bits, including the value's type.
  item->kind |= mark;
  // The script gets the item's value back, without the mark just set.
  Ds_SetClean(result, item);
}
}  // namespace

DS_BUILTIN(ds_list_is_map) {
  DS_ARGS(2);
  Ds_ListTestMark(result, args, kDsMarkMap);
}
DS_BUILTIN(ds_list_is_list) {
  DS_ARGS(2);
  Ds_ListTestMark(result, args, kDsMarkList);
}
DS_BUILTIN(ds_list_mark_as_list) {
  DS_ARGS(2);
  Ds_ListSetMark(result, args, kDsMarkList);
}
DS_BUILTIN(ds_list_mark_as_map) {
  DS_ARGS(2);
  Ds_ListSetMark(result, args, kDsMarkMap);
}
DS_BUILTIN(ds_list_sort) {
  DS_ARGS(2);
  if (CDS_List* l = Ds_List(args)) l->Sort(QnGetBool(args, 1));
}
DS_BUILTIN(ds_list_shuffle) {
  DS_ARGS(1);
  if (CDS_List* l = Ds_List(args)) l->Shuffle();
}
DS_BUILTIN(ds_list_write) {
  DS_ARGS(1);
  if (CDS_List* l = Ds_List(args)) Ds_SetText(result, l->WriteToString());
}
DS_BUILTIN(ds_list_read) {
  DS_ARGS(3);
  CDS_List* l = Ds_List(args);
  if (l == nullptr) return;
  // Pads and tests the flag like the stack and queue forms; a missing text leaves the list as it
  // was.
  if (const char* text = QnGetString(args, 1)) l->ReadFromString(text, Ds_LegacyFlag(args, argc));
}
DS_BUILTIN(ds_list_set) {
  DS_ARGS(3);
  // The index is fetched beside the pointer because both warnings name the list by it.
  int32_t index;
  CDS_List* l = Ds_Get(args, 0, kRefTypeDsList, g_DsLists, &index);
  if (l == nullptr) return;
  const int32_t position = QnGetInt32(args, 1);
  // Positions from 0 to kDsListMaxCount - 1 are accepted. The limits are checked before Set is
  // called, so an absurd position from a script can't make the list try to grow to that size.
  if (position < 0) {
    Script_Warning("LIST %d index is negative (%d)\n", index, position);
    return;
  }
  if (position >= kDsListMaxCount) {
    Script_Warning("LIST %d index is too large (%d)\n", index, position);
    return;
  }
  // Null as the last argument means no value is wanted back; ds_list_set_post passes the result
  // there.
  l->Set(position, &args[2], nullptr);
  (void)result;
}
DS_BUILTIN(ds_list_set_post) {
  DS_ARGS(3);
  CDS_List* l = Ds_List(args);
  if (l == nullptr) return;
  // The marks are stripped only when Set reports a slot; otherwise result may not have been
  // written and is left alone.
  if (l->Set(QnGetInt32(args, 1), &args[2], &result) != nullptr) result.kind &= kDsResultKindMask;
}
DS_BUILTIN(ds_list_set_pre) {
  DS_ARGS(3);
  CDS_List* l = Ds_List(args);
  if (l == nullptr) return;
  // This form evaluates to the value being written, so the result is taken from the argument and
  // not read back from the list.
  RValue_Assign(&result, &args[2]);
  l->Set(QnGetInt32(args, 1), &args[2], nullptr);
}

// ---- Maps ------------------------------------------------------------------------------------------

DS_BUILTIN(ds_map_create) {
  DS_ARGS(1);
  DsLock lock;
  // The bucket count is optional, although the built-in is registered with 0 arguments.
  int32_t buckets = kDsMapDefaultBuckets;
  if (argc == 1) {
    buckets = QnGetInt32(args, 0);
    // A count below 1 is replaced, not refused: ds_map_create(0) shows the message and still
    // returns a map, with kDsMapDefaultBuckets buckets.
    if (buckets < 1) {
      Error_Show("ds_map_create :: bucket count %d is below 1, using %d", buckets, kDsMapDefaultBuckets);
      buckets = kDsMapDefaultBuckets;
    }
  }
  // Taken again while the first lock is still held, so DsLock has to allow nesting on one thread.
  DsLock inner;
  Ds_Create(g_DsMaps, kRefTypeDsMap, result, new CDS_Map(buckets));
}
DS_BUILTIN(ds_map_destroy) {
  DS_ARGS(1);
  DsLock lock;
  // No entries are passed, so the index is checked against the table's range alone. A map that was
  // already destroyed gets past this and is reported by the warning below.
  const int32_t index = QnGetRef(args, 0, kRefTypeDsMap, g_DsMaps.count, nullptr, false, false);
  // An index outside the table returns without the warning, which is meant for slots that exist
  // but are empty.
  if (index < 0 || index >= g_DsMaps.count) return;
  if (!DsMap_DestroyAt(index))
    Script_Warning("ds_map_destroy::Attempting to destroy a dsmap that is already null at index %d\n", index);
}
DS_BUILTIN(ds_map_clear) {
  DS_ARGS(1);
  DsLock lock;
  if (CDS_Map* m = Ds_Map(args)) m->Clear();
}
DS_BUILTIN(ds_map_copy) {
  DS_ARGS(2);
  // One lock covers both look-ups and the copy, so neither map can be destroyed in between by
  // other code that takes the lock.
  DsLock lock;
  CDS_Map* m = Ds_Map(args);
  if (m == nullptr) return;
  if (CDS_Map* source = Ds_Map(args, 1)) m->Assign(source);
}
DS_BUILTIN(ds_map_size) {
  DS_ARGS(1);
  DsLock lock;
  if (CDS_Map* m = Ds_Map(args)) Ds_SetReal(result, m->Size());
}
DS_BUILTIN(ds_map_empty) {
  DS_ARGS(1);
  DsLock lock;
  if (CDS_Map* m = Ds_Map(args)) Ds_SetReal(result, m->Empty() ? 1 : 0);
}
DS_BUILTIN(ds_map_add) {
  DS_ARGS(3);
  DsLock lock;
  // Stored first so that each failure below answers 0; only a successful Add turns it into 1.
  Ds_SetReal(result, 0);
  int32_t index;
  CDS_Map* m = Ds_Map(args, 0, &index);
  if (m == nullptr) {
    // The message is for an index inside the table whose slot is empty. For an index outside it,
    // this function adds no message of its own.
    if (index >= 0 && index < g_DsMaps.count) Error_Show("Data structure with index %d, does not exist", index);
    return;
  }
  if (m->Add(&args[1], &args[2])) Ds_SetReal(result, 1);
}
DS_BUILTIN(ds_map_set) {
  DS_ARGS(3);
  DsLock lock;
  if (CDS_Map* m = Ds_Map(args)) m->Set(&args[1], &args[2], nullptr);
}
DS_BUILTIN(ds_map_set_pre) {
  DS_ARGS(3);
  DsLock lock;
  CDS_Map* m = Ds_Map(args);
  if (m == nullptr) return;
  // Copied from the argument before the write, so the expression gives the value as the script
  // passed it.
  RValue_Assign(&result, &args[2]);
  m->Set(&args[1], &args[2], nullptr);
}
DS_BUILTIN(ds_map_set_post) {
  DS_ARGS(3);
  DsLock lock;
  CDS_Map* m = Ds_Map(args);
  if (m == nullptr) return;
  m->Set(&args[1], &args[2], &result);
  // Set may have handed back a stored value with nested marks, and these must not reach the
  // script.
  result.kind &= kDsResultKindMask;
}

namespace {

// The value of argument 2 with one mark set (and the bits beside the marks cleared).
void Ds_Marked(RValue* marked, const RValue* value, uint32_t mark) {
  // A copy of the bits takes no reference: the argument still owns the value, so the marked copy
  // must not be freed.
  RValue_CopyBits(marked, value);
  // Clearing before setting leaves exactly the requested mark, even if the argument arrived with
  // another one.
  marked->kind = (marked->kind & kDsMarkClearMask) | mark;
}

// ds_map_add_list and ds_map_add_map: nothing is added when either handle fails its check, so a
// mark never names a container that does not exist.
template <typename T>
void Ds_MapAddNested(RValue& result, RValue* args, int32_t type, DsHandleTable<T>& table, uint32_t mark) {
  DsLock lock;
  Ds_SetReal(result, 0);
  CDS_Map* m = Ds_Map(args);
  if (m == nullptr) return;
  // The nested handle is resolved in its own table, with type check, before anything is added.
  if (Ds_Get(args, 2, type, table) == nullptr) return;
  RValue marked;
  Ds_Marked(&marked, &args[2], mark);
  // Add can still refuse, in which case the 0 stored at the start remains the answer.
  if (m->Add(&args[1], &marked)) Ds_SetReal(result, 1);
}

// Replaces a value with a marked nested handle. Unlike the add form, it reads the nested handle as
// a plain int32 and asks the table whether that index is live. The flag sameMapCheck is set for
// maps only; it turns on the self test and also chooses the wording of the message.
template <typename T>
void Ds_MapReplaceNested(RValue& result, RValue* args, DsHandleTable<T>& table, uint32_t mark, bool sameMapCheck) {
  DsLock lock;
  Ds_SetReal(result, 0);
  int32_t mapIndex;
  CDS_Map* m = Ds_Map(args, 0, &mapIndex);
  if (m == nullptr) return;
  const int32_t nested = QnGetInt32(args, 2);
  // A map that owned itself would be reached again through its own entry when nested containers
  // are handled. Replacing a value in map 3 with map 3 therefore shows a message and returns 0.
  if (sameMapCheck && nested == mapIndex) {
    Error_Show("Unable to use same map for replace");
    return;
  }
  // Checked before the mark is set, so the map is unchanged when the nested container doesn't
  // exist.
  if (!table.IsLive(nested)) {
    Error_Show(sameMapCheck ? "Invalid map index for value" : "Invalid list index for value");
    return;
  }
  RValue marked;
  Ds_Marked(&marked, &args[2], mark);
  if (m->Replace(&args[1], &marked)) Ds_SetReal(result, 1);
}

// Keys or values after the elements the optional array already holds. Values go out without
// their marks: an array element never becomes a second owner of a nested container.
void Ds_MapToArray(RValue& result, QnObjectBase* self, int argc, RValue* args, bool keys) {
  DsLock lock;
  // Stored first, so a bad map handle or a second argument that isn't an array gives undefined.
  RValue_SetUndefined(&result);
  CDS_Map* m = Ds_Map(args);
  if (m == nullptr) return;
  int32_t at = 0;
  if (argc >= 2) {
    if (RValue_Kind(&args[1]) != VALUE_ARRAY) {
      Error_Show("expected array got %s\n", RValue_KindName(&args[1]));
      return;
    }
    RValue_Assign(&result, &args[1]);
    // New elements follow the existing ones: with 2 elements in the array and 3 entries in the
    // map, the writes go to 2, 3 and 4.
    at = result.pRefArray != nullptr ? result.pRefArray->length : 0;
  }
  // True when no array was passed, or when the one passed has no storage; a new array is then
  // made, and writing starts at 0.
  if (RValue_Kind(&result) != VALUE_ARRAY || result.pRefArray == nullptr) {
    RValue_Free(&result);
    result.pRefArray = Array_Create();
    result.kind = VALUE_ARRAY;
  }
  // Keys and values are collected by the same walk, so element i of one array belongs to element i
  // of the other as long as the map isn't changed between the two calls and both start at the same
  // position.
  m->ForEach([&](DsMapEntry* e) {
    RValue element;
    // Only the bits are copied, so that the marks can be removed without touching the entry in the
    // map.
    RValue_CopyBits(&element, keys ? &e->key : &e->value);
    element.kind &= kDsResultKindMask;
    Array_SetElement(&result, &element, self, at++);
  });
}

// The shared ending of the four key walks. A null entry leaves result unchanged, which is how a
// script sees that there is no such key.
void Ds_MapResultKey(RValue& result, DsMapEntry* entry) {
  if (entry != nullptr) Ds_SetClean(result, &entry->key);
}

}  // namespace

DS_BUILTIN(ds_map_add_list) {
  DS_ARGS(3);
  Ds_MapAddNested(result, args, kRefTypeDsList, g_DsLists, kDsMarkList);
}
DS_BUILTIN(ds_map_add_map) {
  DS_ARGS(3);
  Ds_MapAddNested(result, args, kRefTypeDsMap, g_DsMaps, kDsMarkMap);
}
DS_BUILTIN(ds_map_replace) {
  DS_ARGS(3);
  DsLock lock;
  CDS_Map* m = Ds_Map(args);
  if (m == nullptr) return;
  Ds_SetReal(result, m->Replace(&args[1], &args[2]) ? 1 : 0);
}
DS_BUILTIN(ds_map_replace_list) {
  DS_ARGS(3);
  // Lists need no self test: list 3 and map 3 are different containers that happen to share a
  // number.
  Ds_MapReplaceNested(result, args, g_DsLists, kDsMarkList, false);
}
DS_BUILTIN(ds_map_replace_map) {
  DS_ARGS(3);
  Ds_MapReplaceNested(result, args, g_DsMaps, kDsMarkMap, true);
}
DS_BUILTIN(ds_map_delete) {
  DS_ARGS(2);
  DsLock lock;
  if (CDS_Map* m = Ds_Map(args)) m->Delete(&args[1]);
}
DS_BUILTIN(ds_map_exists) {
  DS_ARGS(2);
  DsLock lock;
  if (CDS_Map* m = Ds_Map(args)) Ds_SetReal(result, m->Exists(&args[1]) ? 1 : 0);
}
DS_BUILTIN(ds_map_keys_to_array) {
  DS_ARGS(2);
  Ds_MapToArray(result, self, argc, args, true);
}
DS_BUILTIN(ds_map_values_to_array) {
  DS_ARGS(2);
  Ds_MapToArray(result, self, argc, args, false);
}
DS_BUILTIN(ds_map_find_value) {
  DS_ARGS(2);
  DsLock lock;
  CDS_Map* m = Ds_Map(args);
  if (m == nullptr) return;
  // A missing key leaves result as the caller prepared it; a found value goes out without its
  // marks.
  if (DsMapEntry* e = m->Find(&args[1])) Ds_SetClean(result, &e->value);
}
DS_BUILTIN(ds_map_is_map) {
  DS_ARGS(2);
  DsLock lock;
  CDS_Map* m = Ds_Map(args);
  if (m == nullptr) return;
  // Reads the mark on the stored entry, because the value given to scripts no longer has it.
  if (DsMapEntry* e = m->Find(&args[1])) RValue_SetBool(&result, (e->value.kind & kDsMarkMap) != 0);
}
DS_BUILTIN(ds_map_is_list) {
  DS_ARGS(2);
  DsLock lock;
  CDS_Map* m = Ds_Map(args);
  if (m == nullptr) return;
  if (DsMapEntry* e = m->Find(&args[1])) RValue_SetBool(&result, (e->value.kind & kDsMarkList) != 0);
}
DS_BUILTIN(ds_map_find_previous) {
  DS_ARGS(2);
  DsLock lock;
  if (CDS_Map* m = Ds_Map(args)) Ds_MapResultKey(result, m->FindPrevious(&args[1]));
}
DS_BUILTIN(ds_map_find_next) {
  DS_ARGS(2);
  DsLock lock;
  if (CDS_Map* m = Ds_Map(args)) Ds_MapResultKey(result, m->FindNext(&args[1]));
}
DS_BUILTIN(ds_map_find_first) {
  DS_ARGS(1);
  DsLock lock;
  if (CDS_Map* m = Ds_Map(args)) Ds_MapResultKey(result, m->FindFirst());
}
DS_BUILTIN(ds_map_find_last) {
  DS_ARGS(1);
  DsLock lock;
  if (CDS_Map* m = Ds_Map(args)) Ds_MapResultKey(result, m->FindLast());
}
DS_BUILTIN(ds_map_write) {
  DS_ARGS(1);
  DsLock lock;
  if (CDS_Map* m = Ds_Map(args)) Ds_SetText(result, m->WriteToString());
}
DS_BUILTIN(ds_map_read) {
  DS_ARGS(3);
  DsLock lock;
  CDS_Map* m = Ds_Map(args);
  if (m == nullptr) return;
  // The optional third argument is converted and its value dropped, so it has no influence on how
  // the text is read.
  if (argc > 2) (void)QnGetInt32(args, 2);
  m->ReadFromString(QnGetString(args, 1));
}
DS_BUILTIN(ds_map_secure_save) {
  DS_ARGS(2);
  Ds_SetReal(result, 0);
  // An invalid handle is reported and the file still written, holding an empty map.
  const int32_t index = QnGetRef(args, 0, kRefTypeDsMap, g_DsMaps.count,
                                 reinterpret_cast<void* const*>(g_DsMaps.entries), false, false);
  DsSecure_Save(index, QnGetString(args, 1));
}
DS_BUILTIN(ds_map_secure_load) {
  DS_ARGS(1);
  // Stored before the argument is read and the file loaded, so the result already is a map
  // reference with index -1 if that work is cut short.
  Ds_SetRef(result, kRefTypeDsMap, -1);
  Ds_SetRef(result, kRefTypeDsMap, DsSecure_Load(QnGetString(args, 0)));
}
DS_BUILTIN(ds_map_secure_load_buffer) {
  DS_ARGS(1);
  Ds_SetRef(result, kRefTypeDsMap, -1);
  // The buffer is checked as a reference of the buffer type, not as a data structure, since it
  // lives in a different table.
  const int32_t buffer = QnGetRefChecked(args, 0, kRefTypeBuffer, nullptr, false, false);
  Ds_SetRef(result, kRefTypeDsMap, DsSecure_LoadBuffer(buffer));
}
DS_BUILTIN(ds_map_secure_save_buffer) {
  DS_ARGS(2);
  Ds_SetReal(result, 0);
  const int32_t index = QnGetRef(args, 0, kRefTypeDsMap, g_DsMaps.count,
                                 reinterpret_cast<void* const*>(g_DsMaps.entries), false, false);
  // Replaces the 0 stored above with the number that the save reports.
  Ds_SetReal(result, DsSecure_SaveBuffer(index, QnGetInt32(args, 1)));
}

// ---- Grids -----------------------------------------------------------------------------------------

void DsGridCreate(RValue* result, int32_t width, int32_t height) {
  // Only negative sizes are refused; 0 by 5 passes this test. A refused size still produces a grid
  // reference, with index -1, so the script gets a value of the expected type.
  if (width < 0 || height < 0) {
    Error_Show("ds_grid_create :: invalid ds_grid size (%d, %d)", width, height);
    Ds_SetRef(*result, kRefTypeDsGrid, -1);
    return;
  }
  Ds_Create(g_DsGrids, kRefTypeDsGrid, *result, new CDS_Grid(width, height));
}

DS_BUILTIN(ds_grid_create) {
  DS_ARGS(2);
  // Shares its body with native callers, which can call DsGridCreate without building script
  // arguments.
  DsGridCreate(&result, QnGetInt32(args, 0), QnGetInt32(args, 1));
}
DS_BUILTIN(ds_grid_destroy) {
  DS_ARGS(1);
  Ds_Destroy(g_DsGrids, kRefTypeDsGrid, args);
}
DS_BUILTIN(ds_grid_copy) {
  DS_ARGS(2);
  CDS_Grid* g = Ds_Grid(args);
  if (g == nullptr) return;
  if (CDS_Grid* source = Ds_Grid(args, 1)) g->Assign(source);
}
DS_BUILTIN(ds_grid_resize) {
  DS_ARGS(3);
  if (CDS_Grid* g = Ds_Grid(args)) g->Resize(QnGetInt32(args, 1), QnGetInt32(args, 2));
}
DS_BUILTIN(ds_grid_width) {
  DS_ARGS(1);
  if (CDS_Grid* g = Ds_Grid(args)) Ds_SetReal(result, g->Width());
}
DS_BUILTIN(ds_grid_height) {
  DS_ARGS(1);
  if (CDS_Grid* g = Ds_Grid(args)) Ds_SetReal(result, g->Height());
}
DS_BUILTIN(ds_grid_clear) {
  DS_ARGS(2);
  if (CDS_Grid* g = Ds_Grid(args)) g->Fill(&args[1]);
}

namespace {

// Says what a cell write gives back. When a cell holding 5 is set to 6, PRE gives 6, POST gives 5,
// and PLAIN leaves the result alone.
enum DsGridWrite { DS_GRID_WRITE_PLAIN, DS_GRID_WRITE_PRE, DS_GRID_WRITE_POST };

// The accessor write; checked forms warn about a cell outside the grid, unchecked ones skip it
// silently (a script number never addresses memory outside the cells).
void Ds_GridSet(RValue& result, RValue* args, DsGridWrite form, bool checked) {
  int32_t index;
  CDS_Grid* g = Ds_Grid(args, 0, &index);
  if (g == nullptr) return;
  const int32_t x = QnGetInt32(args, 1);
  const int32_t y = QnGetInt32(args, 2);
  RValue* cell = g->Cell(x, y);
  // Cell returns null for a position outside the grid, so the bounds are respected in both forms;
  // the flag decides only whether the script is told.
  if (cell == nullptr) {
    if (checked)
      Script_Warning("Grid %d, index out of bounds writing [%d,%d] - size is [%d,%d]\n", index, x, y, g->Width(),
                     g->Height());
    return;
  }
  // The old value has to be copied before StoreCell replaces it on the next line.
  if (form == DS_GRID_WRITE_POST) RValue_Assign(&result, cell);
  g->StoreCell(cell, &args[3]);
  // Taken from the argument, not from the cell, so it is the value as the script passed it.
  if (form == DS_GRID_WRITE_PRE) RValue_Assign(&result, &args[3]);
}

// Counterpart of Ds_GridSet for reading, with the same meaning of the checked flag.
void Ds_GridGet(RValue& result, RValue* args, bool checked) {
  int32_t index;
  CDS_Grid* g = Ds_Grid(args, 0, &index);
  if (g == nullptr) return;
  const int32_t x = QnGetInt32(args, 1);
  const int32_t y = QnGetInt32(args, 2);
  RValue* cell = g->Cell(x, y);
  if (cell == nullptr) {
    if (checked)
      Script_Warning("Grid %d, index out of bounds reading [%d,%d] - size is [%d,%d]\n", index, x, y, g->Width(),
                     g->Height());
    // Both forms answer undefined for a position outside the grid, so a script can detect it even
    // without the warning.
    RValue_SetUndefined(&result);
    return;
  }
  RValue_Assign(&result, cell);
}

// Changes one cell. The grid's index goes along with the pointer because ApplyCell takes it as its
// first argument.
void Ds_GridCell(RValue* args, int32_t op) {
  int32_t index;
  if (CDS_Grid* g = Ds_Grid(args, 0, &index)) g->ApplyCell(index, op, QnGetInt32(args, 1), QnGetInt32(args, 2), &args[3]);
}

// The four int32 arguments give the two corners, and the value follows at position 5, which is why
// callers pad to six.
void Ds_GridRegion(RValue* args, int32_t op) {
  if (CDS_Grid* g = Ds_Grid(args))
    g->ApplyRegion(op, QnGetInt32(args, 1), QnGetInt32(args, 2), QnGetInt32(args, 3), QnGetInt32(args, 4), &args[5]);
}

// Centre and radius are read as reals, so a disk can be centred between cells; the value is at
// position 4.
void Ds_GridDisk(RValue* args, int32_t op) {
  if (CDS_Grid* g = Ds_Grid(args)) g->ApplyDisk(op, QnGetReal(args, 1), QnGetReal(args, 2), QnGetReal(args, 3), &args[4]);
}

// Argument 0 is the grid being changed and argument 1 the one read from. Both must resolve before
// any cell is written. The six numbers after them are the source region and the target position.
void Ds_GridFromGrid(RValue* args, int32_t op) {
  CDS_Grid* g = Ds_Grid(args);
  if (g == nullptr) return;
  CDS_Grid* source = Ds_Grid(args, 1);
  if (source == nullptr) return;
  g->ApplyGridRegion(op, source, QnGetInt32(args, 2), QnGetInt32(args, 3), QnGetInt32(args, 4), QnGetInt32(args, 5),
                     QnGetInt32(args, 6), QnGetInt32(args, 7));
}

using DsGridRectStat = void (CDS_Grid::*)(int32_t, int32_t, int32_t, int32_t, RValue*);
using DsGridDiskStat = void (CDS_Grid::*)(double, double, double, RValue*);

// One body for sum, max, min and mean: the member pointer picks the calculation, and the chosen
// method writes its answer straight into result.
void Ds_GridRect(RValue& result, RValue* args, DsGridRectStat stat) {
  if (CDS_Grid* g = Ds_Grid(args))
    (g->*stat)(QnGetInt32(args, 1), QnGetInt32(args, 2), QnGetInt32(args, 3), QnGetInt32(args, 4), &result);
}

// The disk version of Ds_GridRect, with real centre and radius in place of corner cells.
void Ds_GridDiskStat(RValue& result, RValue* args, DsGridDiskStat stat) {
  if (CDS_Grid* g = Ds_Grid(args)) (g->*stat)(QnGetReal(args, 1), QnGetReal(args, 2), QnGetReal(args, 3), &result);
}

// The selector chooses which answer of a region search is wanted: 0 whether the value exists, 1
// its x, 2 its y. Existence and position thus come from the same method, and can't disagree about
// what counts as a match.
void Ds_GridSearch(RValue& result, RValue* args, int32_t what) {
  if (CDS_Grid* g = Ds_Grid(args))
    g->ValueSearch(what, QnGetInt32(args, 1), QnGetInt32(args, 2), QnGetInt32(args, 3), QnGetInt32(args, 4), &args[5],
                   &result);
}

// Uses the same selector values as Ds_GridSearch, over a disk.
void Ds_GridDiskSearch(RValue& result, RValue* args, int32_t what) {
  if (CDS_Grid* g = Ds_Grid(args))
    g->ValueDiskSearch(what, QnGetReal(args, 1), QnGetReal(args, 2), QnGetReal(args, 3), &args[4], &result);
}

}  // namespace

DS_BUILTIN(ds_grid_set) {
  DS_ARGS(4);
  Ds_GridSet(result, args, DS_GRID_WRITE_PLAIN, true);
}
DS_BUILTIN(ds_grid_set_unchecked) {
  DS_ARGS(4);
  // This form has no row in the registration table. Scripts reach it only under the name
  // ds_grid_set, after DS_SetGridAccessChecks(false).
  Ds_GridSet(result, args, DS_GRID_WRITE_PLAIN, false);
}
DS_BUILTIN(ds_grid_set_pre) {
  DS_ARGS(4);
  Ds_GridSet(result, args, DS_GRID_WRITE_PRE, true);
}
DS_BUILTIN(ds_grid_set_post) {
  DS_ARGS(4);
  Ds_GridSet(result, args, DS_GRID_WRITE_POST, true);
}
DS_BUILTIN(ds_grid_add) {
  DS_ARGS(4);
  (void)result;
  Ds_GridCell(args, GRID_OP_ADD);
}
DS_BUILTIN(ds_grid_multiply) {
  DS_ARGS(4);
  (void)result;
  Ds_GridCell(args, GRID_OP_MULTIPLY);
}
DS_BUILTIN(ds_grid_set_region) {
  DS_ARGS(6);
  (void)result;
  Ds_GridRegion(args, GRID_OP_SET);
}
DS_BUILTIN(ds_grid_add_region) {
  DS_ARGS(6);
  (void)result;
  Ds_GridRegion(args, GRID_OP_ADD);
}
DS_BUILTIN(ds_grid_multiply_region) {
  DS_ARGS(6);
  (void)result;
  Ds_GridRegion(args, GRID_OP_MULTIPLY);
}
DS_BUILTIN(ds_grid_set_disk) {
  DS_ARGS(5);
  (void)result;
  Ds_GridDisk(args, GRID_OP_SET);
}
DS_BUILTIN(ds_grid_add_disk) {
  DS_ARGS(5);
  (void)result;
  Ds_GridDisk(args, GRID_OP_ADD);
}
DS_BUILTIN(ds_grid_multiply_disk) {
  DS_ARGS(5);
  (void)result;
  Ds_GridDisk(args, GRID_OP_MULTIPLY);
}
DS_BUILTIN(ds_grid_set_grid_region) {
  DS_ARGS(8);
  (void)result;
  // The operation is the only difference between the three grid region built-ins; SET copies,
  // while ADD and MULTIPLY combine with what the target cell holds.
  Ds_GridFromGrid(args, GRID_OP_SET);
}
DS_BUILTIN(ds_grid_add_grid_region) {
  DS_ARGS(8);
  (void)result;
  Ds_GridFromGrid(args, GRID_OP_ADD);
}
DS_BUILTIN(ds_grid_multiply_grid_region) {
  DS_ARGS(8);
  (void)result;
  Ds_GridFromGrid(args, GRID_OP_MULTIPLY);
}
DS_BUILTIN(ds_grid_get) {
  DS_ARGS(3);
  Ds_GridGet(result, args, true);
}
DS_BUILTIN(ds_grid_get_unchecked) {
  DS_ARGS(3);
  Ds_GridGet(result, args, false);
}
DS_BUILTIN(ds_grid_get_sum) {
  DS_ARGS(5);
  Ds_GridRect(result, args, &CDS_Grid::GetSum);
}
DS_BUILTIN(ds_grid_get_max) {
  DS_ARGS(5);
  Ds_GridRect(result, args, &CDS_Grid::GetMax);
}
DS_BUILTIN(ds_grid_get_min) {
  DS_ARGS(5);
  Ds_GridRect(result, args, &CDS_Grid::GetMin);
}
DS_BUILTIN(ds_grid_get_mean) {
  DS_ARGS(5);
  Ds_GridRect(result, args, &CDS_Grid::GetMean);
}
DS_BUILTIN(ds_grid_get_disk_sum) {
  DS_ARGS(4);
  Ds_GridDiskStat(result, args, &CDS_Grid::GetDiskSum);
}
DS_BUILTIN(ds_grid_get_disk_max) {
  DS_ARGS(4);
  Ds_GridDiskStat(result, args, &CDS_Grid::GetDiskMax);
}
DS_BUILTIN(ds_grid_get_disk_min) {
  DS_ARGS(4);
  Ds_GridDiskStat(result, args, &CDS_Grid::GetDiskMin);
}
DS_BUILTIN(ds_grid_get_disk_mean) {
  DS_ARGS(4);
  Ds_GridDiskStat(result, args, &CDS_Grid::GetDiskMean);
}
DS_BUILTIN(ds_grid_value_exists) {
  DS_ARGS(6);
  Ds_GridSearch(result, args, 0);
}
DS_BUILTIN(ds_grid_value_x) {
  DS_ARGS(6);
  Ds_GridSearch(result, args, 1);
}
DS_BUILTIN(ds_grid_value_y) {
  DS_ARGS(6);
  Ds_GridSearch(result, args, 2);
}
DS_BUILTIN(ds_grid_value_disk_exists) {
  DS_ARGS(5);
  Ds_GridDiskSearch(result, args, 0);
}
DS_BUILTIN(ds_grid_value_disk_x) {
  DS_ARGS(5);
  Ds_GridDiskSearch(result, args, 1);
}
DS_BUILTIN(ds_grid_value_disk_y) {
  DS_ARGS(5);
  Ds_GridDiskSearch(result, args, 2);
}
DS_BUILTIN(ds_grid_shuffle) {
  DS_ARGS(1);
  if (CDS_Grid* g = Ds_Grid(args)) g->Shuffle();
}
DS_BUILTIN(ds_grid_write) {
  DS_ARGS(1);
  if (CDS_Grid* g = Ds_Grid(args)) Ds_SetText(result, g->WriteToString());
}
DS_BUILTIN(ds_grid_read) {
  DS_ARGS(3);
  CDS_Grid* g = Ds_Grid(args);
  if (g == nullptr) return;
  if (const char* text = QnGetString(args, 1)) g->ReadFromString(text, Ds_LegacyFlag(args, argc));
}
DS_BUILTIN(ds_grid_sort) {
  DS_ARGS(3);
  // Sort takes a direction and not a flag: true becomes 1 and false -1.
  if (CDS_Grid* g = Ds_Grid(args)) g->Sort(QnGetInt32(args, 1), QnGetBool(args, 2) ? 1 : -1);
}
DS_BUILTIN(ds_grid_to_mp_grid) {
  DS_ARGS(2);
  // Both grids are plain numbers here, read as every int32 argument is (a number past the range
  // wraps, never meets an undefined conversion); the conversion validates them with its own
  // messages.
  const int32_t ds = QnGetInt32(args, 0);
  const int32_t grid = QnGetInt32(args, 1);
  // Only two arguments are padded, so args[2] may be read only when the script really passed it.
  // Without it, the conversion gets a null function.
  const RValue* function = argc > 2 ? QnGetFunction(args, 2, self, other) : nullptr;
  // The order is turned round here: scripts name the ds grid first, the conversion takes the path
  // grid first.
  MPGrid_FromDsGrid(grid, ds, function);
}

// ---- Native list and map services ------------------------------------------------------------------

int32_t DsListCreate() {
  // Goes through the built-in, so a list made by native code gets its slot and its lock in the
  // same way as one made by a script.
  RValue result;
  // The result must be valid before the call, because Ds_SetRef frees what it holds.
  RValue_InitUndefined(&result);
  F_ds_list_create(result, nullptr, nullptr, 0, nullptr);
  return RefValue_IndexOf(result.v64);
}

void DsListAddInt64(int32_t list, int64_t value) {
  RValue handle;
  // The index is wrapped as a real, so native callers pass through the same handle check as a
  // script that uses plain numbers.
  RValue_InitReal(&handle, list);
  CDS_List* l = Ds_List(&handle);
  if (l == nullptr) return;
  RValue v;
  RValue_InitInt64(&v, value);
  // Cleared by hand so that the stored item starts without flags.
  v.flags = 0;
  l->Add(&v);
}

// Appends a map handle and marks it as nested. The map index is stored as given and isn't looked
// up here, so the caller must pass a live map.
void DsListAddMap(int32_t list, int32_t map) {
  DsLock lock;
  CDS_List* l = g_DsLists.Get(list);
  if (l == nullptr) return;
  RValue v;
  RValue_InitReal(&v, map);
  v.flags = 0;
  l->Add(&v);
  // The mark goes on the stored item and not on the local value. Size() - 1 is the item just
  // added, which holds only while the lock keeps other changes out.
  l->GetItem(l->Size() - 1)->kind |= kDsMarkMap;
}

void DsListClear(int32_t list) {
  DsLock lock;
  // A list that doesn't exist is ignored silently.
  if (CDS_List* l = g_DsLists.Get(list)) l->Clear();
}

// Builds the arguments of ds_map_add_list in their script order (map, key, list) and calls it, so
// the handle checks and the list mark are the same as for scripts.
void DsMapAddList(int32_t map, const char* key, int32_t list) {
  RValue args[3];
  RValue_InitReal(&args[0], map);
  RValue_InitStringCopy(&args[1], key);
  RValue_InitReal(&args[2], list);
  for (RValue& a : args) a.flags = 0;
  RValue result;
  RValue_InitUndefined(&result);
  // The answer isn't passed on: native callers aren't told when nothing was added.
  F_ds_map_add_list(result, nullptr, nullptr, 3, args);
  // Only the key owns memory, since it was made as a string copy; the other two arguments are
  // reals.
  RValue_Free(&args[1]);
}

void DsMapClear(int32_t map) {
  DsLock lock;
  // Like DsListClear, does nothing for an index without a live map.
  if (CDS_Map* m = g_DsMaps.Get(map)) m->Clear();
}

// ---- Registration ----------------------------------------------------------------------------------

namespace {

// One registration entry: the script name, the body, and the number of arguments recorded for it,
// with -1 for any number.
struct DsFunctionRow {
  const char* name;
  BuiltinFunction function;
  int32_t argCount;
};

// Makes both the string and the function name from one token: DS_ROW(ds_exists, 2) becomes
// {"ds_exists", F_ds_exists, 2}. A misspelt name therefore fails to compile instead of registering
// the wrong body.
#define DS_ROW(name, count) {#name, F_##name, count}

// The counts are what the registry records, not what the bodies can accept: ds_stack_read is
// listed with 2 but reads an optional third argument, and ds_map_create with 0 although it accepts
// a bucket count. The unchecked grid forms are left out on purpose, since they only ever stand in
// under the checked names.
constexpr DsFunctionRow kDsFunctionRows[] = {
    DS_ROW(ds_set_precision, 1),
    DS_ROW(ds_exists, 2),
    DS_ROW(ds_stack_create, 0),
    DS_ROW(ds_stack_destroy, 1),
    DS_ROW(ds_stack_clear, 1),
    DS_ROW(ds_stack_copy, 2),
    DS_ROW(ds_stack_size, 1),
    DS_ROW(ds_stack_empty, 1),
    DS_ROW(ds_stack_push, -1),
    DS_ROW(ds_stack_pop, 1),
    DS_ROW(ds_stack_top, 1),
    DS_ROW(ds_stack_write, 1),
    DS_ROW(ds_stack_read, 2),
    DS_ROW(ds_queue_create, 0),
    DS_ROW(ds_queue_destroy, 1),
    DS_ROW(ds_queue_clear, 1),
    DS_ROW(ds_queue_copy, 2),
    DS_ROW(ds_queue_size, 1),
    DS_ROW(ds_queue_empty, 1),
    DS_ROW(ds_queue_enqueue, -1),
    DS_ROW(ds_queue_dequeue, 1),
    DS_ROW(ds_queue_head, 1),
    DS_ROW(ds_queue_tail, 1),
    DS_ROW(ds_queue_write, 1),
    DS_ROW(ds_queue_read, 2),
    DS_ROW(ds_list_create, 0),
    DS_ROW(ds_list_destroy, 1),
    DS_ROW(ds_list_clear, 1),
    DS_ROW(ds_list_copy, 2),
    DS_ROW(ds_list_size, 1),
    DS_ROW(ds_list_empty, 1),
    DS_ROW(ds_list_add, -1),
    DS_ROW(ds_list_insert, 3),
    DS_ROW(ds_list_replace, 3),
    DS_ROW(ds_list_delete, 2),
    DS_ROW(ds_list_find_index, 2),
    DS_ROW(ds_list_find_value, 2),
    DS_ROW(ds_list_is_map, 2),
    DS_ROW(ds_list_is_list, 2),
    DS_ROW(ds_list_mark_as_list, 2),
    DS_ROW(ds_list_mark_as_map, 2),
    DS_ROW(ds_list_sort, 2),
    DS_ROW(ds_list_shuffle, 1),
    DS_ROW(ds_list_write, 1),
    DS_ROW(ds_list_read, 2),
    DS_ROW(ds_list_set, 3),
    DS_ROW(ds_list_set_post, 3),
    DS_ROW(ds_list_set_pre, 3),
    DS_ROW(ds_map_create, 0),
    DS_ROW(ds_map_destroy, 1),
    DS_ROW(ds_map_clear, 1),
    DS_ROW(ds_map_copy, 2),
    DS_ROW(ds_map_size, 1),
    DS_ROW(ds_map_empty, 1),
    DS_ROW(ds_map_add, 3),
    DS_ROW(ds_map_set, 3),
    DS_ROW(ds_map_set_pre, 3),
    DS_ROW(ds_map_set_post, 3),
    DS_ROW(ds_map_add_list, 3),
    DS_ROW(ds_map_add_map, 3),
    DS_ROW(ds_map_replace, 3),
    DS_ROW(ds_map_replace_list, 3),
    DS_ROW(ds_map_replace_map, 3),
    DS_ROW(ds_map_delete, 2),
    DS_ROW(ds_map_exists, 2),
    DS_ROW(ds_map_keys_to_array, -1),
    DS_ROW(ds_map_values_to_array, -1),
    DS_ROW(ds_map_find_value, 2),
    DS_ROW(ds_map_is_map, 2),
    DS_ROW(ds_map_is_list, 2),
    DS_ROW(ds_map_find_previous, 2),
    DS_ROW(ds_map_find_next, 2),
    DS_ROW(ds_map_find_first, 1),
    DS_ROW(ds_map_find_last, 1),
    DS_ROW(ds_map_write, 1),
    DS_ROW(ds_map_read, 2),
    DS_ROW(ds_map_secure_save, 2),
    DS_ROW(ds_map_secure_load, 1),
    DS_ROW(ds_map_secure_load_buffer, 1),
    DS_ROW(ds_map_secure_save_buffer, 2),
    DS_ROW(ds_priority_create, 0),
    DS_ROW(ds_priority_destroy, 1),
    DS_ROW(ds_priority_clear, 1),
    DS_ROW(ds_priority_copy, 2),
    DS_ROW(ds_priority_size, 1),
    DS_ROW(ds_priority_empty, 1),
    DS_ROW(ds_priority_add, 3),
    DS_ROW(ds_priority_change_priority, 3),
    DS_ROW(ds_priority_find_priority, 2),
    DS_ROW(ds_priority_delete_value, 2),
    DS_ROW(ds_priority_delete_min, 1),
    DS_ROW(ds_priority_find_min, 1),
    DS_ROW(ds_priority_delete_max, 1),
    DS_ROW(ds_priority_find_max, 1),
    DS_ROW(ds_priority_write, 1),
    DS_ROW(ds_priority_read, 2),
    DS_ROW(ds_grid_create, 2),
    DS_ROW(ds_grid_destroy, 1),
    DS_ROW(ds_grid_copy, 2),
    DS_ROW(ds_grid_resize, 3),
    DS_ROW(ds_grid_width, 1),
    DS_ROW(ds_grid_height, 1),
    DS_ROW(ds_grid_clear, 2),
    DS_ROW(ds_grid_set, 4),
    DS_ROW(ds_grid_set_pre, 4),
    DS_ROW(ds_grid_set_post, 4),
    DS_ROW(ds_grid_add, 4),
    DS_ROW(ds_grid_multiply, 4),
    DS_ROW(ds_grid_set_region, 6),
    DS_ROW(ds_grid_add_region, 6),
    DS_ROW(ds_grid_multiply_region, 6),
    DS_ROW(ds_grid_set_disk, 5),
    DS_ROW(ds_grid_add_disk, 5),
    DS_ROW(ds_grid_multiply_disk, 5),
    DS_ROW(ds_grid_set_grid_region, 8),
    DS_ROW(ds_grid_add_grid_region, 8),
    DS_ROW(ds_grid_multiply_grid_region, 8),
    DS_ROW(ds_grid_get, 3),
    DS_ROW(ds_grid_get_sum, 5),
    DS_ROW(ds_grid_get_max, 5),
    DS_ROW(ds_grid_get_min, 5),
    DS_ROW(ds_grid_get_mean, 5),
    DS_ROW(ds_grid_get_disk_sum, 4),
    DS_ROW(ds_grid_get_disk_max, 4),
    DS_ROW(ds_grid_get_disk_min, 4),
    DS_ROW(ds_grid_get_disk_mean, 4),
    DS_ROW(ds_grid_value_exists, 6),
    DS_ROW(ds_grid_value_x, 6),
    DS_ROW(ds_grid_value_y, 6),
    DS_ROW(ds_grid_value_disk_exists, 5),
    DS_ROW(ds_grid_value_disk_x, 5),
    DS_ROW(ds_grid_value_disk_y, 5),
    DS_ROW(ds_grid_shuffle, 1),
    DS_ROW(ds_grid_write, 1),
    DS_ROW(ds_grid_read, 2),
    DS_ROW(ds_grid_sort, 3),
    DS_ROW(ds_grid_to_mp_grid, -1),
};
// A new built-in needs its row and a change to kDsBuiltinCount, or the build stops. The assertion
// sees only the number of rows, not their order or names.
static_assert(sizeof kDsFunctionRows / sizeof kDsFunctionRows[0] == kDsBuiltinCount,
              "every ds built-in is registered, in its family's order");

}  // namespace

// Registers the rows from top to bottom. The grid accessors start out with their checked bodies.
void DS_InitFunctions() {
  for (const DsFunctionRow& row : kDsFunctionRows) Function_Add(row.name, row.function, row.argCount);
}

// Swaps the bodies behind two names that DS_InitFunctions registers, so it belongs after that
// call. Only the warning changes: positions outside the grid are skipped or read as undefined in
// both settings. The pre and post forms of the grid write aren't affected and go on warning.
void DS_SetGridAccessChecks(bool checked) {
  Function_Replace("ds_grid_set", checked ? F_ds_grid_set : F_ds_grid_set_unchecked);
  Function_Replace("ds_grid_get", checked ? F_ds_grid_get : F_ds_grid_get_unchecked);
}

void DS_ResetForTests() {
  // The containers are freed first, while the state that describes them is still intact; only then
  // is that state reset.
  DS_FreeAll();
  DS_ResetState();
}
