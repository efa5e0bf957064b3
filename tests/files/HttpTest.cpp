// HTTP built-ins against a loopback server of the test's own: the request ids, the result map of
// the HTTP event, the body-size limit, the schemes refused, the connect time-out setting and the
// end of a transfer that stalls.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "ConsoleCapture.h"
#include "FilesTestKit.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_File.h"
#include "Files/Function/Function_Http.h"
#include "Files/Networking/HttpTransport.h"
#include "host/http/HostHttp.h"
#include "Files/Support/DS_Map.h"
#include "Platform/Mutex.h"
#include "builtins/BuiltinTestKit.h"
#include "tests/TestDeadline.h"

namespace files_test {
namespace {

// Answers each connection with one fixed response, then closes it. A held server sends only the
// first holdAt bytes until released, so that its clients stay connected meanwhile. With trickleMs
// set, the bytes past holdAt go one at a time, trickleMs apart. With endless set, the response is
// followed by that text again and again until the client leaves.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::string response, int connections = 1, const char* host = "127.0.0.1",
                          bool held = false)
      : response_(std::move(response)), host_(host), held_(held) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, host, &address.sin_addr);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 8);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, connections] {
      for (int i = 0; i < connections; ++i) Serve();
    });
  }
  ~LoopbackServer() {
    Release();
    stopping_ = true;
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    thread_.join();
  }
  std::string Url(const char* path = "/") const { return "http://" + host_ + ":" + std::to_string(port_) + path; }
  void Release() { held_ = false; }
  size_t holdAt = 0;
  int trickleMs = 0;
  std::string endless;
  std::string lastRequest;
  std::vector<std::string> requests;

 private:
  void Serve() {
    const int client = accept(listener_, nullptr, nullptr);
    if (client < 0) return;
    std::string request;
    char block[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = recv(client, block, sizeof block, 0);
      if (got <= 0) break;
      request.append(block, static_cast<size_t>(got));
      if (request[0] == '\x16') break;  // a TLS greeting, which never ends in a blank line
    }
    lastRequest = request;
    requests.push_back(request);
    const size_t first = held_ || trickleMs > 0 ? holdAt : 0;
    send(client, response_.data(), first, MSG_NOSIGNAL);
    while (held_) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (trickleMs > 0) {
      for (size_t i = first; i < response_.size(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(trickleMs));
        send(client, response_.data() + i, 1, MSG_NOSIGNAL);
      }
    } else {
      send(client, response_.data() + first, response_.size() - first, MSG_NOSIGNAL);
    }
    while (!endless.empty() && !stopping_ && send(client, endless.data(), endless.size(), MSG_NOSIGNAL) > 0) {
    }
    close(client);
  }

  std::string response_;
  std::string host_;
  std::atomic<bool> held_;
  std::atomic<bool> stopping_{false};
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

class HttpTest : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    if (Function_FindBuiltIn("http_get") < 0) File_InitFunctions();
    Http_ResetSettings();
    LoadSave_FreeAllRequests();
  }
  void TearDown() override {
    HttpTransport_Stop();
    LoadSave_FreeAllRequests();
    g_HttpSettings = HttpSettings();
    Http_ResetSettings();
    Function_FreeTable();
    FilesTest::TearDown();
  }

  // Waits for the request to finish (as long as the test's deadline allows) and hands it to its
  // completion, as the asynchronous pass does; the map of the event (-1 when none came).
  static int32_t Finish(double id, int32_t* kind) {
    HTTP_REQ_CONTEXT* found = nullptr;
    const bool finished = testdeadline::WaitUntil(
        [&] {
          LoadSave_ReapHttpThreads();
          HttpMutex().Lock();
          for (HTTP_REQ_CONTEXT* r = g_HttpRequestList; r != nullptr; r = r->next) {
            if (r->id == static_cast<int32_t>(id) && r->state == kHttpStateFinished) found = r;
          }
          HttpMutex().Unlock();
          return found != nullptr;
        },
        std::chrono::milliseconds(5));
    if (!finished) {
      ADD_FAILURE() << "request " << id << " did not finish: " << testdeadline::WaitedText();
      return -1;
    }
    int32_t map = -1;
    *kind = found->resultCallback(found, found->userData, &map);
    return map;
  }
  static std::string Text(int32_t map, const char* key) {
    RValue v;
    RValue_InitUndefined(&v);
    std::string out = DsMapFindValue(map, key, &v) ? RValue_StringOrEmpty(&v) : "<missing>";
    RValue_Free(&v);
    return out;
  }
  static double Number(int32_t map, const char* key) {
    RValue v;
    RValue_InitUndefined(&v);
    const double d = DsMapFindValue(map, key, &v) ? RValue_RealOf(&v) : -999;
    RValue_Free(&v);
    return d;
  }
  static HTTP_REQ_CONTEXT* Record(double id) {
    HTTP_REQ_CONTEXT* found = nullptr;
    HttpMutex().Lock();
    for (HTTP_REQ_CONTEXT* r = g_HttpRequestList; r != nullptr; r = r->next) {
      if (r->id == static_cast<int32_t>(id)) found = r;
    }
    HttpMutex().Unlock();
    return found;
  }
  static double Get(const std::string& url) {
    BuiltinCall c;
    return RValue_RealOf(&c.Text(url.c_str()).RunByName("http_get"));
  }
};

