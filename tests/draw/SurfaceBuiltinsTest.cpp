// The surface built-ins as scripts call them: size and format checks, pixels read back with and
// without alpha, saving (format check, the save area's refusal, empty parts), freeing a target, and
// every draw_surface form putting the surface's pixels on the frame.
#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Function/Function_Draw.h"
#include "Files/Function/Function_SpriteRuntime.h"
#include "Files/Function/Function_Surface.h"
#include "Files/Function/Function_Window.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics_API/PNG_Main.h"
#include "Files/Room/Camera.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Run/Run_InitFunctions.h"
#include "Files/Run/Run_Window.h"
#include "Files/Sprite/Sprite.h"
#include "builtins/BuiltinTestKit.h"
#include "files/FilesTestKit.h"
#include "gpu/GpuTestSupport.h"

namespace {

// The low byte is red and the high byte alpha, so the same number read back by
// surface_getpixel_ext is 4278190335, and with the alpha byte dropped it is 255.
constexpr uint32_t kSurfaceTestRed = 0xFF0000FFu;    // opaque red as the device stores it
constexpr uint32_t kSurfaceTestGreen = 0xFF00FF00u;  // opaque green

// The files fixture's save area, held by a render fixture.
struct SurfaceSaveArea : files_test::FilesTest {
  // A test fixture's SetUp and TearDown are run by gtest only for the test object itself, so a
  // fixture held as a member has to be opened and closed by its holder.
  void Open() { SetUp(); }
  void Close() { TearDown(); }
  std::string SaveFolder() const { return save(); }
  std::string Root() const { return root_; }
  std::string Read(const std::string& name) const { return ReadFile(save() + name); }
  // gtest's TestBody is pure virtual. This empty body makes the struct a concrete type that can be
  // a plain member.
  void TestBody() override {}
};

class SurfaceBuiltins : public GpuRenderFixture {
 protected:
  // The base fixture comes up first. The surface table, the last error and the draw alpha are
  // global and outlive a test, so each test starts by putting them back to known values.
  void SetUp() override {
    GpuRenderFixture::SetUp();
    GR_Surface_Reset();
    Error_ClearLast();
    g_DrawState.alpha = 1.0f;
  }
  void TearDown() override {
    // A failed ASSERT leaves a test at once, possibly with throwing still on. Turning it off here
    // keeps that from reaching the next test.
    Error_SetThrowEnabled(false);
    GR_Surface_Reset();
    GpuRenderFixture::TearDown();
  }
  // A new surface (through the built-in) filled with one colour.
  int32_t Filled(int32_t w, int32_t h, uint32_t colour, int32_t format = kSurfaceFormatRGBA8) {
    BuiltinCall create;
    RValue& r = create.Real(w).Real(h).Real(format).Run(F_SurfaceCreate);
    EXPECT_EQ(RValue_Kind(&r), VALUE_REF);
    const int32_t id = RefValue_IndexOf(r.v64);
    EXPECT_TRUE(GR_Surface_SetTarget(0, id, -1));
    GpuTest_ColourQuad(0, 0, static_cast<float>(w), static_cast<float>(h), 0.5f, colour);
    // The quad is only batched until it is flushed. Flushing has to happen while the surface is
    // still the target, otherwise the quad would land on whatever is bound after the reset.
    VertexBuilder_Flush();
    EXPECT_TRUE(GR_Surface_ResetTarget());
    return id;
  }
  // Draws are batched, so pending vertices are flushed before the pixel is read. The answer is
  // red, green, blue and alpha, each from 0 to 255.
  std::vector<int> Frame(int x, int y) {
    VertexBuilder_Flush();
    return FramePixel(x, y);
  }
};

TEST_F(SurfaceBuiltins, SizesOutsideOneTo8192AreRefused) {
  const int32_t s = Filled(4, 4, kSurfaceTestRed);
  // An empty report marks a size that must be accepted. That row stands last, so the width of 16
  // checked after the loop comes from it.
  struct {
    int32_t w, h;
    const char* report;
  } const cases[] = {{8193, 10, "Invalid surface dimensions"},
                     {10, 8193, "Invalid surface dimensions"},
                     {0, 10, "Invalid surface dimensions"},
                     {16, 8, ""}};
  for (const auto& c : cases) {
    Error_ClearLast();
    BuiltinCall call;
    RValue& r = call.Ref(kRefTypeSurface, s).Real(c.w).Real(c.h).Run(F_SurfaceResize);
    EXPECT_EQ(Error_LastMessage(), c.report) << c.w << "x" << c.h;
    // The built-in must answer real 1 exactly for the rows without a report. A refused row that
    // still answered 1 fails here even when its message is right.
    EXPECT_EQ(RValue_Kind(&r) == VALUE_REAL && r.val == 1, c.report[0] == '\0');
  }
  EXPECT_EQ(GR_Surface_GetWidth(s), 16);
  // Creating has its own wording for a zero side, different from the one resizing gives for the
  // same mistake.
  BuiltinCall zero;
  zero.Real(0).Real(4).Run(F_SurfaceCreate);
  EXPECT_EQ(Error_LastMessage(),
            "Can't create a surface with either a width or height with a value less than or equal to zero");
  BuiltinCall badFormat;
  badFormat.Real(4).Real(4).Real(7).Run(F_SurfaceCreate);
  EXPECT_EQ(Error_LastMessage(), "Surface can't be created with format 7\n");
}

TEST_F(SurfaceBuiltins, GetPixelDropsAlphaAndGetPixelExtKeepsIt) {
  const int32_t s = Filled(4, 4, kSurfaceTestRed);
  BuiltinCall plain, ext, outside;
  EXPECT_EQ(plain.Ref(kRefTypeSurface, s).Real(1).Real(1).Run(F_SurfaceGetPixel).val, 255);
  // 4278190335 is 0xFF0000FF: alpha 255 in the top byte and red 255 in the lowest. The plain form
  // above gives only the 255.
  EXPECT_EQ(ext.Ref(kRefTypeSurface, s).Real(1).Real(1).Run(F_SurfaceGetPixelExt).val, 4278190335.0);
  // Column 9 lies outside the 4 pixel wide surface, and the answer is a plain 0.
  EXPECT_EQ(outside.Ref(kRefTypeSurface, s).Real(9).Real(1).Run(F_SurfaceGetPixelExt).val, 0);
  BuiltinCall missing;
  missing.Real(s + 5).Real(0).Real(0).Run(F_SurfaceGetPixel);
  EXPECT_EQ(Error_LastMessage(), "Trying to use non-existing surface.");
}

TEST_F(SurfaceBuiltins, ExistsReadsSilentlyAndFreeingATargetIsRefused) {
  const int32_t s = Filled(4, 4, kSurfaceTestRed);
  BuiltinCall undefined, sprite, number;
  EXPECT_EQ(undefined.Undefined().Run(F_SurfaceExists).val, 0);
  // The sprite reference carries the same index as the living surface, so a 0 here shows that the
  // reference's type is checked and not just its number. A bare number with that index is accepted
  // on the next line.
  EXPECT_EQ(sprite.Ref(kRefTypeSprite, s).Run(F_SurfaceExists).val, 0);
  EXPECT_EQ(number.Real(s).Run(F_SurfaceExists).val, 1);
  EXPECT_EQ(Error_LastMessage(), "");
  ASSERT_TRUE(GR_Surface_SetTarget(0, s, -1));
  BuiltinCall free;
  // The surface is still bound, so this free must leave it in place and report why. The same call
  // succeeds further down once the target is reset.
  free.Ref(kRefTypeSurface, s).Run(F_SurfaceFree);
  EXPECT_NE(Error_LastMessage().find("It can not be freed until it has been removed"), std::string::npos);
  EXPECT_TRUE(GR_Surface_Exists(s));
  ASSERT_TRUE(GR_Surface_ResetTarget());
  BuiltinCall freeAgain;
  freeAgain.Ref(kRefTypeSurface, s).Run(F_SurfaceFree);
  EXPECT_FALSE(GR_Surface_Exists(s));
}

TEST_F(SurfaceBuiltins, TargetStagesAndDepthDefault) {
  const int32_t a = Filled(4, 4, kSurfaceTestRed), b = Filled(4, 4, kSurfaceTestGreen);
  BuiltinCall set, setExt, getExt, reset;
  EXPECT_EQ(set.Ref(kRefTypeSurface, a).Run(F_SurfaceSetTarget).val, 1);
  EXPECT_EQ(setExt.Real(1).Ref(kRefTypeSurface, b).Run(F_SurfaceSetTargetExt).val, 1);
  // Stage 1 answers with the surface bound there, while the depth still belongs to the surface set
  // on stage 0.
  EXPECT_EQ(getExt.Real(1).Run(F_SurfaceGetTargetExt).val, b);
  EXPECT_EQ(GR_Surface_GetDepthTarget(), a);  // one argument: the surface's own depth
  EXPECT_EQ(reset.Run(F_SurfaceResetTarget).val, 1);
  BuiltinCall disable, disabled;
  // The switch acts on surfaces made after it, which is why the surface asked about depth is
  // created only now and not taken from the two above.
  disable.Bool(true).Run(F_SurfaceDepthDisable);
  EXPECT_EQ(disabled.Run(F_SurfaceGetDepthDisable).val, 1);
  const int32_t flat = Filled(4, 4, kSurfaceTestRed);
  BuiltinCall hasDepth;
  EXPECT_EQ(hasDepth.Real(flat).Run(F_SurfaceHasDepth).val, 0);
  // The switch is global state, so it is turned back on for surfaces made later.
  GR_Surface_SetDepthEnabled(true);
}

// Targets a script leaves set between frames, then display_reset or window_set_size: the next
// frame's reset lets go of every target and frees each surface once, with no report (errors are
// thrown as in a game, so a refused free would stop the reset part-way).
TEST_F(SurfaceBuiltins, DisplayResetAndResizeWithTargetsSetFreeEverySurfaceSilently) {
  struct Target {
    int stage;
    int surface;  // which of the two surfaces; the second is freed after the first
  };
  // The last row binds the first surface on stage 0, the second on stage 2, and then the second on
  // stage 0 over the first. At the reset one surface is bound in two places and the other lies
  // beneath it on the stack, yet each must be freed just once.
  const struct Case {
    const char* name;
    std::vector<Target> targets;
    bool resize;
  } cases[] = {
      {"display_reset, stage 1 on an empty stack", {{1, 1}}, false},
      {"window_set_size, stage 0", {{0, 1}}, true},
      {"display_reset, stage 0 twice with stage 2 between", {{0, 0}, {2, 1}, {0, 1}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the surface the previous row made at its end and starts this row with an empty target
    // stack.
    GR_Surface_Reset();
    const int32_t made[] = {Filled(4, 4, kSurfaceTestRed), Filled(4, 4, kSurfaceTestGreen)};
    // Throwing is turned on only after the surfaces are made, so it covers the binding calls and
    // the reset itself.
    Error_SetThrowEnabled(true);
    for (const Target& t : c.targets) {
      // The call object outlives both branches, so its stored result can be checked once below,
      // whichever built-in ran.
      BuiltinCall set;
      if (t.stage == 0) set.Ref(kRefTypeSurface, made[t.surface]).Run(F_SurfaceSetTarget);
      else set.Real(t.stage).Ref(kRefTypeSurface, made[t.surface]).Run(F_SurfaceSetTargetExt);
      ASSERT_EQ(set.result.val, 1);
    }
    // Either built-in only leaves a request behind. Window_ApplyDisplayReset carries it out and
    // must also clear resetRequested.
    BuiltinCall change;
    if (c.resize) change.Real(kSize + 16).Real(kSize + 8).Run(F_WindowSetSize);
    else change.Real(0).Bool(false).Run(F_DisplayReset);
    // Two frames: a reset stopped part-way would be tried again on the next.
    for (int frame = 0; frame < 2; ++frame) EXPECT_NO_THROW(Window_ApplyDisplayReset()) << frame;
    Error_SetThrowEnabled(false);
    EXPECT_EQ(Error_LastMessage(), "");
    EXPECT_FALSE(g_Display.resetRequested);
    for (const int32_t id : made) {
      BuiltinCall exists;
      EXPECT_EQ(exists.Real(id).Run(F_SurfaceExists).val, 0) << id;
    }
    BuiltinCall target;
    EXPECT_EQ(target.Run(F_SurfaceGetTarget).val, -1);
    // The script's view and the device's own slot are checked separately for each further stage,
    // since one could be cleared while the other still holds a freed surface.
    for (int stage = 1; stage < kSurfaceStages; ++stage) {
      BuiltinCall ext;
      EXPECT_EQ(ext.Real(stage).Run(F_SurfaceGetTargetExt).val, -1) << stage;
      EXPECT_EQ(GR_D3D_GetRenderTargetSlot(stage), nullptr) << stage;
    }
    EXPECT_EQ(GR_D3D_RenderTargetLevel(), 0);
    // The stack starts empty: a new surface's set pairs with one reset, and a second has nothing.
    const int32_t next = Filled(4, 4, kSurfaceTestRed);
    BuiltinCall set, reset, unbalanced;
    EXPECT_EQ(set.Ref(kRefTypeSurface, next).Run(F_SurfaceSetTarget).val, 1);
    EXPECT_EQ(reset.Run(F_SurfaceResetTarget).val, 1);
    EXPECT_EQ(Error_LastMessage(), "");
    // Throwing is off again by now, so the report for this extra reset can be read as the last
    // message and does not leave the test as an exception.
    unbalanced.Run(F_SurfaceResetTarget);
    EXPECT_EQ(Error_LastMessage(), "Unbalanced surface stack. you are trying to pop a surface that has not been set.");
    // The next row expects an empty message after its display reset, so the report provoked above
    // has to be cleared.
    Error_ClearLast();
  }
}

TEST_F(SurfaceBuiltins, EveryDrawFormPutsTheSurfacesPixelsOnTheFrame) {
  const int32_t s = Filled(4, 4, kSurfaceTestGreen);
  const std::vector<int> green = {0, 255, 0, 255};
  // The argument lists below are braced lists of double, where converting a non-constant integer
  // would be a narrowing error, so the index is converted once here.
  const double id = s;
  struct Case {
    const char* name;
    std::vector<double> args;
    BuiltinFunction f;
    int inX, inY;    // a frame pixel the surface must cover
    int outX, outY;  // one it must not
  };
  // The probes follow from the 4 x 4 size. At scale 2 from (10,10) the surface covers 10 to 17, so
  // 16 is inside and 19 outside. The last row draws a 2 x 2 part three times as large from
  // (30,40), covering x 30 to 35 and y 40 to 45, so (35,45) is its last pixel.
  const Case cases[] = {
      {"draw_surface", {id, 10, 10}, F_DrawSurface, 11, 11, 15, 15},
      {"draw_surface_ext", {id, 10, 10, 2, 2, 0, 0xFFFFFF, 1}, F_DrawSurfaceExt, 16, 16, 19, 19},
      {"draw_surface_stretched", {id, 20, 20, 10, 2}, F_DrawSurfaceStretched, 28, 21, 28, 23},
      {"draw_surface_stretched_ext", {id, 20, 20, 2, 10, 0xFFFFFF, 1}, F_DrawSurfaceStretchedExt, 21, 28, 23, 28},
      {"draw_surface_part", {id, 0, 0, 2, 2, 30, 30}, F_DrawSurfacePart, 31, 31, 33, 33},
      {"draw_surface_part_ext", {id, 1, 1, 2, 2, 30, 40, 3, 3, 0xFFFFFF, 1}, F_DrawSurfacePartExt, 35, 45, 37, 47},
  };
  for (const Case& c : cases) {
    // Every form starts on a frame painted black, so green left by the form before it cannot
    // satisfy the probe.
    Graphics_BeginFrame();
    GpuTest_ColourQuad(0, 0, kSize, kSize, 0.5f, 0xFF000000u);
    std::vector<RValue> values(c.args.size());
    for (size_t i = 0; i < values.size(); ++i) RValue_InitReal(&values[i], c.args[i]);
    RValue result{};
    RValue_InitUndefined(&result);
    // The last row has eleven arguments, more than the call kit holds, so each function is called
    // directly with its own argument array.
    c.f(result, nullptr, nullptr, static_cast<int>(values.size()), values.data());
    EXPECT_EQ(Frame(c.inX, c.inY), green) << c.name;
    EXPECT_EQ(Frame(c.outX, c.outY), (std::vector<int>{0, 0, 0, 255})) << c.name;
    EXPECT_EQ(Error_LastMessage(), "") << c.name;
  }
}

TEST_F(SurfaceBuiltins, GeneralDrawTintsEachCornerAndNegativeStretchDrawsNothing) {
  // The surface is white, so a tint shows up unchanged in the pixel read back.
  const int32_t s = Filled(4, 4, 0xFFFFFFFFu);
  GpuTest_ColourQuad(0, 0, kSize, kSize, 0.5f, 0xFF000000u);
  // Fifteen arguments: more than the kit holds.
  RValue all[15];
  // The whole 4 x 4 surface is drawn at (8,8) at scale 4 and covers 8 to 23 both ways, so (20,20)
  // is inside. All four corner colours are the same red, which makes the expected value
  // independent of how corners are blended.
  const double numbers[] = {static_cast<double>(s), 0, 0, 4, 4, 8, 8, 4, 4, 0, 0x0000FF, 0x0000FF, 0x0000FF, 0x0000FF, 1};
  for (int i = 0; i < 15; ++i) RValue_InitReal(&all[i], numbers[i]);
  RValue result{};
  RValue_InitUndefined(&result);
  F_DrawSurfaceGeneral(result, nullptr, nullptr, 15, all);
  EXPECT_EQ(Frame(20, 20), (std::vector<int>{255, 0, 0, 255}));
  BuiltinCall negative;
  // Drawn mirrored, a width of -10 from x 40 would cover x 30 to 40 and y 40 to 45. The probe at
  // (35,42) lies in that area and must stay black.
  negative.Real(s).Real(40).Real(40).Real(-10).Real(5).Run(F_DrawSurfaceStretched);
  EXPECT_EQ(Frame(35, 42), (std::vector<int>{0, 0, 0, 255}));
  BuiltinCall missing;
  missing.Real(s + 9).Real(0).Real(0).Run(F_DrawSurface);
  EXPECT_EQ(Error_LastMessage(), "Trying to use non-existing surface.");
}

TEST_F(SurfaceBuiltins, CopiesPlaceTheSourceRectangleAndRestoreTheTarget) {
  const int32_t dest = Filled(8, 8, kSurfaceTestGreen), source = Filled(4, 4, kSurfaceTestRed);
  RValue args[8];
  // The whole 4 x 4 source goes to (2,2) and covers 2 to 5 both ways. The part copied next takes 2
  // x 2 pixels from (1,1) to (0,6), covering x 0 to 1 and y 6 to 7.
  const double whole[] = {static_cast<double>(dest), 2, 2, static_cast<double>(source)};
  for (int i = 0; i < 4; ++i) RValue_InitReal(&args[i], whole[i]);
  RValue result{};
  RValue_InitUndefined(&result);
  F_SurfaceCopy(result, nullptr, nullptr, 4, args);
  const double part[] = {static_cast<double>(dest), 0, 6, static_cast<double>(source), 1, 1, 2, 2};
  for (int i = 0; i < 8; ++i) RValue_InitReal(&args[i], part[i]);
  F_SurfaceCopyPart(result, nullptr, nullptr, 8, args);
  // A copy has to leave the target and the target stack as it found them, here no target and an
  // empty stack.
  EXPECT_EQ(GR_Surface_GetTarget(), -1);
  EXPECT_EQ(GR_Surface_StackDepth(), 0);
  // The probes sit on both sides of each edge: (5,5) is the last pixel of the whole copy and (6,6)
  // the first beyond it, while (2,6) is just right of the part. Red is the low byte of the answer,
  // so 0x0000FF is red and 0x00FF00 green.
  struct {
    int x, y;
    double colour;  // surface_getpixel's answer
  } const probes[] = {{1, 1, 0x00FF00}, {2, 2, 0x0000FF}, {5, 5, 0x0000FF}, {6, 6, 0x00FF00},
                      {0, 6, 0x0000FF}, {1, 7, 0x0000FF}, {2, 6, 0x00FF00}};
  for (const auto& p : probes) {
    BuiltinCall get;
    EXPECT_EQ(get.Real(dest).Real(p.x).Real(p.y).Run(F_SurfaceGetPixel).val, p.colour) << p.x << "," << p.y;
  }
  BuiltinCall missing;
  missing.Real(dest).Real(0).Real(0).Real(source + 9).Run(F_SurfaceCopy);
  EXPECT_EQ(Error_LastMessage(), "Trying to use non-existing surface.");
}

// Positions and sizes at the ends of the int32 range (-2147483649 wraps to the top): the copy
// draws what lands on the 8 x 8 destination, each source pixel on its own place, and no more.
TEST_F(SurfaceBuiltins, CopiesReachingPastTheIntRangeDrawWhatLandsOnTheDestination) {
  constexpr double kTop = 2147483647.0, kWrapsToTop = -2147483649.0;
  struct Probe {
    int x, y;
    double colour;
  };
  // With a part of side 2147483647 placed at (2,2), the far edge no longer fits an int32. Only the
  // 4 x 4 source pixels may appear, at 2 to 5, with no stretching. Rows placed at the top of the
  // range must leave the destination entirely green.
  struct Case {
    std::vector<double> place;  // x, y, then the part's sx, sy, w, h when there is one
    std::vector<Probe> probes;
  };
  const Case cases[] = {
      {{kWrapsToTop, 0}, {{0, 0, 0x00FF00}, {7, 0, 0x00FF00}}},
      {{2, 2, 0, 0, kTop, kTop}, {{2, 2, 0x0000FF}, {5, 5, 0x0000FF}, {1, 1, 0x00FF00}, {6, 1, 0x00FF00}}},
      {{2, 2, 0, 0, kWrapsToTop, 4}, {{2, 2, 0x0000FF}, {5, 5, 0x0000FF}, {1, 1, 0x00FF00}}},
      {{kTop, kTop, 0, 0, 4, 4}, {{7, 7, 0x00FF00}}},
  };
  for (const Case& c : cases) {
    // Each row needs a destination that is green all over, so the surfaces are made anew.
    GR_Surface_Reset();
    const int32_t dest = Filled(8, 8, kSurfaceTestGreen), source = Filled(4, 4, kSurfaceTestRed);
    BuiltinCall copy;
    copy.Real(dest).Real(c.place[0]).Real(c.place[1]).Real(source);
    // The part's four numbers follow the source surface in the argument list. A row with only x
    // and y therefore becomes a four-argument whole copy, and one with six numbers an
    // eight-argument part copy.
    for (size_t i = 2; i < c.place.size(); ++i) copy.Real(c.place[i]);
    copy.Run(c.place.size() > 2 ? F_SurfaceCopyPart : F_SurfaceCopy);
    EXPECT_EQ(GR_Surface_GetTarget(), -1);
    for (const Probe& p : c.probes) {
      BuiltinCall get;
      EXPECT_EQ(get.Real(dest).Real(p.x).Real(p.y).Run(F_SurfaceGetPixel).val, p.colour)
          << c.place[0] << "," << c.place[1] << " at " << p.x << "," << p.y;
    }
  }
}

TEST_F(SurfaceBuiltins, FloatSurfacesGiveArraysOfChannels) {
  if (!GR_Texture_IsFormatSupported(kSurfaceFormatR16F)) GTEST_SKIP() << "no r16float surfaces on this device";
  const int32_t s = Filled(4, 4, kSurfaceTestRed, kSurfaceFormatR16F);
  BuiltinCall ext, plain;
  RValue& four = ext.Real(s).Real(1).Real(1).Run(F_SurfaceGetPixelExt);
  ASSERT_EQ(RValue_Kind(&four), VALUE_ARRAY);
  std::vector<double> channels;
  for (int32_t i = 0; i < four.pRefArray->length; ++i) channels.push_back(four.pRefArray->items[i].val);
  // Channels come as fractions, so full red is 1 and not 255. The format has no alpha of its own
  // and surface_getpixel_ext fills in 1, while draw_getpixel_ext gives 0 there for the same
  // format, as the next test shows.
  EXPECT_EQ(channels, (std::vector<double>{1, 0, 0, 1}));
  RValue& three = plain.Real(s).Real(1).Real(1).Run(F_SurfaceGetPixel);
  ASSERT_EQ(RValue_Kind(&three), VALUE_ARRAY);
  EXPECT_EQ(three.pRefArray->length, 3);
}

// draw_getpixel reads the bound target in the value form of the format it was made with, at the
// eight bits per channel the device keeps: opaque red in each format.
TEST_F(SurfaceBuiltins, DrawGetPixelGivesEachTargetFormatsOwnValueForm) {
  // Formats of up to eight bits per channel answer with one real, the float formats with an array.
  // The ext form of R8 and RG8 is 255 like the plain one, with no alpha byte added, while RGBA4
  // answers just as RGBA8 does.
  struct Case {
    int32_t format;
    std::vector<double> ext;    // draw_getpixel_ext: one real, or the array's elements
    std::vector<double> plain;  // draw_getpixel
  } const cases[] = {
      {kSurfaceFormatRGBA8, {4278190335.0}, {255}},
      {kSurfaceFormatRGBA4, {4278190335.0}, {255}},
      {kSurfaceFormatR8, {255}, {255}},
      {kSurfaceFormatRG8, {255}, {255}},
      {kSurfaceFormatR16F, {1, 0, 0, 0}, {1, 0, 0}},
      {kSurfaceFormatR32F, {1, 0, 0, 0}, {1, 0, 0}},
      {kSurfaceFormatRGBA16F, {1, 0, 0, 1}, {1, 0, 0}},
      {kSurfaceFormatRGBA32F, {1, 0, 0, 1}, {1, 0, 0}},
  };
  // Brings both answer forms to one list: a real becomes a single element and an array its
  // elements. Any other kind gives an empty list, which matches no row.
  auto values = [](const RValue& v) {
    std::vector<double> out;
    if (RValue_Kind(&v) == VALUE_REAL) out.push_back(v.val);
    if (RValue_Kind(&v) == VALUE_ARRAY) {
      for (int32_t i = 0; i < v.pRefArray->length; ++i) out.push_back(v.pRefArray->items[i].val);
    }
    return out;
  };
  for (const Case& c : cases) {
    // Formats the device lacks are passed over one by one, so the remaining rows still run.
    if (!GR_Texture_IsFormatSupported(c.format)) continue;
    const int32_t s = Filled(4, 4, kSurfaceTestRed, c.format);
    // The surface must stay bound during both reads, because these built-ins take no surface
    // argument and read the current target.
    ASSERT_TRUE(GR_Surface_SetTarget(0, s, -1)) << c.format;
    BuiltinCall ext, plain;
    EXPECT_EQ(values(ext.Real(1).Real(1).Run(F_DrawGetPixelExt)), c.ext) << c.format;
    EXPECT_EQ(values(plain.Real(1).Real(1).Run(F_DrawGetPixel)), c.plain) << c.format;
    EXPECT_TRUE(GR_Surface_ResetTarget());
  }
}

TEST_F(SurfaceBuiltins, TiledFormsCoverTheRoomAndNeedOne) {
  const int32_t s = Filled(4, 4, kSurfaceTestGreen);
  const std::vector<int> green = {0, 255, 0, 255}, black = {0, 0, 0, 255};
  GpuTest_ColourQuad(0, 0, kSize, kSize, 0.5f, 0xFF000000u);
  BuiltinCall withoutRoom;
  // The surface does not exist either, so the missing report also shows that the room is looked at
  // before the surface.
  withoutRoom.Real(s + 9).Real(0).Real(0).Run(F_DrawSurfaceTiled);
  EXPECT_EQ(Error_LastMessage(), "");  // nothing at all happens without a room
  CRoom room;
  room.width = kSize;
  room.height = kSize;
  // The global points at a local object and must be cleared before the test ends. The checks in
  // between are EXPECTs, which do not leave early and so cannot skip that line.
  CurrentRoom = &room;
  BuiltinCall tiled;
  // Tiles are 4 pixels wide and start at 2, so covering the left edge takes one that starts at -2
  // and spans -2 to 1. That tile gives the green at (1,1).
  tiled.Real(s).Real(2).Real(2).Run(F_DrawSurfaceTiled);
  EXPECT_EQ(Frame(1, 1), green);  // tiles reach back over the left and top edges
  EXPECT_EQ(Frame(61, 61), green);
  // A new black frame hides the tiles just drawn, so the green below can only come from the ext
  // form.
  Graphics_BeginFrame();
  GpuTest_ColourQuad(0, 0, kSize, kSize, 0.5f, 0xFF000000u);
  // Half-size tiles still cover the room from edge to edge.
  BuiltinCall ext;
  ext.Real(s).Real(0).Real(0).Real(0.5).Real(0.5).Real(0xFFFFFF).Real(1).Run(F_DrawSurfaceTiledExt);
  EXPECT_EQ(Frame(1, 1), green);
  EXPECT_EQ(Frame(63, 63), green);
  CurrentRoom = nullptr;
}

// The save area is itself a gtest fixture, so it is held as a member and driven from here. It
// opens after the surfaces are ready and closes before they go.
class SurfaceSave : public SurfaceBuiltins {
 protected:
  void SetUp() override {
    SurfaceBuiltins::SetUp();
    area.Open();
  }
  void TearDown() override {
    area.Close();
    SurfaceBuiltins::TearDown();
  }
  SurfaceSaveArea area;
};

TEST_F(SurfaceSave, SavesThePixelsAndWritesNothingWhereRefusedOrEmpty) {
  // The sides differ, so an image saved with width and height exchanged would be noticed.
  const int32_t s = Filled(6, 3, kSurfaceTestRed);
  BuiltinCall whole;
  whole.Real(s).Text("whole.png").Run(F_SurfaceSave);
  const std::string bytes = area.Read("whole.png");
  int32_t w = 0, h = 0;
  // The decoder hands back a block the caller releases with free. It holds four bytes per pixel,
  // in the order red, green, blue, alpha.
  uint8_t* texels = PNG_DecodeToBlock(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()),
                                      &w, &h, false);
  ASSERT_NE(texels, nullptr);
  EXPECT_EQ(w, 6);
  EXPECT_EQ(h, 3);
  EXPECT_EQ(std::vector<int>(texels, texels + 4), (std::vector<int>{255, 0, 0, 255}));
  free(texels);

  // This path is in the fixture's root folder, not in the save folder, which is what makes the
  // save be refused.
  const std::string outside = area.Root() + "/outside.png";
  BuiltinCall refused;
  // Whatever the refused call prints is captured and dropped, so it does not clutter the test's
  // own output.
  testing::internal::CaptureStdout();
  refused.Real(s).Text(outside.c_str()).Run(F_SurfaceSave);
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(std::filesystem::exists(outside));

  for (int32_t size : {0, -3}) {
    BuiltinCall part;
    part.Real(s).Text("part.png").Real(0).Real(0).Real(size).Real(2).Run(F_SurfaceSavePart);
    EXPECT_FALSE(std::filesystem::exists(area.SaveFolder() + "part.png")) << size;
  }
}

// A part keeps the size asked for, zero where it leaves the 16 x 16 surface, as long as its sides
// are within the largest surface side; a larger side (up to the top of the int32 range) is cut to
// the surface instead. A part wholly off the surface (-2147483649 wraps to the top) saves nothing.
TEST_F(SurfaceSave, PartsKeepTheirSizeWithZeroOffTheSurfaceUpToTheLargestSide) {
  constexpr double kTop = 2147483647.0;
  const int32_t s = Filled(16, 16, kSurfaceTestRed);
  struct Probe {
    int32_t x, y;
    bool red;  // else all four bytes zero
  };
  struct Case {
    double x, y, w, h;
    int32_t width, height;  // of the saved image; 0 when nothing is written
    std::vector<Probe> probes;
  };
  // In the first row the surface ends 8 pixels into the part, so (7,7) is red and (8,0) zero. In
  // the second the surface starts 5 pixels in. The oversized part at x -8 is cut to 16 x 4, so its
  // first pixel is the surface's own corner and no empty columns come before it. In the last row
  // the part ends at -2147483648 + 2147483647 = -1, just left of the surface.
  const Case cases[] = {
      {8, 8, 16, 16, 16, 16, {{0, 0, true}, {7, 7, true}, {8, 0, false}, {15, 15, false}}},
      {-5, -5, 10, 10, 10, 10, {{0, 0, false}, {4, 9, false}, {5, 5, true}, {9, 9, true}}},
      {50, 0, 10, 10, 0, 0, {}},
      {0, 0, kSurfaceMaxSide, 1, kSurfaceMaxSide, 1, {{15, 0, true}, {16, 0, false}}},
      {0, 0, kSurfaceMaxSide + 1, 1, 16, 1, {{15, 0, true}}},
      {0, 0, kTop, kTop, 16, 16, {{15, 15, true}}},
      {8, 4, kTop, kTop, 8, 12, {{7, 11, true}}},
      {-8, 0, kTop, 4, 16, 4, {{0, 0, true}}},
      {-2147483649.0, 0, 16, 16, 0, 0, {}},
      {-2147483648.0, 0, kTop, 16, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h);
    // The file of the previous row would otherwise make a save that wrote nothing look like a
    // success.
    std::filesystem::remove(area.SaveFolder() + "part.png");
    BuiltinCall part;
    part.Real(s).Text("part.png").Real(c.x).Real(c.y).Real(c.w).Real(c.h).Run(F_SurfaceSavePart);
    const bool written = std::filesystem::exists(area.SaveFolder() + "part.png");
    ASSERT_EQ(written, c.width > 0);
    if (!written) continue;
    const std::string bytes = area.Read("part.png");
    int32_t w = 0, h = 0;
    uint8_t* texels = PNG_DecodeToBlock(reinterpret_cast<const uint8_t*>(bytes.data()),
                                        static_cast<uint32_t>(bytes.size()), &w, &h, false);
    ASSERT_NE(texels, nullptr);
    // Packs both sides into one number so that a failure shows them together. No expected height
    // exceeds 16, so the two cannot run into each other: 16 x 4 becomes 160004.
    EXPECT_EQ(w * 10000 + h, c.width * 10000 + c.height);
    for (const Probe& p : c.probes) {
      // A wrong size above does not stop the test, so probes beyond the decoded image are skipped
      // to keep from reading past its block.
      if (p.x >= w || p.y >= h) continue;
      // Rows follow each other without gaps, four bytes to a pixel. The row number is widened
      // first so that the whole offset is computed in size_t.
      const uint8_t* at = texels + (static_cast<size_t>(p.y) * w + p.x) * 4;
      EXPECT_EQ(std::vector<int>(at, at + 4), p.red ? (std::vector<int>{255, 0, 0, 255}) : (std::vector<int>{0, 0, 0, 0}))
          << "at " << p.x << "," << p.y;
    }
    free(texels);
  }
}

// Into a buffer the PNG is appended at its position; a deleted buffer is reported (also thrown
// into the script) and nothing is written.
TEST_F(SurfaceSave, IntoABufferAppendsThePngAndADeletedOneIsReported) {
  const int32_t s = Filled(4, 4, kSurfaceTestRed);
  // The buffer starts at size 0 and grows as needed, so whatever it holds afterwards was put there
  // by the save.
  const int32_t b = CreateBuffer(0, eBuffer_Grow, 1);
  ASSERT_GE(b, 0);
  BuiltinCall save;
  save.Real(s).Ref(kRefTypeBuffer, b).Run(F_SurfaceSave);
  EXPECT_EQ(Error_LastMessage(), "");
  const IBuffer* written = GetBuffer(b);
  ASSERT_NE(written, nullptr);
  // A PNG signature is eight bytes long, so more than eight means that something follows it.
  ASSERT_GT(written->used, 8);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(written->data), 4), "\x89PNG");
  FreeBuffer(b);
  // The freed index is used once with errors only recorded and once with them thrown. The recorded
  // message must be the same both times.
  for (bool thrown : {false, true}) {
    SCOPED_TRACE(thrown ? "thrown" : "shown");
    Error_ClearLast();
    Error_SetThrowEnabled(thrown);
    bool caught = false;
    try {
      BuiltinCall gone;
      gone.Real(s).Ref(kRefTypeBuffer, b).Run(F_SurfaceSave);
    } catch (...) {
      caught = true;
    }
    Error_SetThrowEnabled(false);
    EXPECT_EQ(caught, thrown);
    EXPECT_EQ(Error_LastMessage(), "Illegal Buffer Index " + std::to_string(b));
  }
}

