// DS_Shared: what the six data-structure containers share: how a value is stored in a slot, the
// collector proxy that keeps a container's arrays and objects alive, the nested marks by which a
// list or map owns other lists and maps (and their destruction), and the data-structure precision
// that every search, sort, extremum and key comparison uses.
//
// Owns: the process-wide data-structure state (precision, destroy stamps) in g_DS.
// Does not: hand out handles (DS_Tables), or know any container's layout beyond what the proxy's
// marking walks.
// Threads: list and map clears (and so nested destruction) hold "DsMutex", because maps and lists
// are also built on request threads; the other containers are main-thread only.
//
// Invariants: a slot's kind word carries the marks in bits 31 (map) and 30 (list) and the kind in
// its low 24 bits; a container's proxy, while it has one, is a collector root whose kind names the
// container, and a detached proxy (kind -1) never reads its former owner again.
#pragma once

#include <cstdint>
#include <vector>

#include "Files/Code/GC.h"
#include "Files/Code/QnObject.h"
#include "Files/Code/RValue.h"

constexpr uint32_t kDsMarkMap = 0x80000000u;
constexpr uint32_t kDsMarkList = 0x40000000u;
constexpr uint32_t kDsMarkBits = kDsMarkMap | kDsMarkList;
// What the mark built-ins clear before setting their bit (marks and the bits beside them).
constexpr uint32_t kDsMarkClearMask = 0x0FFFFFFFu;
// What results handed to scripts keep of a stored kind word.
constexpr uint32_t kDsResultKindMask = 0x00FFFFFFu;

constexpr double kDsDefaultPrecision = 1e-08;

// Container kinds of a proxy.
enum : int32_t {
  DS_KIND_DETACHED = -1,
  DS_KIND_MAP = 1,
  DS_KIND_LIST = 2,
  DS_KIND_STACK = 3,
  DS_KIND_QUEUE = 4,
  DS_KIND_GRID = 5,
  DS_KIND_PRIORITY = 6,
};

// The collector's view of one container: a root from the container's first collectable value to
// its next clear or destruction, marking every value the container holds.
class DS_GCProxy : public QnObjectBase {
 public:
  int32_t containerKind;
  void* owner;

  DS_GCProxy(int32_t kind, void* owner);
  bool MarkReachable(uint32_t* reached, int32_t bits) override;
  void Free(bool recycle) override;
  void FreeBatched(bool recycle, GCBatch* batch) override;
};

// A list or map already taken out of its table by nested destruction, waiting to be deleted.
struct DsDoomed {
  void* container;
  bool isMap;
};

struct DsState {
  double precision = kDsDefaultPrecision;
  uint32_t destroyCounter = 1;
  uint32_t mapStamp = 1;
  uint32_t listStamp = 1;
  // List and map clears in progress, and the containers their nested destruction has taken out
  // of the tables. Only the outermost clear deletes them, one after the other, so a chain of
  // marks of any length costs a loop instead of native stack. Under "DsMutex".
  int32_t clearDepth = 0;
  std::vector<DsDoomed> doomed;
};
extern DsState g_DS;

// Back to the start state (tests, a new run); the tables are DS_Tables' own.
void DS_ResetState();
void DS_SetPrecision(double x);

// RValue_Compare with the data-structure precision and no misuse reports.
int DS_Compare(const RValue* a, const RValue* b);

// Store step 1: the container's proxy is made when it has none and a value is collectable.
void DS_NeedProxy(DS_GCProxy** proxy, int32_t kind, void* owner, const RValue* incoming,
                  const RValue* second = nullptr);
// Store steps 3 and 4: the slot's old content released, then the whole kind word (marks included),
// the flags and the payload copied, taking a reference to a managed payload. The caller has pushed
// the proxy (DsRootScope) so that the write barrier sees it as the referrer.
void DS_StoreValue(RValue* slot, const RValue* value);
// The slot's content released; it becomes undefined.
void DS_ReleaseSlot(RValue* slot);
// A slot of fresh storage: the real 0.
inline void DS_ZeroSlot(RValue* slot) {
  slot->v64 = 0;
  slot->flags = 0;
  slot->kind = VALUE_REAL;
}
// Ends every clear and destruction: the proxy (if any) becomes detached garbage.
void DS_DetachProxy(DS_GCProxy** proxy);

// Pushes the proxy (null allowed) on the collector's root stack for the scope of a store.
class DsRootScope {
 public:
  explicit DsRootScope(QnObjectBase* proxy) { GC_PushRoot(proxy); }
  ~DsRootScope() { GC_PopRoots(1); }
  DsRootScope(const DsRootScope&) = delete;
  DsRootScope& operator=(const DsRootScope&) = delete;
};

// Nested destruction of one list item or map value about to be released: a value marked as a map
// (both marks count as a map) or a list destroys the live container whose index it holds. A
// container that is itself being cleared is never destroyed from inside, and the table slot is
// emptied at once, so cycles of marks end without destroying anything twice. Only called between
// DS_BeginClear and DS_EndClear: the container is deleted when the outermost clear ends.
void DS_DestroyNested(const RValue* value);
// Bracket the release of a list's or map's entries (the caller holds "DsMutex"). The outermost
// DS_EndClear deletes every container that nested destruction took out of its table, those that
// their own clears take out included, before it returns; the caller keeps its clearing flag set
// until then, so a mark that leads back to it finds it being cleared.
void DS_BeginClear();
void DS_EndClear();

// Destroys every container of every kind, each table from slot 0 up (maps first, so that lists
// they own are gone before the lists are walked), and clears the async_load map index.
void DS_FreeAll();