TEST_F(HttpTest, GetDeliversTheBodyStatusAndHeadersUnderItsId) {
  LoopbackServer server("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Test: yes\r\nConnection: close\r\n\r\nhello");
  const double id = Get(server.Url("/path"));
  ASSERT_GE(id, 0.0);
  int32_t kind = 0;
  const int32_t map = Finish(id, &kind);
  ASSERT_GE(map, 0);
  EXPECT_EQ(kind, 62);
  EXPECT_EQ(Number(map, "id"), id);
  EXPECT_EQ(Number(map, "http_status"), 200.0);
  EXPECT_EQ(Text(map, "result"), "hello");
  EXPECT_EQ(Number(map, "status"), 0.0);
  EXPECT_EQ(Text(static_cast<int32_t>(Number(map, "response_headers")), "X-Test"), "yes");
  EXPECT_NE(server.lastRequest.find("User-Agent: Vorlane HTTP"), std::string::npos);
  DsMap_DestroyAt(map);
}

TEST_F(HttpTest, ABodyPastTheLimitFailsTheRequest) {
  g_HttpSettings.maxBodyBytes = 3;
  LoopbackServer server("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
  const double id = Get(server.Url());
  int32_t kind = 0;
  const int32_t map = Finish(id, &kind);
  ASSERT_GE(map, 0);
  EXPECT_EQ(Number(map, "status"), -1.0);
  EXPECT_EQ(Text(map, "result"), "");
  DsMap_DestroyAt(map);
}

TEST_F(HttpTest, OtherSchemesAndCapitalsAreRefusedAndIdsFollowEachOther) {
  for (const char* url : {"ftp://a", "HTTP://a", "file:///etc/passwd", ""}) {
    EXPECT_EQ(Get(url), -1.0) << url;
  }
  EXPECT_EQ(g_HttpRequestList, nullptr) << "nothing was started";
  LoopbackServer server("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", 2);
  const double first = Get(server.Url());
  const double second = Get(server.Url());
  EXPECT_EQ(second, first + 1);
  int32_t kind = 0;
  for (double id : {first, second}) {
    const int32_t map = Finish(id, &kind);
    ASSERT_GE(map, 0);
    EXPECT_EQ(Number(map, "http_status"), 404.0);
    DsMap_DestroyAt(map);
  }
}

TEST_F(HttpTest, RequestSendsItsMethodAndTheMapHeaders) {
  LoopbackServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
  const int32_t headers = CreateDsMap({{"content-length", 4, nullptr}, {"X-Mine", 0, "v"}});
  std::string text;
  int32_t length = 10;
  bool cookie = false;
  text = HttpHeadersFromMap(headers, &length, &cookie);
  EXPECT_EQ(length, 4);
  EXPECT_NE(text.find("X-Mine: v\r\n"), std::string::npos);
  BuiltinCall c;
  const double id = RValue_RealOf(
      &c.Text(server.Url().c_str()).Text("PUT").Real(headers).Text("payload").RunByName("http_request"));
  int32_t kind = 0;
  const int32_t map = Finish(id, &kind);
  ASSERT_GE(map, 0);
  EXPECT_EQ(Text(map, "result"), "ok");
  EXPECT_EQ(server.lastRequest.rfind("PUT / HTTP/1.1", 0), 0u) << server.lastRequest;
  EXPECT_NE(server.lastRequest.find("X-Mine: v"), std::string::npos);
  DsMap_DestroyAt(map);
}

// A request with a body sends the Content-Type of its map and no other; only http_post_string
// names the form type.
TEST_F(HttpTest, OnlyThePostFormNamesAContentTypeOfItsOwn) {
  struct Case {
    const char* builtin;
    const char* type;  // the map's Content-Type, null for none
    const char* sent;  // the Content-Type line the server saw, null for none
  };
  const Case cases[] = {
      {"http_request", nullptr, nullptr},
      {"http_request", "text/plain", "Content-Type: text/plain\r\n"},
      {"http_post_string", nullptr, "Content-Type: application/x-www-form-urlencoded\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.builtin << " " << (c.type != nullptr ? c.type : "-"));
    LoopbackServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
    BuiltinCall call;
    call.Text(server.Url().c_str());
    int32_t headers = -1;
    if (std::string(c.builtin) == "http_request") {
      headers = c.type != nullptr ? CreateDsMap({{"Content-Type", 0, c.type}}) : CreateDsMap({});
      call.Text("PUT").Real(headers);
    }
    const double id = RValue_RealOf(&call.Text("payload").RunByName(c.builtin));
    int32_t kind = 0;
    const int32_t map = Finish(id, &kind);
    ASSERT_GE(map, 0);
    std::string lower = server.lastRequest;
    for (char& ch : lower) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    const size_t first = lower.find("content-type:");
    if (c.sent == nullptr) {
      EXPECT_EQ(first, std::string::npos) << server.lastRequest;
    } else {
      EXPECT_EQ(server.lastRequest.find(c.sent), first) << server.lastRequest;
      EXPECT_EQ(lower.find("content-type:", first + 1), std::string::npos) << server.lastRequest;
    }
    DsMap_DestroyAt(map);
    if (headers >= 0) DsMap_DestroyAt(headers);
  }
}

// A line break in a header's name or value would add header lines of its own: the request is
// refused, with a note on the debug console, and nothing is sent.
TEST_F(HttpTest, HeadersWithLineBreaksAreRefused) {
  struct Case {
    const char* key;
    const char* value;
  } const cases[] = {
      {"X-A", "v\r\nX-Injected: 1"},
      {"X-A", "v\nX-Injected: 1"},
      {"X-A\rX-Injected", "1"},
  };
  TestConsoleCapture debug;
  tagIConsole* savedDebug = g_DebugConsole;
  g_DebugConsole = &debug;
  for (const Case& k : cases) {
    const int32_t headers = CreateDsMap({{"X-Fine", 0, "ok"}, {k.key, 0, k.value}});
    int32_t length = -1;
    bool cookie = false, lineBreak = false;
    const std::string text = HttpHeadersFromMap(headers, &length, &cookie, &lineBreak);
    EXPECT_TRUE(lineBreak) << k.value;
    EXPECT_EQ(text.find("X-Injected"), std::string::npos) << text;
    BuiltinCall c;
    EXPECT_EQ(RValue_RealOf(&c.Text("http://127.0.0.1:9/").Text("GET").Real(headers).RunByName("http_request")), -1.0);
    EXPECT_NE(debug.Take().find("http_request: a header name or value holds a line break"), std::string::npos);
    DsMap_DestroyAt(headers);
  }
  g_DebugConsole = savedDebug;
  EXPECT_EQ(g_HttpRequestList, nullptr) << "no request was made";
}

TEST_F(HttpTest, GetFileWritesWhatCameAndCredentialsInTheUrlAreNeverPrinted) {
  LoopbackServer server("HTTP/1.1 500 Oops\r\nContent-Length: 4\r\nConnection: close\r\n\r\nbody");
  BuiltinCall c;
  const double id = RValue_RealOf(&c.Text(server.Url().c_str()).Text("dl/got.txt").RunByName("http_get_file"));
  int32_t kind = 0;
  const int32_t map = Finish(id, &kind);
  ASSERT_GE(map, 0);
  EXPECT_EQ(Number(map, "status"), 0.0) << "the file was written";
  EXPECT_EQ(Number(map, "http_status"), 500.0);
  EXPECT_EQ(ReadFile(save() + "dl/got.txt"), "body");
  DsMap_DestroyAt(map);

  TestConsoleCapture debug, release;
  tagIConsole* savedDebug = g_DebugConsole;
  tagIConsole* savedRelease = g_ReleaseConsole;
  g_DebugConsole = &debug;
  g_ReleaseConsole = &release;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const double failed = Get("http://user:s3cret@127.0.0.1:1/");
  const int32_t failedMap = Finish(failed, &kind);
  const std::string printed = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  g_DebugConsole = savedDebug;
  g_ReleaseConsole = savedRelease;
  ASSERT_GE(failedMap, 0);
  EXPECT_EQ(Number(failedMap, "status"), -1.0);
  EXPECT_EQ((printed + debug.text + release.text).find("s3cret"), std::string::npos);
  DsMap_DestroyAt(failedMap);
}

TEST_F(HttpTest, ConnectTimeoutIsClampedToItsRange) {
  struct Case {
    double given;
    double stored;
  } const cases[] = {{0, 1}, {-5, 1}, {10000000, 600000}, {2500, 2500}};
  for (const Case& k : cases) {
    BuiltinCall set;
    set.Real(k.given).RunByName("http_set_connect_timeout");
    BuiltinCall get;
    EXPECT_EQ(RValue_RealOf(&get.RunByName("http_get_connect_timeout")), k.stored) << k.given;
  }
}

TEST_F(HttpTest, AnnouncedLengthsPastTheLimitOrTheCountersFailBeforeAnyBodyIsRead) {
  struct Case {
    const char* length;
    int64_t limit;
  } const cases[] = {{"3000000000", int64_t{1} << 40}, {"99999999999999999999999", int64_t{1} << 40}, {"6", 5}};
  for (const Case& k : cases) {
    g_HttpSettings.maxBodyBytes = k.limit;
    LoopbackServer server(std::string("HTTP/1.1 200 OK\r\nContent-Length: ") + k.length +
                          "\r\nConnection: close\r\n\r\nhello");
    const double id = Get(server.Url());
    int32_t kind = 0;
    const int32_t map = Finish(id, &kind);
    ASSERT_GE(map, 0) << k.length;
    EXPECT_EQ(Number(map, "status"), -1.0) << k.length;
    EXPECT_EQ(Text(map, "result"), "") << k.length;
    DsMap_DestroyAt(map);
  }
}

TEST_F(HttpTest, ABodyOnItsWayReportsItsProgressOnTheRecord) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\n";
  LoopbackServer server(head + "helloworld", 1, "127.0.0.1", true);
  server.holdAt = head.size() + 5;
  const double id = Get(server.Url());
  HTTP_REQ_CONTEXT* record = Record(id);
  ASSERT_NE(record, nullptr);
  testdeadline::WaitUntil(
      [&] {
        LoadSave_ReapHttpThreads();
        return record->downloaded >= 5;
      },
      std::chrono::milliseconds(2));
  EXPECT_EQ(record->state, kHttpStateReceiving);
  EXPECT_EQ(record->downloaded, 5);
  EXPECT_EQ(record->contentLength, 10);
  server.Release();
  int32_t kind = 0;
  const int32_t map = Finish(id, &kind);
  ASSERT_GE(map, 0);
  EXPECT_EQ(Text(map, "result"), "helloworld");
  EXPECT_EQ(Number(map, "status"), 0.0);
  DsMap_DestroyAt(map);
}

// A server that goes quiet at any point of its answer must not hold a request (and one of the
// eight running slots) for good: after the connect time-out with nothing received, the request
// fails with what came so far and a reason on the debug console. A request left hanging would
// hold Finish until the test's deadline.
TEST_F(HttpTest, AStalledResponseFailsAfterTheConnectTimeout) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\n";
  struct Case {
    const char* name;
    size_t holdAt;
    double httpStatus;
    const char* result;
    const char* error;
  } const cases[] = {
      {"before any byte", 0, 0, "",
       "HttpError:HttpSendRequest: the operation timed out: nothing was received for 1000 ms"},
      {"after the headers", head.size(), 200, "",
       "HttpError:InternetReadFile: the operation timed out: nothing was received for 1000 ms"},
      {"in the body", head.size() + 5, 200, "hello",
       "HttpError:InternetReadFile: the operation timed out: nothing was received for 1000 ms"},
  };
  BuiltinCall set;
  set.Real(1000).RunByName("http_set_connect_timeout");
  TestConsoleCapture debug;
  tagIConsole* savedDebug = g_DebugConsole;
  g_DebugConsole = &debug;
  for (const Case& k : cases) {
    LoopbackServer server(head + "helloworld", 1, "127.0.0.1", true);
    server.holdAt = k.holdAt;
    const auto start = std::chrono::steady_clock::now();
    const double id = Get(server.Url());
    int32_t kind = 0;
    const int32_t map = Finish(id, &kind);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(map, 0) << k.name;
    if (map < 0) continue;
    EXPECT_GE(waited, std::chrono::milliseconds(1000)) << k.name << ": not before the time-out";
    EXPECT_EQ(Number(map, "status"), -1.0) << k.name;
    EXPECT_EQ(Number(map, "http_status"), k.httpStatus) << k.name;
    EXPECT_EQ(Text(map, "result"), k.result) << k.name;
    const std::string printed = debug.Take();
    EXPECT_NE(printed.find(k.error), std::string::npos) << k.name << ": " << printed;
    DsMap_DestroyAt(map);
  }
  g_DebugConsole = savedDebug;
}