// A refusal while the image is encoded or appended leaves the buffer as it was: it holds the whole
// image or nothing of it, never the part written before the refusal.
TEST_F(SurfaceSave, ARefusedSaveIntoABufferLeavesNoPartOfAnImage) {
  const int32_t s = Filled(4, 4, kSurfaceTestRed);
  // Each round lets one more allocation through than the last, until a save finishes without
  // meeting the refusal. If a save needs five allocations, rounds 0 to 4 are refused and round 5
  // completes.
  bool refused = true;
  int64_t allowed = 0;
  for (; refused; ++allowed) {
    SCOPED_TRACE(allowed);
    const int32_t b = CreateBuffer(0, eBuffer_Grow, 1);
    ASSERT_GE(b, 0);
    BuiltinCall save;
    // The arguments are put together before the refusal is armed, so it can only strike inside the
    // save.
    save.Real(s).Ref(kRefTypeBuffer, b);
    MemoryManager_RefuseOnThisThreadAfter(allowed);
    try {
      save.Run(F_SurfaceSave);
    } catch (...) {
    }
    // A refusal still pending after the call was never met, which means the save had all the
    // memory it asked for and this is the last round.
    refused = !MemoryManager_RefusalPending();
    // Disarmed before anything else is done, since the checks and the decoder below need memory
    // themselves.
    MemoryManager_RefuseOnThisThreadAfter(-1);
    const IBuffer* written = GetBuffer(b);
    ASSERT_NE(written, nullptr);
    if (written->used != 0) {
      int32_t w = 0, h = 0;
      uint8_t* texels = PNG_DecodeToBlock(written->data, static_cast<uint32_t>(written->used), &w, &h, false);
      EXPECT_NE(texels, nullptr) << written->used << " bytes that are no whole image";
      EXPECT_EQ(w * 10000 + h, 4 * 10000 + 4);
      free(texels);
    }
    // The buffer must be filled exactly in the round that met no refusal. An image after a refusal
    // fails here, and so does an empty buffer without one.
    EXPECT_EQ(written->used != 0, !refused);
    FreeBuffer(b);
  }
  // The counter is raised once more after the successful round, so a value of 1 would mean that
  // the very first save met no refusal and nothing was tested.
  EXPECT_GT(allowed, 1);
}

