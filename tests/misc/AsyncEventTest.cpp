// Asynchronous events: posted maps reach scripts as async_load in posting order, kinds below 60
// perform nothing, the maps are gone afterwards (but not a map the event's code made in a freed
// slot), and records left over at shutdown are deleted.
#include <atomic>
#include <functional>
#include <thread>

#include "MiscTestKit.h"
#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Async.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Function/Function_Buffer.h"

#include "Files/Support/DS_Map.h"

namespace misc_test {
namespace {

using AsyncEvents = MiscTest;

// Reads a number from a map, with -999 for a missing key. That keeps an absent key apart from -1,
// which the progress test expects as a real value. The value starts as undefined so that it can be
// freed on either path.
double AsyncTest_MapNumber(int32_t map, const char* key) {
  RValue v;
  RValue_InitUndefined(&v);
  const double d = DsMapFindValue(map, key, &v) ? RValue_ToReal(&v) : -999;
  RValue_Free(&v);
  return d;
}

TEST_F(AsyncEvents, PostsInOneStepArriveInOrderEachWithItsOwnMap) {
  std::vector<double> seen;
  std::vector<int32_t> maps;
  const int32_t system = Code([&](CInstance*, QnObjectBase*) {
    // The number is read while the event runs, because the map no longer exists when the checks
    // are made.
    maps.push_back(AsyncLoad);
    seen.push_back(AsyncTest_MapNumber(AsyncLoad, "n"));
  });
  StartGame({instances_test::Obj("obj_listener", -1, {{kEventOther, kAsyncKindSystem, system}})});
  Create(0);
  for (const double n : {1.0, 2.0}) {
    const int32_t map = CreateDsMap({{"n", n, nullptr}});
    BuiltinCall c;
    c.Real(kAsyncKindSystem).Real(map);
    Call(c, "event_perform_async");
  }
  EXPECT_TRUE(seen.empty());  // nothing runs before the asynchronous pass
  PerformAsyncEvents();
  EXPECT_EQ(seen, (std::vector<double>{1, 2}));
  ASSERT_EQ(maps.size(), 2u);
  // Both maps were created before the pass, so they exist together and must have different
  // indices.
  EXPECT_NE(maps[0], maps[1]);
  EXPECT_EQ(AsyncLoad, -1);
  for (const int32_t map : maps) EXPECT_EQ(GetDsMap(map), nullptr);
  EXPECT_EQ(g_HttpRequestList, nullptr);
}

// The listener has code for kind 50 as well. A count of 0 therefore comes from the rule on kinds
// and not from a missing handler.
TEST_F(AsyncEvents, KindsBelowSixtyPerformNothingAndStillDestroyTheMap) {
  int events = 0;
  const int32_t any = Code([&](CInstance*, QnObjectBase*) { ++events; });
  StartGame({instances_test::Obj("obj_listener", -1, {{kEventOther, 50, any}, {kEventOther, kAsyncKindSystem, any}})});
  Create(0);
  const int32_t map = CreateDsMap({{"n", 1, nullptr}});
  BuiltinCall c;
  c.Real(50).Real(map);
  Call(c, "event_perform_async");
  PerformAsyncEvents();
  EXPECT_EQ(events, 0);
  EXPECT_EQ(GetDsMap(map), nullptr);
}

TEST_F(AsyncEvents, PostsFromOtherThreadsAreDeliveredAndBuffersFreedAfterTheEvent) {
  std::vector<int32_t> freed;
  g_AsyncFreeBuffer = [](int32_t) {};
  static std::vector<int32_t>* s_freed = nullptr;
  // The hook's lambda captures nothing and reaches the local list through this static pointer.
  s_freed = &freed;
  g_AsyncFreeBuffer = [](int32_t index) { s_freed->push_back(index); };
  int events = 0;
  const int32_t system = Code([&](CInstance*, QnObjectBase*) { ++events; });
  StartGame({instances_test::Obj("obj_listener", -1, {{kEventOther, kAsyncKindSystem, system}})});
  Create(0);
  const int32_t first = AsyncRequest_NextId;
  std::thread worker([] {
    // Even steps post the system kind and odd ones kind 40, which performs nothing. Eight records
    // thus give four events, yet all eight buffers, 100 to 107, must be freed.
    for (int i = 0; i < 8; ++i) AsyncEvent_PostWithBuffer(-1, 100 + i, i % 2 == 0 ? kAsyncKindSystem : 40);
  });
  // Joining first means all eight records are listed before the pass starts, in the order this
  // single thread posted them.
  worker.join();
  PerformAsyncEvents();
  // The real function is put back before the checks, so that later tests do not write through a
  // pointer to this test's list.
  g_AsyncFreeBuffer = &FreeBuffer;
  EXPECT_EQ(events, 4);
  EXPECT_EQ(freed, (std::vector<int32_t>{100, 101, 102, 103, 104, 105, 106, 107}));
  EXPECT_EQ(AsyncRequest_NextId, first + 8);  // one id per record, rising
}

TEST_F(AsyncEvents, ReceivingRequestsReportProgressEveryPassUntilFinished) {
  std::vector<double> received;
  const int32_t http = Code([&](CInstance*, QnObjectBase*) {
    received.push_back(AsyncTest_MapNumber(AsyncLoad, "sizeDownloaded"));
    EXPECT_EQ(AsyncTest_MapNumber(AsyncLoad, "contentLength"), -1);
  });
  StartGame({instances_test::Obj("obj_net", -1, {{kEventOther, kAsyncKindHttp, http}})});
  Create(0);
  // Creating the request also lists it, and the pass that finds it finished deletes it. The
  // pointer must not be used after that pass. A size of 0 gives it no data block, and the
  // callback's 0 is a kind that performs nothing.
  auto* request = new HTTP_REQ_CONTEXT("http://host/x", 0, [](HTTP_REQ_CONTEXT*, void*, int32_t*) { return 0; },
                                       nullptr, nullptr, false);
  EXPECT_EQ(request->data, nullptr);
  request->state = kHttpStateReceiving;
  request->downloaded = 10;
  PerformAsyncEvents();
  request->downloaded = 20;
  PerformAsyncEvents();
  // The third pass adds no entry to received: the request is no longer receiving and its result
  // performs no event. The list then ends with 10 and 20.
  request->state = kHttpStateFinished;
  PerformAsyncEvents();
  EXPECT_EQ(received, (std::vector<double>{10, 20}));
  EXPECT_EQ(g_HttpRequestList, nullptr);
}

// Covers a posted event and a request still waiting. Neither gets a pass, so the shutdown call
// alone has to delete the records together with the posted map and the request's headers map.
TEST_F(AsyncEvents, ShutdownDeletesUndeliveredRecordsAndTheirMaps) {
  const int32_t map = CreateDsMap({{"n", 1, nullptr}});
  AsyncEvent_Post(map, kAsyncKindSystem);
  auto* waiting = new HTTP_REQ_CONTEXT("http://host/y", 16, nullptr, nullptr, nullptr, false);
  EXPECT_EQ(waiting->data[15], 0xFF);
  // The index is saved now because the record holding it is gone after the shutdown call.
  const int32_t headers = waiting->responseMap;
  EXPECT_NE(GetDsMap(headers), nullptr);
  LoadSave_FreeAllRequests();
  EXPECT_EQ(g_HttpRequestList, nullptr);
  EXPECT_EQ(GetDsMap(map), nullptr);
  EXPECT_EQ(GetDsMap(headers), nullptr);
}

// A finished request's result in the shape of an HTTP completion: its headers map goes with it.
int32_t AsyncTest_HeadersResult(HTTP_REQ_CONTEXT* request, void*, int32_t* asyncLoad) {
  *asyncLoad = CreateDsMap({{"id", static_cast<double>(request->id), nullptr}});
  // The headers map is stored as a plain number, so the event's code can read its index back with
  // AsyncTest_MapNumber.
  DsMapAddDouble(*asyncLoad, "response_headers", request->responseMap);
  return kAsyncKindHttp;
}

// A common habit: the event's code destroys the map it was given and makes one of its own, which
// takes the freed slot. The engine frees only the map it made for the event, so the script's map
// still holds its key afterwards; destroying async_load itself is warned about.
TEST_F(AsyncEvents, EventMapsAreFreedOnlyWhileTheSlotStillHoldsThem) {
  // The functions are registered only if no earlier test has done so.
  if (Function_FindBuiltIn("buffer_load_async") < 0) Buffer_InitFunctions();
  int32_t buffer = -1;
  HTTP_REQ_CONTEXT* receiving = nullptr;
  struct Case {
    const char* name;
    std::function<void()> start;  // lists the request; the pass delivers it
    bool headers;                 // the code destroys async_load[? "response_headers"], not async_load
  };
  const Case cases[] = {
      {"buffer load event",
       [&buffer] {
         BuiltinCall create, load;
         create.Real(16).Real(eBuffer_Grow).Real(1);
         buffer = RefValue_IndexOf(Call(create, "buffer_create").v64);
         // The file does not exist, but the load still gets a request number and its event is
         // still delivered, which is all this case needs.
         load.Ref(kRefTypeBuffer, buffer).Text("no_such_file.bin").Real(0).Real(-1);
         ASSERT_GE(Real(Call(load, "buffer_load_async")), 0);
       },
       false},
      {"posted event",
       [] {
         BuiltinCall post;
         post.Real(kAsyncKindSystem).Real(CreateDsMap({{"n", 1, nullptr}}));
         Call(post, "event_perform_async");
       },
       false},
      {"http progress event",
       [&receiving] {
         receiving = new HTTP_REQ_CONTEXT("http://host/x", 0, [](HTTP_REQ_CONTEXT*, void*, int32_t*) { return 0; },
                                          nullptr, nullptr, false);
         receiving->state = kHttpStateReceiving;
       },
       false},
      {"http completion event",
       [] { new HTTP_REQ_CONTEXT("http://host/y", 0, &AsyncTest_HeadersResult, nullptr, nullptr, false); }, false},
      {"http completion's headers map",
       [] { new HTTP_REQ_CONTEXT("http://host/z", 0, &AsyncTest_HeadersResult, nullptr, nullptr, false); }, true},
  };
  // One piece of event code serves all cases. The loop changes what it does through these
  // variables, so the game is started just once.
  const Case* current = nullptr;
  bool destroys = false;
  int32_t given = -1, mine = -1;
  const int32_t code = Code([&](CInstance*, QnObjectBase*) {
    given = AsyncLoad;
    if (current->headers) given = static_cast<int32_t>(AsyncTest_MapNumber(AsyncLoad, "response_headers"));
    // Destroying comes before creating: that frees the slot which the new map then takes. In the
    // control run the event's map still occupies it, so the new map gets another index.
    if (destroys) {
      BuiltinCall destroy;
      destroy.Ref(kRefTypeDsMap, given);
      Call(destroy, "ds_map_destroy");
    }
    BuiltinCall create, add;
    mine = RefValue_IndexOf(Call(create, "ds_map_create").v64);
    add.Ref(kRefTypeDsMap, mine).Text("k").Real(42);
    Call(add, "ds_map_add");
  });
  StartGame({instances_test::Obj("obj_listener", -1,
                                 {{kEventOther, kAsyncSaveLoadEvent, code},
                                  {kEventOther, kAsyncKindSystem, code},
                                  {kEventOther, kAsyncKindHttp, code}})});
  Create(0);
  for (const Case& c : cases) {
    for (const bool destroyFirst : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (destroyFirst ? ", the code destroys the event's map" : ", control"));
      current = &c;
      destroys = destroyFirst;
      given = mine = -1;
      c.start();
      // The two completion cases need their request finished before the pass will deliver a
      // result. They are recognised by their callback, and the other requests keep their state.
      for (HTTP_REQ_CONTEXT* r = g_HttpRequestList; r != nullptr; r = r->next)
        if (r->resultCallback == &AsyncTest_HeadersResult) r->state = kHttpStateFinished;
      // Drops earlier debug output, so the warning searched for below can only come from this run.
      debug_.Take();
      PerformAsyncEvents();
      // A progress event leaves its request listed, so a second pass is needed to remove it. The
      // callback's 0 runs no event code, which keeps given and mine as the first pass set them.
      if (receiving != nullptr) {
        receiving->state = kHttpStateFinished;  // its result performs nothing
        receiving = nullptr;
        PerformAsyncEvents();
      }
      ASSERT_GE(given, 0);
      EXPECT_EQ(mine == given, destroyFirst) << "the script's map takes the freed slot";
      // The value is still there although the slot once belonged to the event's map, so the
      // cleanup after the event did not take the script's map with it.
      EXPECT_EQ(AsyncTest_MapNumber(mine, "k"), 42);
      if (!destroyFirst) {
        EXPECT_EQ(GetDsMap(given), nullptr);
      }
      const bool warned = debug_.Take().find("DestroyDsMap Attempting to destroy map that has already been destroyed") !=
                          std::string::npos;
      // The warning is expected when the code destroyed async_load itself. Destroying the headers
      // map stays silent, and so does the control run.
      EXPECT_EQ(warned, destroyFirst && !c.headers);
      // The script's map belongs to the test from here on, and removing it lets the next run start
      // with that slot free.
      DsMap_DestroyAt(mine);
      EXPECT_EQ(g_HttpRequestList, nullptr);
      if (buffer >= 0) FreeBuffer(buffer);
      buffer = -1;
    }
  }
}

}  // namespace
}  // namespace misc_test