TEST_F(HttpTest, ASlowButSteadyResponseIsNotCut) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\n";
  LoopbackServer server(head + "helloworld");
  server.holdAt = head.size();
  // 2.5 s in all, never more than a quarter of a second without a byte: under the 2 s time-out
  // with room for a late server thread on a loaded machine, but not the whole answer.
  server.trickleMs = 250;
  BuiltinCall set;
  set.Real(2000).RunByName("http_set_connect_timeout");
  int32_t kind = 0;
  const int32_t map = Finish(Get(server.Url()), &kind);
  ASSERT_GE(map, 0);
  EXPECT_EQ(Number(map, "status"), 0.0);
  EXPECT_EQ(Text(map, "result"), "helloworld");
  DsMap_DestroyAt(map);
}

TEST_F(HttpTest, PastEightRunningRequestsWaitQueuedAndStartOldestFirst) {
  LoopbackServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok", 10, "127.0.0.1",
                        true);
  std::vector<double> ids;
  for (int i = 0; i < 9; ++i) ids.push_back(Get(server.Url()));
  BuiltinCall post;
  ids.push_back(RValue_RealOf(&post.Text(server.Url().c_str()).Text("a=1").RunByName("http_post_string")));
  EXPECT_EQ(HttpTransport_RunningCount(), kHttpMaxRunning);
  HTTP_REQ_CONTEXT* ninth = Record(ids[8]);
  HTTP_REQ_CONTEXT* tenth = Record(ids[9]);
  ASSERT_NE(ninth, nullptr);
  ASSERT_NE(tenth, nullptr);
  EXPECT_EQ(ninth->state, kHttpStateQueuedGet);
  EXPECT_EQ(tenth->state, kHttpStateQueuedPost);
  server.Release();
  testdeadline::WaitUntil(
      [&] {
        LoadSave_ReapHttpThreads();
        EXPECT_LE(HttpTransport_RunningCount(), kHttpMaxRunning);
        if (ninth->state == kHttpStateQueuedGet) {
          EXPECT_EQ(tenth->state, kHttpStateQueuedPost) << "the older one first";
        }
        return tenth->state != kHttpStateQueuedPost;
      },
      std::chrono::milliseconds(1));
  for (double id : ids) {
    int32_t kind = 0;
    const int32_t map = Finish(id, &kind);
    ASSERT_GE(map, 0) << id;
    EXPECT_EQ(Number(map, "status"), 0.0) << id;
    EXPECT_EQ(Text(map, "result"), "ok") << id;
    DsMap_DestroyAt(map);
  }
  EXPECT_EQ(HttpTransport_RunningCount(), 0);
}