TEST_F(SurfaceSave, OnlyRgba8SurfacesAreSaved) {
  if (!GR_Texture_IsFormatSupported(kSurfaceFormatR16F)) GTEST_SKIP() << "no r16float surfaces on this device";
  const int32_t s = GR_Surface_Create(4, 4, -1, kSurfaceFormatR16F);
  ASSERT_GE(s, 0);
  BuiltinCall save;
  save.Real(s).Text("float.png").Run(F_SurfaceSave);
  // The report starts with the name of the built-in that was called, so the whole and the part
  // form differ in it.
  EXPECT_EQ(Error_LastMessage(), "F_SurfaceSave: surface format is surface_r16float but must be surface_rgba8unorm");
  BuiltinCall part;
  part.Real(s).Text("float.png").Real(0).Real(0).Real(2).Real(2).Run(F_SurfaceSavePart);
  EXPECT_EQ(Error_LastMessage(),
            "F_SurfaceSavePart: surface format is surface_r16float but must be surface_rgba8unorm");
  EXPECT_FALSE(std::filesystem::exists(area.SaveFolder() + "float.png"));
}

}  // namespace

namespace {

// A surface that nothing has drawn into yet reads as what it is: its own size, transparent black.
TEST_F(SurfaceSave, SurfaceNotYetDrawnIntoReadsWholeEverywhere) {
  Sprite_FreeAll();
  // Each call makes another surface, so every check below reads one that no earlier read or copy
  // has touched.
  auto fresh = [] {
    BuiltinCall create;
    return RefValue_IndexOf(create.Real(4).Real(4).Run(F_SurfaceCreate).v64);
  };
  BuiltinCall save;
  save.Ref(kRefTypeSurface, fresh()).Text("a.png").Run(F_SurfaceSave);
  const std::string bytes = area.Read("a.png");
  int32_t w = 0, h = 0;
  uint8_t* texels = PNG_DecodeToBlock(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()),
                                      &w, &h, false);
  ASSERT_NE(texels, nullptr) << "no file written";
  EXPECT_EQ(w, 4);
  EXPECT_EQ(h, 4);
  EXPECT_EQ(std::vector<int>(texels, texels + 4), (std::vector<int>{0, 0, 0, 0}));
  free(texels);

