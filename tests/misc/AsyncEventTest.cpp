// Asynchronous events: posted maps reach scripts as async_load in posting order, kinds below 60
// perform nothing, the maps are gone afterwards, and records left over at shutdown are deleted.
#include <atomic>
#include <thread>

#include "MiscTestKit.h"
#include "Files/Buffer/Buffer_Table.h"

#include "Files/Support/DS_Map.h"

namespace misc_test {
namespace {

using AsyncEvents = MiscTest;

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
  EXPECT_NE(maps[0], maps[1]);
  EXPECT_EQ(AsyncLoad, -1);
  for (const int32_t map : maps) EXPECT_EQ(GetDsMap(map), nullptr);
  EXPECT_EQ(g_HttpRequestList, nullptr);
}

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
  s_freed = &freed;
  g_AsyncFreeBuffer = [](int32_t index) { s_freed->push_back(index); };
  int events = 0;
  const int32_t system = Code([&](CInstance*, QnObjectBase*) { ++events; });
  StartGame({instances_test::Obj("obj_listener", -1, {{kEventOther, kAsyncKindSystem, system}})});
  Create(0);
  const int32_t first = AsyncRequest_NextId;
  std::thread worker([] {
    for (int i = 0; i < 8; ++i) AsyncEvent_PostWithBuffer(-1, 100 + i, i % 2 == 0 ? kAsyncKindSystem : 40);
  });
  worker.join();
  PerformAsyncEvents();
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
  auto* request = new HTTP_REQ_CONTEXT("http://host/x", 0, [](HTTP_REQ_CONTEXT*, void*, int32_t*) { return 0; },
                                       nullptr, nullptr, false);
  EXPECT_EQ(request->data, nullptr);
  request->state = kHttpStateReceiving;
  request->downloaded = 10;
  PerformAsyncEvents();
  request->downloaded = 20;
  PerformAsyncEvents();
  request->state = kHttpStateFinished;
  PerformAsyncEvents();
  EXPECT_EQ(received, (std::vector<double>{10, 20}));
  EXPECT_EQ(g_HttpRequestList, nullptr);
}

TEST_F(AsyncEvents, ShutdownDeletesUndeliveredRecordsAndTheirMaps) {
  const int32_t map = CreateDsMap({{"n", 1, nullptr}});
  AsyncEvent_Post(map, kAsyncKindSystem);
  auto* waiting = new HTTP_REQ_CONTEXT("http://host/y", 16, nullptr, nullptr, nullptr, false);
  EXPECT_EQ(waiting->data[15], 0xFF);
  const int32_t headers = waiting->responseMap;
  EXPECT_NE(GetDsMap(headers), nullptr);
  LoadSave_FreeAllRequests();
  EXPECT_EQ(g_HttpRequestList, nullptr);
  EXPECT_EQ(GetDsMap(map), nullptr);
  EXPECT_EQ(GetDsMap(headers), nullptr);
}

}  // namespace
}  // namespace misc_test