TEST_F(HttpTest, RedirectsAreFollowedTenTimesAndCredentialsStayWithTheirHost) {
  LoopbackServer other("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nthere", 1, "127.0.0.2");
  LoopbackServer first("HTTP/1.1 302 Found\r\nLocation: " + other.Url("/moved") +
                       "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  std::string url = first.Url();
  url.insert(7, "user:s3cret@");
  const double id = Get(url);
  int32_t kind = 0;
  int32_t map = Finish(id, &kind);
  ASSERT_GE(map, 0);
  EXPECT_EQ(Number(map, "status"), 0.0);
  EXPECT_EQ(Text(map, "result"), "there");
  EXPECT_NE(first.lastRequest.find("Authorization:"), std::string::npos);
  EXPECT_EQ(other.lastRequest.rfind("GET /moved", 0), 0u) << other.lastRequest;
  EXPECT_EQ(other.lastRequest.find("Authorization:"), std::string::npos) << other.lastRequest;
  DsMap_DestroyAt(map);

  LoopbackServer loop("HTTP/1.1 302 Found\r\nLocation: /again\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
                      12);
  map = Finish(Get(loop.Url()), &kind);
  ASSERT_GE(map, 0);
  EXPECT_EQ(Number(map, "status"), -1.0);
  EXPECT_EQ(loop.requests.size(), 11u) << "the first request and ten redirects";
  DsMap_DestroyAt(map);
}

TEST_F(HttpTest, CookiesGoBackToTheirServerUnlessTheRequestBringsItsOwn) {
  LoopbackServer server(
      "HTTP/1.1 200 OK\r\nSet-Cookie: vorlane_jar_test=42; Path=/\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
      3);
  int32_t kind = 0;
  for (int i = 0; i < 2; ++i) {
    const int32_t map = Finish(Get(server.Url()), &kind);
    ASSERT_GE(map, 0);
    DsMap_DestroyAt(map);
  }
  EXPECT_NE(server.lastRequest.find("vorlane_jar_test=42"), std::string::npos) << server.lastRequest;
  const int32_t headers = CreateDsMap({{"Cookie", 0, "mine=1"}});
  BuiltinCall c;
  const double id =
      RValue_RealOf(&c.Text(server.Url().c_str()).Text("GET").Real(headers).Text("").RunByName("http_request"));
  const int32_t map = Finish(id, &kind);
  ASSERT_GE(map, 0);
  EXPECT_NE(server.lastRequest.find("mine=1"), std::string::npos) << server.lastRequest;
  EXPECT_EQ(server.lastRequest.find("vorlane_jar_test"), std::string::npos) << server.lastRequest;
  DsMap_DestroyAt(map);
}

TEST_F(HttpTest, AForgottenJarSendsNoCookieOfTheGameBefore) {
  LoopbackServer server(
      "HTTP/1.1 200 OK\r\nSet-Cookie: vorlane_run_cookie=7; Path=/\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
      3);
  int32_t kind = 0;
  for (int i = 0; i < 2; ++i) {
    const int32_t map = Finish(Get(server.Url()), &kind);
    ASSERT_GE(map, 0);
    DsMap_DestroyAt(map);
    if (i == 0) {
      // What a game's end does once its transfers are stopped.
      HttpTransport_Stop();
      HostHttp_ForgetCookies();
    }
  }
  ASSERT_EQ(server.requests.size(), 2u);
  EXPECT_EQ(server.requests[1].find("vorlane_run_cookie"), std::string::npos) << server.requests[1];
  // The new jar keeps what the next game's servers set.
  const int32_t map = Finish(Get(server.Url()), &kind);
  ASSERT_GE(map, 0);
  DsMap_DestroyAt(map);
  EXPECT_NE(server.lastRequest.find("vorlane_run_cookie=7"), std::string::npos) << server.lastRequest;
}

TEST_F(HttpTest, HttpsWithoutATrustedCertificateFails) {
  // A plain server on the other end cannot prove itself either.
  LoopbackServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
  std::string url = server.Url();
  url.insert(4, "s");
  int32_t kind = 0;
  const int32_t map = Finish(Get(url), &kind);
  ASSERT_GE(map, 0);
  EXPECT_EQ(Number(map, "status"), -1.0);
  EXPECT_EQ(Text(map, "result"), "");
  DsMap_DestroyAt(map);
}

// A download that fails leaves the file that was there as it was, reports status -1 and says why
// on the debug console; a reply that came whole replaces the file, whatever its HTTP status.
TEST_F(HttpTest, GetFileReplacesTheFileOnlyWithAWholeReply) {
  g_HttpSettings.maxBodyBytes = 64 * 1024;
  const std::string half = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(500, 'x');
  const std::string chunk = "1000\r\n" + std::string(0x1000, 'c') + "\r\n";
  struct Case {
    const char* name;
    std::string response;  // empty: nothing listens on the port
    bool stall;            // the connection stays open, silent, after the response
    std::string endless;   // sent after the response until the client leaves
    double status;
    double httpStatus;
    std::string file;      // what the file holds afterwards
    const char* reason;    // on the debug console, when the transfer failed
  } const cases[] = {
      {"nothing listening", "", false, "", -1, 0, "good", "Couldn't connect to server"},
      {"cut short, then closed", half, false, "", -1, 200, "good", "Transferred a partial file"},
      {"cut short, then silent", half, true, "", -1, 200, "good", "the operation timed out"},
      {"endless chunked body", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", false, chunk, -1, 200,
       "good", "larger than the allowed size"},
      {"length 2^62, no body", "HTTP/1.1 200 OK\r\nContent-Length: 4611686018427387904\r\n\r\n", false, "", -1, 200,
       "good", "larger than the allowed size"},
      {"a whole 404 page", "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found", false,
       "", 0, 404, "not found", nullptr},
  };
  TestConsoleCapture debug;
  tagIConsole* savedDebug = g_DebugConsole;
  g_DebugConsole = &debug;
  for (const Case& k : cases) {
    WriteFile(save() + "level.dat", "good");
    std::string url;
    std::unique_ptr<LoopbackServer> server;
    // A port bound but not listening refuses the connection, and no one else can take it meanwhile.
    const int closed = socket(AF_INET, SOCK_STREAM, 0);
    if (k.response.empty()) {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t length = sizeof address;
      bind(closed, reinterpret_cast<sockaddr*>(&address), sizeof address);
      getsockname(closed, reinterpret_cast<sockaddr*>(&address), &length);
      url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
    } else {
      server = std::make_unique<LoopbackServer>(k.response, 1, "127.0.0.1", k.stall);
      server->holdAt = k.response.size();
      server->endless = k.endless;
      url = server->Url();
    }
    // Silence ends only the stalled case, and its clock also runs while the headers are on their
    // way: a second, as long as the stalled-response test gives, so a slow server thread on a
    // loaded machine does not end it before they arrive. Every other case ends for a reason of
    // its own, which a time-out must not pre-empt.
    BuiltinCall set;
    set.Real(k.stall ? 1000 : testdeadline::MillisecondsLeft()).RunByName("http_set_connect_timeout");
    BuiltinCall c;
    const double id = RValue_RealOf(&c.Text(url.c_str()).Text("level.dat").RunByName("http_get_file"));
    int32_t kind = 0;
    const int32_t map = Finish(id, &kind);
    close(closed);
    ASSERT_GE(map, 0) << k.name;
    const std::string file = ReadFile(save() + "level.dat");
    EXPECT_EQ(Number(map, "status"), k.status) << k.name << "; the file holds " << file.size() << " bytes";
    EXPECT_EQ(Number(map, "http_status"), k.httpStatus) << k.name;
    EXPECT_TRUE(file == k.file) << k.name << ": the file holds " << file.size() << " bytes";
    EXPECT_EQ(ListFolder(save()), std::vector<std::string>{"level.dat"}) << k.name << ": no temporary file is left";
    const std::string printed = debug.Take();
    if (k.reason != nullptr) {
      EXPECT_NE(printed.find("http_get_file: " + save() + "level.dat was left as it was: "), std::string::npos)
          << k.name << ": " << printed;
      EXPECT_NE(printed.find(k.reason), std::string::npos) << k.name << ": " << printed;
    }
    DsMap_DestroyAt(map);
  }
  g_DebugConsole = savedDebug;
}

// A HEAD reply announces a body that never comes: the request ends with the headers, whether the
// server then keeps the connection open or closes it, and whatever body the request was given.
TEST_F(HttpTest, HeadEndsWithTheHeaders) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nX-Head: yes\r\n\r\n";
  struct Case {
    const char* name;
    bool held;
    bool emptyText;  // the body argument: "" or none
  } const cases[] = {
      {"empty text, connection kept", true, true},
      {"empty text, connection closed", false, true},
      {"no body, connection kept", true, false},
  };
  // Long enough that a HEAD waiting for the body shows as a time-out, not a slow machine.
  BuiltinCall set;
  set.Real(3000).RunByName("http_set_connect_timeout");
  for (const Case& k : cases) {
    LoopbackServer server(head, 1, "127.0.0.1", k.held);
    server.holdAt = head.size();
    const int32_t headers = CreateDsMap({{"X-Mine", 0, "v"}});
    BuiltinCall c;
    c.Text(server.Url().c_str()).Text("HEAD").Real(headers);
    if (k.emptyText) c.Text("");
    const double id = RValue_RealOf(&c.RunByName("http_request"));
    int32_t kind = 0;
    const int32_t map = Finish(id, &kind);
    ASSERT_GE(map, 0) << k.name;
    EXPECT_EQ(Number(map, "status"), 0.0) << k.name;
    EXPECT_EQ(Number(map, "http_status"), 200.0) << k.name;
    EXPECT_EQ(Text(map, "result"), "") << k.name;
    EXPECT_EQ(Text(static_cast<int32_t>(Number(map, "response_headers")), "X-Head"), "yes") << k.name;
    EXPECT_EQ(server.lastRequest.rfind("HEAD / HTTP/1.1", 0), 0u) << server.lastRequest;
    DsMap_DestroyAt(map);
    DsMap_DestroyAt(headers);
  }
}