  // Nine arguments: more than the call kit holds.
  RValue args[9];
  // The reference is filled in by hand: type and index packed into v64, and the kind set to match.
  args[0].v64 = RefValue_Make(kRefTypeSurface, fresh());
  args[0].flags = 0;
  args[0].kind = VALUE_REF;
  const double rest[8] = {0, 0, 4, 4, 0, 0, 0, 0};
  for (int i = 0; i < 8; ++i) RValue_InitReal(&args[i + 1], rest[i]);
  RValue made;
  RValue_InitUndefined(&made);
  F_SpriteCreateFromSurface(made, nullptr, nullptr, 9, args);
  const CSprite* s = Sprite_Get(RefValue_IndexOf(made.v64));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->width, 4);
  EXPECT_EQ(s->height, 4);

  // Copying a fresh surface copies transparent black over what the destination held.
  const int32_t dest = Filled(4, 4, kSurfaceTestRed);
  BuiltinCall copy;
  copy.Ref(kRefTypeSurface, dest).Real(0).Real(0).Ref(kRefTypeSurface, fresh()).Run(F_SurfaceCopy);
  BuiltinCall pixel, freshPixel;
  // The destination was opaque red. Blending transparent black over it would have left it red, so
  // a 0 shows that the copy replaces pixels, alpha included.
  EXPECT_EQ(pixel.Ref(kRefTypeSurface, dest).Real(1).Real(1).Run(F_SurfaceGetPixelExt).val, 0);
  EXPECT_EQ(freshPixel.Ref(kRefTypeSurface, fresh()).Real(1).Real(1).Run(F_SurfaceGetPixelExt).val, 0);
  EXPECT_EQ(Error_LastMessage(), "");
  Sprite_FreeAll();
}

