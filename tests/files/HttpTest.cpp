// HTTP built-ins against a loopback server of the test's own: the request ids, the result map of
// the HTTP event, the body-size limit, the schemes refused and the connect time-out setting.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "ConsoleCapture.h"
#include "FilesTestKit.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_File.h"
#include "Files/Function/Function_Http.h"
#include "Files/Networking/HttpTransport.h"
#include "Files/Support/DS_Map.h"
#include "Platform/Mutex.h"
#include "builtins/BuiltinTestKit.h"

namespace files_test {
namespace {

// Answers each connection with one fixed response, then closes it.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::string response, int connections = 1) : response_(std::move(response)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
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
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    thread_.join();
  }
  std::string Url(const char* path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::string lastRequest;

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
    }
    lastRequest = request;
    send(client, response_.data(), response_.size(), MSG_NOSIGNAL);
    close(client);
  }

  std::string response_;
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

  // Waits for the request to finish and hands it to its completion, as the asynchronous pass
  // does; the map of the event (-1 when none came in time).
  static int32_t Finish(double id, int32_t* kind) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      LoadSave_ReapHttpThreads();
      HttpMutex().Lock();
      HTTP_REQ_CONTEXT* found = nullptr;
      for (HTTP_REQ_CONTEXT* r = g_HttpRequestList; r != nullptr; r = r->next) {
        if (r->id == static_cast<int32_t>(id) && r->state == kHttpStateFinished) found = r;
      }
      HttpMutex().Unlock();
      if (found != nullptr) {
        int32_t map = -1;
        *kind = found->resultCallback(found, found->userData, &map);
        return map;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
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

}  // namespace
}  // namespace files_test
