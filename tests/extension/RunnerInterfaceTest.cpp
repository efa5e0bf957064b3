// The table of engine services handed to extension libraries, called as a library calls it.
#include "extension/ExtensionTestKit.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "Files/Extension/Extension_RunnerInterface.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Networking/HttpTransport.h"
#include "Files/Support/DS_Map.h"
#include "tests/TestDeadline.h"

namespace extension_test {
namespace {

// Fills the table of engine services before each test and calls its entries through their
// pointers, as an extension library would. Values, maps and buffers made through the table are
// checked partly through it and partly through the engine's own functions, and each test releases
// what it made. The HTTP test runs a small server on the loopback address, waits for the finished
// request in the engine's list, and then calls the callbacks itself.
class RunnerInterface : public ExtensionTest {
 protected:
  void SetUp() override {
    ExtensionTest::SetUp();
    Extension_FillRunnerInterface(&table_);
  }
  QnRunnerInterface table_;
};

// A hundred pointers of 8 bytes make 800. Libraries share this layout, so a change of size has to
// stop the build.
TEST_F(RunnerInterface, EveryEntryIsFilledAndTheTableIs800Bytes) {
  static_assert(sizeof(QnRunnerInterface) == 800);
  // Reads the table as a plain array of pointers, so an entry left unset shows up by its index.
  const void* const* entries = reinterpret_cast<const void* const*>(&table_);
  for (int i = 0; i < 100; ++i) EXPECT_NE(entries[i], nullptr) << "entry " << i;
  // This entry points at a flag instead of a function, so it is read through the pointer.
  EXPECT_FALSE(*table_.liveConnection);
}

TEST_F(RunnerInterface, Base64EncodingChecksTheRoomFirst) {
  struct Case {
    size_t input;
    size_t output;
    bool ok;
  };
  // The room demanded is more than the text needs: 3 bytes encode to 4 characters, yet 7 is
  // refused and 8 accepted. Empty input still needs 4, and 4 bytes, which encode to 8 characters,
  // are refused at 8 and accepted at 12.
  const Case cases[] = {{3, 8, true}, {3, 7, false}, {0, 4, true}, {0, 3, false}, {4, 8, false}, {4, 12, true}};
  for (const Case& c : cases) {
    // Larger than the biggest room offered in the cases, so a wrong acceptance fails the check
    // without writing past the array.
    char out[16] = {};
    EXPECT_EQ(table_.base64Encode("abcd", c.input, out, c.output), c.ok) << c.input << " into " << c.output;
  }
  char out[8] = {};
  ASSERT_TRUE(table_.base64Encode("abc", 3, out, sizeof out));
  EXPECT_STREQ(out, "YWJj");
}

TEST_F(RunnerInterface, StructMemberNamesFillWhatFitsAndCountAll) {
  RValue s;
  RValue_InitUndefined(&s);
  table_.structCreate(&s);
  table_.structAddReal(&s, "x", 1);
  table_.structAddString(&s, "y", "two");
  table_.structAddBool(&s, "z", true);
  const char* names[3] = {};
  // Goes in as the room in the list and comes back as the number of names written, while the
  // return value is the full member count. The array has a third slot that is not offered, to show
  // that it stays untouched.
  int count = 2;
  EXPECT_EQ(table_.structMemberNames(&s, names, &count), 3);
  EXPECT_EQ(count, 2);
  EXPECT_NE(names[0], nullptr);
  EXPECT_NE(names[1], nullptr);
  EXPECT_EQ(names[2], nullptr);
  // With no list to fill the call only counts, which lets a library ask for the size first.
  EXPECT_EQ(table_.structMemberNames(&s, nullptr, nullptr), 3);
  RValue* y = table_.structMember(&s, "y");
  ASSERT_NE(y, nullptr);
  EXPECT_STREQ(table_.valueKindName(y), RValue_KindName(y));
  // A struct is not an array, and -1 keeps that apart from an empty array's length.
  EXPECT_EQ(table_.arrayLength(&s), -1);
  RValue_Free(&s);
}

TEST_F(RunnerInterface, PointerAndStructArgumentsOfTheWrongKindAreReported) {
  ArgCall c;
  c.Text("not a pointer");
  // Indexes count from 0 but reports count from 1, so index 0 is named "argument 1".
  EXPECT_EQ(table_.argPointer(c.Args(), 0), nullptr);
  EXPECT_NE(LastReport().find("argument 1 incorrect type (string) expecting a Pointer"), std::string::npos) << LastReport();
  // Both reports begin with the same words, so the first must be gone before the second is looked
  // for.
  Error_ClearLast();
  EXPECT_EQ(table_.argStruct(c.Args(), 0), nullptr);
  EXPECT_NE(LastReport().find("argument 1 incorrect type (string) expecting a struct (object)"), std::string::npos) << LastReport();
}

TEST_F(RunnerInterface, ArraysMapsAndOptionsRoundTrip) {
  const double reals[] = {1.5, 2.5, 3.5};
  RValue a;
  RValue_InitUndefined(&a);
  table_.valueSetRealArray(&a, 3, reals);
  EXPECT_EQ(table_.arrayLength(&a), 3);
  RValue one;
  RValue_InitUndefined(&one);
  // Element indexes count from 0, so index 1 is the second real, 2.5.
  ASSERT_TRUE(table_.arrayGetElement(&one, &a, nullptr, 1, false, false));
  EXPECT_EQ(table_.valueReal(&one), 2.5);
  RValue_Free(&one);
  RValue_Free(&a);

  // After the number of entries, each one takes a key, a real and a text. Here "n" passes a null
  // text with its real, and "t" passes a text with a real of 0.
  const int32_t map = table_.mapCreate(2, "n", 4.0, static_cast<const char*>(nullptr), "t", 0.0, "text");
  // The value 2 to the power 40 does not fit in 32 bits. Adding the same key again is refused
  // below.
  EXPECT_TRUE(table_.mapAddInt64(map, "big", 1LL << 40));
  EXPECT_FALSE(table_.mapAddInt64(map, "big", 1));
  // Only the low byte of the flag is kept: 0x105 is stored as 5, not turned into 1, as the check
  // on the entry shows.
  EXPECT_TRUE(table_.mapAddBool(map, "yes", 0x105));
  EXPECT_FALSE(table_.mapAddBool(map, nullptr, 1));
  ASSERT_NE(GetDsMap(map), nullptr);
  RValue key;
  RValue_InitStringCopy(&key, "yes");
  const DsMapEntry* yes = GetDsMap(map)->Find(&key);
  RValue_Free(&key);
  // The entry is examined before mapDestroy, after which the map can no longer be looked up.
  ASSERT_NE(yes, nullptr);
  EXPECT_EQ(RValue_Kind(&yes->value), VALUE_BOOL);
  EXPECT_EQ(yes->value.val, 5);
  table_.mapDestroy(map);
  EXPECT_EQ(GetDsMap(map), nullptr);

  PackageDesc p;
  p.name = "opts";
  p.version = "3.2.1";
  p.options = {{"ratio", "0.25", 1}, {"flag", "True", 0}, {"label", "words", 2}};
  Load({p});
  EXPECT_EQ(table_.optionReal("opts", "ratio"), 0.25);
  // A bool option read as a real gives 1 for "True", and a missing option gives 0.
  EXPECT_EQ(table_.optionReal("opts", "flag"), 1);
  EXPECT_EQ(table_.optionReal("opts", "missing"), 0);
  EXPECT_STREQ(table_.optionText("opts", "label"), "words");
  EXPECT_STREQ(table_.packageVersion("opts"), "3.2.1");
}

TEST_F(RunnerInterface, BuffersCopyOutAndIn) {
  const int32_t buffer = table_.bufferCreate(8, 1, 1);
  ASSERT_GE(buffer, 0);
  // Four bytes go into a buffer made with room for eight; the copy taken out below is four bytes
  // long, the part written.
  EXPECT_EQ(table_.bufferWriteContent(buffer, 0, "abcd", 4, false, false), 4);
  void* data = nullptr;
  int32_t size = -1;
  ASSERT_TRUE(table_.bufferGetContent(buffer, &data, &size));
  ASSERT_EQ(size, 4);
  EXPECT_EQ(memcmp(data, "abcd", 4), 0);
  // The copy belongs to the caller and goes back through the table's own free.
  table_.free(data);
  EXPECT_FALSE(table_.bufferGetContent(buffer + 1000, &data, &size));
  EXPECT_EQ(table_.bufferWriteContent(buffer + 1000, 0, "x", 1, false, false), -1);
  FreeBuffer(buffer);
}

// What a library's HTTP callbacks saw.
struct LibraryHttpSeen {
  std::string body;
  int32_t status = 0;
  void* user = nullptr;
  int cleanups = 0;
};
// Kept global because the callbacks are plain functions and cannot capture anything from the test.
LibraryHttpSeen g_librarySeen;

// The request arrives untyped and is really the engine's HTTP_REQ_CONTEXT. The body is read as
// text up to its first zero byte.
int32_t LibraryHttpResult(void* request, void* user, int32_t*) {
  auto* record = static_cast<HTTP_REQ_CONTEXT*>(request);
  g_librarySeen.body = reinterpret_cast<const char*>(record->data);
  g_librarySeen.status = record->httpStatus;
  g_librarySeen.user = user;
  return 0;
}
void LibraryHttpCleanup(void*) { ++g_librarySeen.cleanups; }

TEST_F(RunnerInterface, HttpRequestsFromALibraryReachItsCallbacksWithTheBody) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Listening starts before the request is made, so a connection waits in the queue even if the
  // server thread has not reached accept.
  listen(listener, 1);
  socklen_t length = sizeof address;
  // The port was left at 0 for the system to choose; this reads back the one it gave, which the
  // URL needs.
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::string received;
  std::thread server([&] {
    const int client = accept(listener, nullptr, nullptr);
    if (client < 0) return;
    char block[4096];
    // The request may arrive in several pieces. The body comes last, so seeing "payload" means the
    // headers are in as well.
    while (received.find("payload") == std::string::npos) {
      const ssize_t got = recv(client, block, sizeof block, 0);
      if (got <= 0) break;
      received.append(block, static_cast<size_t>(got));
    }
    const std::string reply = "HTTP/1.1 201 Created\r\nContent-Length: 4\r\nConnection: close\r\n\r\ndone";
    // MSG_NOSIGNAL turns a connection closed by the other side into an error result; without it
    // the signal could end the test program.
    send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
    close(client);
  });
  g_librarySeen = LibraryHttpSeen();
  int user = 0;
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/lib";
  table_.httpRequest(url.c_str(), "PUT", "X-Lib: 1\r\n", "payload", LibraryHttpResult, LibraryHttpCleanup, &user,
                     7);
  HTTP_REQ_CONTEXT* finished = nullptr;
  testdeadline::WaitUntil(
      [&] {
        // Called on each poll, before the list is searched for a request in the finished state.
        LoadSave_ReapHttpThreads();
        for (HTTP_REQ_CONTEXT* r = g_HttpRequestList; r != nullptr; r = r->next) {
          if (r->state == kHttpStateFinished) finished = r;
        }
        return finished != nullptr;
      },
      std::chrono::milliseconds(2));
  // Joined before the assertion, because a failed assertion leaves the function and destroying a
  // running thread ends the program. It also makes it safe to read what the server received.
  server.join();
  close(listener);
  ASSERT_NE(finished, nullptr) << testdeadline::WaitedText();
  int32_t map = -1;
  // The test takes the engine's part here: result first, then cleanup, then the record is deleted,
  // since both callbacks are handed the record.
  finished->resultCallback(finished, finished->userData, &map);
  finished->cleanupCallback(finished);
  delete finished;
  EXPECT_EQ(g_librarySeen.body, "done");
  EXPECT_EQ(g_librarySeen.status, 201);
  EXPECT_EQ(g_librarySeen.user, &user);
  EXPECT_EQ(g_librarySeen.cleanups, 1);
  // Searching backwards from position 0 can match only at the start, so this checks how the
  // request begins.
  EXPECT_EQ(received.rfind("PUT /lib HTTP/1.1", 0), 0u) << received;
  EXPECT_NE(received.find("X-Lib: 1"), std::string::npos) << received;
}

}  // namespace
}  // namespace extension_test