// A surface pair as scripts write it, with the view and the cameras read through the built-ins.
class SurfaceTargetView : public SurfaceBuiltins {
 protected:
  void SetUp() override {
    SurfaceBuiltins::SetUp();
    InitVLSFunctions();
    CCameraManager::Reset();
    Room_DrawReset();
    // White drawing colour gives draw_rectangle a full red channel, which the frame checks rely
    // on.
    g_DrawState.colour = 0xFFFFFF;
  }
  void TearDown() override {
    CCameraManager::Reset();
    Room_DrawReset();
    SurfaceBuiltins::TearDown();
  }
  // Runs the built-in of the name with the arguments; the result lives until the next call.
  RValue& Call(const char* name, std::initializer_list<double> args = {}) {
    call_ = std::make_unique<BuiltinCall>();
    for (const double a : args) call_->Real(a);
    return call_->RunByName(name);
  }
  RValue& CallOnSurface(const char* name, int32_t surface) {
    call_ = std::make_unique<BuiltinCall>();
    call_->Ref(kRefTypeSurface, surface);
    return call_->RunByName(name);
  }
  // Copies the sixteen elements out of the script array, so the matrix stays usable after the next
  // Call.
  std::vector<float> Matrix(int32_t type) {
    const RValue& m = Call("matrix_get", {static_cast<double>(type)});
    EXPECT_EQ(RValue_Kind(&m), VALUE_ARRAY);
    std::vector<float> out;
    for (int i = 0; RValue_Kind(&m) == VALUE_ARRAY && i < 16; ++i) {
      out.push_back(static_cast<float>(m.pRefArray->items[i].val));
    }
    return out;
  }
  // Nothing is drawn between the two calls, so any later difference in the view comes from setting
  // and resetting the target alone.
  void Pair(int32_t surface) {
    CallOnSurface("surface_set_target", surface);
    Call("surface_reset_target");
    EXPECT_EQ(Error_LastMessage(), "");
  }
  std::unique_ptr<BuiltinCall> call_;
};