// Only the reply that is delivered counts against the size limit: the body of a redirect that is
// followed is never taken, whatever length it announces.
TEST_F(HttpTest, OnlyTheFinalReplyCountsAgainstTheSizeLimit) {
  g_HttpSettings.maxBodyBytes = 1000;
  struct Case {
    const char* name;
    const char* redirectEnd;  // the redirect's last header lines
    const char* finalReply;
    double status;
    const char* result;
  } const cases[] = {
      {"redirect past the limit, then closed", "Content-Length: 5000\r\nConnection: close\r\n",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nthere", 0, "there"},
      {"redirect past the limit, kept open", "Content-Length: 5000\r\n",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nthere", 0, "there"},
      {"final reply past the limit", "Content-Length: 0\r\nConnection: close\r\n",
       "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\nConnection: close\r\n\r\n", -1, ""},
  };
  for (const Case& k : cases) {
    LoopbackServer final(k.finalReply);
    LoopbackServer first("HTTP/1.1 302 Found\r\nLocation: " + final.Url("/moved") + "\r\n" + k.redirectEnd + "\r\n");
    int32_t kind = 0;
    const int32_t map = Finish(Get(first.Url()), &kind);
    ASSERT_GE(map, 0) << k.name;
    EXPECT_EQ(Number(map, "status"), k.status) << k.name;
    EXPECT_EQ(Text(map, "result"), k.result) << k.name;
    EXPECT_EQ(final.lastRequest.rfind("GET /moved", 0), 0u) << k.name << ": " << final.lastRequest;
    DsMap_DestroyAt(map);
  }
}

// Cut to a fixed length, the save path of ".../keep.dat.new" would be ".../keep.dat".
TEST_F(HttpTest, GetFileToALongNameWritesThatFile) {
  const std::string keep = LongSaveName(1023, "keep.dat");
  WriteFile(save() + keep, "good");
  LoopbackServer server("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\nnew");
  BuiltinCall c;
  c.Text(server.Url().c_str()).Text((keep + ".new").c_str());
  const double id = RValue_RealOf(&c.RunByName("http_get_file"));
  int32_t kind = 0;
  const int32_t map = Finish(id, &kind);
  ASSERT_GE(map, 0);
  EXPECT_EQ(Number(map, "status"), 0.0);
  EXPECT_EQ(Text(map, "result"), save() + keep + ".new");
  EXPECT_EQ(ReadFile(save() + keep), "good");
  EXPECT_EQ(ReadFile(save() + keep + ".new"), "new");
  DsMap_DestroyAt(map);
}

}  // namespace
}  // namespace files_test
