// Stacks, queues and priority queues as scripts use them.
#include <initializer_list>
#include <string>
#include <utility>

#include "DsTestKit.h"
#include "Files/Support/DS_Queues.h"

namespace ds_test {
namespace {

using DsQueues = DsTest;

// Drives stacks, queues and priority queues through their script built-ins and checks the order of
// values, the storage behind them and the answers of empty or destroyed containers. A test creates
// a container, keeps its index and passes that index as the first argument of later calls, with a
// fresh BuiltinCall for each. Where a script cannot see the storage, the test looks the queue up
// in g_DsQueues by the same index and reads its head, tail and capacity. Containers a test leaves
// behind are destroyed by the fixture's reset.
TEST_F(DsQueues, StackPopsInReverseThenUndefined) {
  const int32_t s = Create("ds_stack_create");
  {
    BuiltinCall push;
    push.Real(s).Real(1).Real(2).Real(3).RunByName("ds_stack_push");
  }
  for (double want : {3.0, 2.0, 1.0}) {
    BuiltinCall pop;
    EXPECT_EQ(Real(pop.Real(s).RunByName("ds_stack_pop")), want);
  }
  BuiltinCall last;
  EXPECT_EQ(RValue_Kind(&last.Real(s).RunByName("ds_stack_pop")), VALUE_UNDEFINED);
  BuiltinCall destroy, size;
  destroy.Real(s).RunByName("ds_stack_destroy");
  // The index is stale once the stack is destroyed, so using it must leave an error report.
  size.Real(s).RunByName("ds_stack_size");
  EXPECT_NE(LastReport().find("invalid reference to (ds_stack)"), std::string::npos);
}

TEST_F(DsQueues, QueueCompactsOnceTheHeadPassesHalf) {
  const int32_t q = Create("ds_queue_create");
  // Twenty values need two steps of 16, a capacity of 32. The seventeenth dequeue takes the head
  // to 17, past the half at 16, and the three values left move to the front.
  for (int i = 0; i < 20; ++i) {
    BuiltinCall add;
    add.Real(q).Real(i).RunByName("ds_queue_enqueue");
  }
  for (int i = 0; i < 17; ++i) {
    BuiltinCall take;
    EXPECT_EQ(Real(take.Real(q).RunByName("ds_queue_dequeue")), i);
  }
  CDS_Queue* queue = g_DsQueues.Get(q);
  EXPECT_EQ(queue->HeadIndex(), 0);
  EXPECT_EQ(queue->TailIndex(), 3);
  BuiltinCall head, tail, size;
  EXPECT_EQ(Real(head.Real(q).RunByName("ds_queue_head")), 17);
  // TailIndex is one past the last value, 3 here, while the built-in gives the last value itself.
  EXPECT_EQ(Real(tail.Real(q).RunByName("ds_queue_tail")), 19);
  EXPECT_EQ(Real(size.Real(q).RunByName("ds_queue_size")), 3);
}

TEST_F(DsQueues, DequeuedStringOutlivesTheQueue) {
  const int32_t q = Create("ds_queue_create");
  {
    BuiltinCall add;
    add.Real(q).Text("kept").RunByName("ds_queue_enqueue");
  }
  BuiltinCall take;
  // The reference leads into the call object, so `take` has to outlive the destroy for the text to
  // be read afterwards.
  RValue& value = take.Real(q).RunByName("ds_queue_dequeue");
  BuiltinCall destroy;
  destroy.Real(q).RunByName("ds_queue_destroy");
  EXPECT_EQ(ResultText(value), "kept");
}

// Long fills cross many growths of the storage, whose blocks keep room beyond the capacity: each
// slot must come back as stored, and a queue's capacity (which its text form writes) still grows
// by the step of 16.
TEST_F(DsQueues, LongFillsKeepEveryValueAndTheQueueItsStepCapacity) {
  constexpr int kValues = 1000;
  const int32_t q = Create("ds_queue_create");
  const int32_t s = Create("ds_stack_create");
  for (int i = 0; i < kValues; ++i) {
    BuiltinCall enqueue, push;
    enqueue.Real(q).Text(std::to_string(i).c_str()).RunByName("ds_queue_enqueue");
    push.Real(s).Text(std::to_string(i).c_str()).RunByName("ds_stack_push");
  }
  // 1000 values fill 62 steps of 16 and part of another: 63 * 16 = 1008. Doubling from 16 would
  // give 1024.
  EXPECT_EQ(g_DsQueues.Get(q)->Capacity(), 1008);
  const int32_t copy = Create("ds_queue_create");
  {
    BuiltinCall c;
    c.Real(copy).Real(q).RunByName("ds_queue_copy");
  }
  EXPECT_EQ(g_DsQueues.Get(copy)->Capacity(), 1008);
  // Each text leaves the source before the copy is asked for its own, so the copy cannot lean on
  // the source's slots.
  for (int i = 0; i < kValues; ++i) {
    BuiltinCall dequeue, fromCopy, pop;
    ASSERT_EQ(ResultText(dequeue.Real(q).RunByName("ds_queue_dequeue")), std::to_string(i));
    ASSERT_EQ(ResultText(fromCopy.Real(copy).RunByName("ds_queue_dequeue")), std::to_string(i));
    ASSERT_EQ(ResultText(pop.Real(s).RunByName("ds_stack_pop")), std::to_string(kValues - 1 - i));
  }
  const int32_t p = Create("ds_priority_create");
  for (int i = 0; i < kValues; ++i) {
    BuiltinCall add;
    add.Real(p).Text(std::to_string(i).c_str()).Real(i).RunByName("ds_priority_add");
  }
  for (int i = kValues - 1; i >= 0; --i) {
    BuiltinCall take;
    ASSERT_EQ(ResultText(take.Real(p).RunByName("ds_priority_delete_max")), std::to_string(i));
  }
}

TEST_F(DsQueues, PriorityPicksByPriorityAndRemovesByMovingTheLast) {
  const int32_t p = Create("ds_priority_create");
  auto add = [&](double value, double priority) {
    BuiltinCall c;
    c.Real(p).Real(value).Real(priority).RunByName("ds_priority_add");
  };
  auto ask = [&](const char* name) {
    BuiltinCall c;
    return Real(c.Real(p).RunByName(name));
  };
  // The value comes first, then its priority; the find calls answer with the value, so the minimum
  // is 20, whose priority is 1.
  add(10, 5);
  add(20, 1);
  EXPECT_EQ(ask("ds_priority_find_min"), 20);
  EXPECT_EQ(ask("ds_priority_find_max"), 10);
  BuiltinCall prio, absent;
  EXPECT_EQ(Real(prio.Real(p).Real(10).RunByName("ds_priority_find_priority")), 5);
  EXPECT_EQ(RValue_Kind(&absent.Real(p).Real(30).RunByName("ds_priority_find_priority")), VALUE_UNDEFINED);

  const int32_t ties = Create("ds_priority_create");
  for (auto [v, pr] : std::initializer_list<std::pair<double, double>>{{1, 5}, {2, 9}, {3, 9}}) {
    BuiltinCall c;
    c.Real(ties).Real(v).Real(pr).RunByName("ds_priority_add");
  }
  // Taking 2 out of the middle slot moves the last entry, 3, into its place, which leaves 1 and 3
  // with priorities 5 and 9.
  BuiltinCall delMax, nextMax;
  EXPECT_EQ(Real(delMax.Real(ties).RunByName("ds_priority_delete_max")), 2);  // the first 9
  EXPECT_EQ(Real(nextMax.Real(ties).RunByName("ds_priority_find_max")), 3);

  const int32_t empty = Create("ds_priority_create");
  BuiltinCall none;
  // An empty priority queue answers a real 0, unlike an empty stack, whose pop gives undefined.
  RValue& zero = none.Real(empty).RunByName("ds_priority_delete_max");
  EXPECT_EQ(zero.kind, VALUE_REAL);
  EXPECT_EQ(zero.val, 0);
}

TEST_F(DsQueues, CopiesTakeEverySlot) {
  const int32_t a = Create("ds_queue_create");
  {
    BuiltinCall add;
    add.Real(a).Real(1).Text("two").RunByName("ds_queue_enqueue");
  }
  const int32_t b = Create("ds_queue_create");
  BuiltinCall copy, self;
  // The target is the first argument. Copying a queue onto itself must keep both values, which
  // emptying the target before reading the source would lose.
  copy.Real(b).Real(a).RunByName("ds_queue_copy");
  self.Real(a).Real(a).RunByName("ds_queue_copy");
  BuiltinCall tailB, sizeA;
  EXPECT_EQ(ResultText(tailB.Real(b).RunByName("ds_queue_tail")), "two");
  EXPECT_EQ(Real(sizeA.Real(a).RunByName("ds_queue_size")), 2);
}

}  // namespace
}  // namespace ds_test