TEST_F(SurfaceTargetView, MatrixRoundTripOfEitherMatrixKeepsTheViewThroughASurfacePair) {
  const int32_t other = Filled(8, 8, kSurfaceTestGreen);
  for (const int32_t type : {kMatrixView, kMatrixProjection}) {
    Graphics_SetView(0, 0, kSize, kSize, 0);
    GR_D3D_Clear(0xFF000000u, 1.0f, 0, 7);
    const std::vector<float> view = Matrix(kMatrixView);
    {
      // The matrix has to stay alive while matrix_set reads it. Going through Call would destroy
      // it as the second call is built, hence two separate objects.
      BuiltinCall get;
      RValue& m = get.Real(type).RunByName("matrix_get");
      BuiltinCall set;
      set.Real(type).Value(m).RunByName("matrix_set");
    }
    // Writing back a matrix just read changes nothing, so the recorded view area must still be the
    // one given to Graphics_SetView.
    EXPECT_EQ(g_GraphicsFrame.viewArea[4], 0.0f) << type;
    EXPECT_EQ(g_GraphicsFrame.viewArea[0], 0.0f) << type;
    EXPECT_EQ(g_GraphicsFrame.viewArea[2], kSize) << type;
    Pair(other);
    // The rectangle covers (5,5) but comes nowhere near (58,58). Had the view stayed at the size
    // of the 8 x 8 surface, it would be magnified, moving off the first probe and over the second.
    Call("draw_rectangle", {2, 2, 10, 10, 0});
    EXPECT_EQ(Frame(5, 5)[0], 255) << type;
    EXPECT_EQ(Frame(58, 58)[0], 0) << type;
    const std::vector<float> after = Matrix(kMatrixView);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(after[i], view[i], 1e-3f) << type << " element " << i;
  }
}

