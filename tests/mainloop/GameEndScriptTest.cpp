// game_end with the game file's game-end scripts: they run once, before the end is requested, and
// a game_end inside them only changes the exit code.
#include <gtest/gtest.h>

#include "mainloop/MainLoopTestKit.h"
#include "tools/gamefile/Gen8Writer.h"
#include "tools/gamefile/ObjtWriter.h"

namespace mainloop_test {
namespace {

using Log = std::vector<std::string>;

class GameEndScriptTest : public MainLoopTest {
 protected:
  // The objects and a game-end chunk listing the code ids, loaded as start-up loads them.
  void StartGameWithEndScripts(const instances_test::ObjectList& objects, const std::vector<int32_t>& endCodes) {
    ASSERT_TRUE(CompiledLink_Load());
    gamefile::GameFileWriter w;
    gamefile::Gen8Header h;
    h.version = 17;
    gamefile::WriteGEN8(w, h);
    w.AddChunk("CODE").U32(0);
    gamefile::WriteOBJT(w, objects, 17);
    gamefile::Chunk& end = w.AddChunk("GMEN");
    end.U32(static_cast<uint32_t>(endCodes.size()));
    for (int32_t id : endCodes) end.I32(id);
    w.AddStringChunk();
    ASSERT_TRUE(LoadImage(w.Build()));
    ObjectLists_Build();
  }
};

TEST_F(GameEndScriptTest, ScriptsRunOnceBeforeTheRequestAndTheirGameEndOnlySetsTheCode) {
  std::vector<int32_t> pendingSeen;
  const int32_t script = Code([this, &pendingSeen](CInstance*, QnObjectBase*) {
    log_.push_back("end script");
    pendingSeen.push_back(Run_PendingRoom);
    Call("game_end", {7});
  });
  StartGameWithEndScripts({Obj("oActor")}, {script});
  AddRoom({0});
  Run_Start();

  testing::internal::CaptureStdout();
  Call("game_end", {2});
  Call("game_end");
  const std::string out = testing::internal::GetCapturedStdout();

  EXPECT_EQ(log_, (Log{"end script"}));
  EXPECT_EQ(pendingSeen, (std::vector<int32_t>{kPendingRoomNone}));  // the room is still there
  EXPECT_EQ(Run_PendingRoom, kPendingRoomEndGame);
  EXPECT_EQ(g_ExitCode, 7);
  // Only the two outer calls write the line, both with the code the script left.
  EXPECT_EQ(out, "###game_end###7\n###game_end###7\n");
}

}  // namespace
}  // namespace mainloop_test