TEST_F(SurfaceTargetView, TargetDrawsThroughTheDefaultCameraAndTheResetGivesTheCameraBackWhole) {
  const int32_t surface = Filled(8, 8, kSurfaceTestGreen);
  const double camera = Call("camera_create_view", {0, 0, 320, 240}).val;
  {
    BuiltinCall perspective;
    perspective.Real(60).Real(4.0 / 3).Real(1).Real(32000);
    RValue& p = perspective.RunByName("matrix_build_projection_perspective_fov");
    BuiltinCall set;
    set.Real(camera).Value(p).RunByName("camera_set_proj_mat");
  }
  Call("camera_apply", {camera});
  ASSERT_EQ(Call("camera_get_active").val, camera);
  const std::vector<float> projection = Matrix(kMatrixProjection), view = Matrix(kMatrixView);
  // Element 11 carries depth into w. It is zero in an orthographic projection, so a nonzero value
  // proves that the camera's perspective matrix is in force before the pair begins.
  ASSERT_NE(projection[11], 0.0f);
  CallOnSurface("surface_set_target", surface);
  const double inside = Call("camera_get_active").val;
  EXPECT_EQ(inside, Call("camera_get_default").val);
  // While the surface is the target, the default camera's view is as wide as the surface, 8, and
  // not the 320 of the camera applied before.
  EXPECT_EQ(Call("camera_get_view_width", {inside}).val, 8);
  Call("surface_reset_target");
  EXPECT_EQ(Call("camera_get_active").val, camera);
  EXPECT_EQ(Matrix(kMatrixProjection), projection);
  EXPECT_EQ(Matrix(kMatrixView), view);
  // A camera destroyed inside the pair: its matrices still come back, on the camera then active.
  CallOnSurface("surface_set_target", surface);
  // The camera that was active before the pair is gone when the reset comes, so the reset cannot
  // simply apply it again. The matrices must come back without it, and without an error.
  Call("camera_destroy", {camera});
  Call("surface_reset_target");
  EXPECT_EQ(Error_LastMessage(), "");
  EXPECT_EQ(Matrix(kMatrixProjection), projection);
  EXPECT_EQ(Matrix(kMatrixView), view);
}

}  // namespace
