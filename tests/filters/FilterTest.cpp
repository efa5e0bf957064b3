// Layer effects as scripts and the draw pass see them: effect infos from texts and globals, the
// fx_* and layer effect built-ins, and filters run over a real GL frame in both of their modes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ConsoleCapture.h"
#include "builtins/BuiltinTestKit.h"
#include "gpu/GpuTestSupport.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Function/Function_Effect.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics_API/DirectX11/RenderStateManager.h"
#include "Files/Graphics_API/DirectX11/ShaderM.h"
#include "Files/Graphics_API/DirectX11/VertexBuilderM.h"
#include "Files/Particle/Effect_Manager.h"
#include "Files/Room/Camera.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Run/GameFile.h"
#include "Files/Run/Run_InitFunctions.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Script/Script_Table.h"
#include "tools/gamefile/FxSoundChunkWriters.h"
#include "tools/gamefile/ShdrWriter.h"

namespace {

// ---- A SHDR chunk holding filter shaders --------------------------------------------------------

// Each shader: name and pixel body; all share one vertex stage reading position, colour, uv.
std::vector<gamefile::ShdrShader> FilterTest_Shaders(const std::vector<std::pair<std::string, std::string>>& shaders) {
  std::vector<gamefile::ShdrShader> out;
  for (const auto& [name, pixel] : shaders) out.push_back({name, {gamefile::kShdrVertexUv, {"POSITION", "COLOR", "TEXCOORD"}}, {pixel, {}}, false});
  return out;
}

// Builds the chunk in memory and hands it out in the shapes the loader takes. Payload() and View()
// point into `bytes`, so the image has to outlive what they return and its bytes must not be
// resized while they are in use.
struct FilterShdrImage : gamefile::ShdrFile {
  explicit FilterShdrImage(const std::vector<std::pair<std::string, std::string>>& shaders)
      : gamefile::ShdrFile(gamefile::BuildShdrFile(FilterTest_Shaders(shaders))) {}
  uint8_t* Payload() { return bytes.data() + payload; }
  GameFileView View() const { return GameFileView{bytes.data(), static_cast<uint32_t>(bytes.size()), 0}; }
  GameFileChunk Chunk() const { return GameFileChunk{0, payload, payloadSize}; }
};

// The shader texts below are joined from this string during static initialisation, which follows
// the order of definition within a file, so this one has to stay above them.
const std::string kPixelHead =
    "in vec2 v_Uv;\n"
    "uniform sampler2D vl_BaseTexture;\n"
    "uniform float vl_pPreMultiplyAlpha;\n"
    "out vec4 fragColour;\n";
// Inverts colour; a captured layer arrives premultiplied and leaves premultiplied.
const std::string kInvertPixel = kPixelHead +
                                 "void main() {\n"
                                 "  vec4 c = texture(vl_BaseTexture, v_Uv);\n"
                                 "  float w = vl_pPreMultiplyAlpha > 0.5 ? c.a : 1.0;\n"
                                 "  fragColour = vec4(w - c.rgb, c.a);\n"
                                 "}\n";
const std::string kPassPixel = kPixelHead + "void main() { fragColour = texture(vl_BaseTexture, v_Uv); }\n";
// Scales red alone, so the green left at full strength shows that the layer was drawn. White with
// g_Amount 0.5 comes out as 0.5 * 255 = 127.5, read back as 127 or 128.
const std::string kTintPixel = kPixelHead +
                               "uniform float g_Amount;\n"
                               "void main() {\n"
                               "  vec4 c = texture(vl_BaseTexture, v_Uv);\n"
                               "  fragColour = vec4(c.r * g_Amount, c.gba);\n"
                               "}\n";

// A layer script that draws one colour quad (a method over a native function).
struct FilterTestQuad {
  // A rectangle in frame pixels. The colour holds red in its lowest byte and blue in the third:
  // 0xFF0000 is blue on the frame and 0x0000FF is red.
  float x, y, w, h;
  uint32_t colour;
};
// A native function carries no data of its own, so each quad drawer gets its slot number as a
// template argument and reads its rectangle here. The slot is read when the layer draws, so a test
// may fill it at any time before the draw pass. Slots 0 to 2 serve layers A, B and C, slot 3 a
// white quad over the whole frame.
FilterTestQuad g_FilterTestQuads[4];
template <int N>
void FilterTest_DrawQuad(RValue&, QnObjectBase*, QnObjectBase*, int, RValue*) {
  const FilterTestQuad& q = g_FilterTestQuads[N];
  // The quads are written without alpha; setting the top byte makes them opaque.
  GpuTest_ColourQuad(q.x, q.y, q.w, q.h, 0.0f, q.colour | 0xFF000000u);
}

// Gives each test a current room the size of the frame, a console that records its text, and empty
// global tables for effects, shaders, surfaces, cameras and layers. These tables belong to the
// process, not to the fixture, so they are cleared both before and after a test.
class FilterTest : public GpuRenderFixture {
 protected:
  void SetUp() override {
    GpuRenderFixture::SetUp();
    Method_InstallServices();
    // The built-in table outlives a test. Looking for fx_create first keeps later tests in the
    // same process from registering the functions a second time.
    if (Function_FindBuiltIn("fx_create") < 0) InitVLSFunctions();
    g_EffectsManager.Reset();
    Shader_FreeAll();
    GR_Surface_Reset();
    Room_DrawReset();
    CCameraManager::Reset();
    CLayerManager::Init();
    // Several tests compare the last error with an exact text or with an empty one, so a message
    // left from the setup must not reach them.
    Error_ClearLast();
    room_.width = kSize;
    room_.height = kSize;
    room_.clearViewBackground = false;
    // The layer built-ins find their layer by name in the current room. The room is a member of
    // the fixture, so TearDown clears this pointer before the room is destroyed.
    CurrentRoom = &room_;
    savedDebug_ = g_DebugConsole;
    g_DebugConsole = &debug_;
  }
  void TearDown() override {
    // The recording console is a member too; the saved one goes back first so that the global does
    // not point at a destroyed object.
    g_DebugConsole = savedDebug_;
    // The layers are released while the room is still current and the effect, surface and shader
    // tables still stand; the base fixture goes down last.
    CLayerManager::CleanUpRoomLayers(&room_);
    CurrentRoom = nullptr;
    g_EffectsManager.Reset();
    CCameraManager::Reset();
    GR_Surface_Reset();
    Room_DrawReset();
    Shader_FreeAll();
    Error_ClearLast();
    GpuRenderFixture::TearDown();
  }
  void Load(FilterShdrImage& image) {
    std::string why;
    // The check comes before the load, because Shader_Load gets no reason string to report damage
    // with. In a void helper a failed ASSERT leaves only the helper, so the test goes on with no
    // shaders loaded.
    ASSERT_TRUE(Shader_CheckChunk(image.View(), image.Chunk(), &why)) << why;
    ASSERT_TRUE(Shader_Load(image.Payload(), image.payloadSize, image.bytes.data()));
  }
  // A layer whose begin script draws quad n.
  CLayer* QuadLayer(int32_t depth, const char* name, BuiltinFunction draw) {
    CLayer* layer = CLayerManager::AddLayer(&room_, depth, name, kLayerTypeRoom);
    RValue method;
    RValue_InitObject(&method, JS_NewFunctionObject(draw, 0, false));
    layer->SetBeginScript(&method);
    // The local value is given up at once, though the method runs much later, in the draw pass.
    // That pass relies on the layer having a hold of its own on the method.
    RValue_Free(&method);
    return layer;
  }
  // The caller releases the value.
  static void Fx(RValue* out, const char* name) {
    BuiltinCall c;
    // Constructs into `out` without releasing what was there, so pass a fresh RValue. The copy is
    // needed because the result belongs to the call object, which ends here. When creation fails
    // the copied value is -1, which is why callers test it with EffectInstance_IsValue.
    RValue_CopyConstruct(out, &c.Text(name).RunByName("fx_create"));
  }
  void SetOnLayer(CLayer* layer, const RValue& fx) {
    BuiltinCall c;
    // The layer is passed by its name, as a script would, and not by pointer. Layers in one room
    // therefore need different names within a test.
    c.Text(layer->name).Value(fx).RunByName("layer_set_fx");
  }
  // Files an info under `name` even when its text could not be parsed; such an entry stays in the
  // table with kind none. Call it before the first fx_create of that name, since the info is
  // looked up then.
  void AddInfo(const char* name, const char* text) {
    auto info = std::make_unique<EffectInfo>();
    EffectInfo_ParseJSON(info.get(), text);
    g_EffectsManager.InsertInfo(name, std::move(info));
  }

  CRoom room_;
  TestConsoleCapture debug_;
  tagIConsole* savedDebug_ = nullptr;
};

// ---- Infos ------------------------------------------------------------------------------------------

TEST_F(FilterTest, DefaultsTakeTheShapeOfTheirParameter) {
  // The value count is elements times arraysize: "f2" has 2 * 1 = 2 and "i3" has 1 * 3 = 3. "i3"
  // lists just two defaults, so its third value is filled with 0. The sprite named by "s1" does
  // not exist, which gives -1.
  AddInfo("shape",
          R"({"name":"shape","type":"filter","parameters":[
            {"name":"f2","type":"float","elements":2,"defaults":[1,2]},
            {"name":"f1","type":"float","elements":1,"default":3},
            {"name":"i3","type":"int","elements":1,"arraysize":3,"defaults":[4,5]},
            {"name":"b1","type":"bool","elements":1,"default":true},
            {"name":"s1","type":"sampler","elements":1,"default":"nosuchsprite"},
            {"name":"none","type":"float","defaults":[7]}]})");
  FilterShdrImage image({{"shape_shader", kPassPixel}});
  Load(image);
  RValue fx;
  Fx(&fx, "shape");
  ASSERT_TRUE(EffectInstance_IsValue(&fx)) << Error_LastMessage();
  struct Case {
    const char* name;
    std::vector<double> want;  // one value: a plain value; more: an array
  } cases[] = {{"f2", {1, 2}}, {"f1", {3}}, {"i3", {4, 5, 0}}, {"b1", {1}}, {"s1", {-1}}};
  for (const Case& c : cases) {
    BuiltinCall call;
    RValue& v = call.Value(fx).Text(c.name).RunByName("fx_get_parameter");
    // A parameter of one value has to come back plain and not as an array of length 1; a script
    // would otherwise have to index it.
    if (c.want.size() == 1) {
      EXPECT_NE(RValue_Kind(&v), VALUE_ARRAY) << c.name;
      EXPECT_EQ(RValue_ToReal(&v), c.want[0]) << c.name;
      continue;
    }
    // These two checks are ASSERTs because the loop after them indexes the array and would read
    // past a shorter one.
    ASSERT_EQ(RValue_Kind(&v), VALUE_ARRAY) << c.name;
    ASSERT_EQ(v.pRefArray->length, static_cast<int32_t>(c.want.size())) << c.name;
    for (size_t k = 0; k < c.want.size(); ++k) EXPECT_EQ(RValue_ToReal(&v.pRefArray->items[k]), c.want[k]) << c.name;
  }
  // Defaults without elements make no buffer: the member stays as it was, -1 from the built-in.
  BuiltinCall none;
  EXPECT_EQ(RValue_Kind(&none.Value(fx).Text("none").RunByName("fx_get_parameter")), VALUE_UNSET);
  RValue_Free(&fx);
}

TEST_F(FilterTest, DamagedInfoTextsAreRefusedOrSkippedWithTheirLines) {
  // The text breaks off after its first key. The entry is still filed, with kind none, and
  // fx_create answers -1 for it as it does for a filter without a shader.
  AddInfo("broken", "{\"name\": ");
  EXPECT_EQ(Error_LastMessage(), "JSON parse error");
  EXPECT_EQ(g_EffectsManager.GetEffectInfo("broken")->kind, kEffectKindNone);
  BuiltinCall c;
  EXPECT_EQ(RValue_ToReal(&c.Text("broken").RunByName("fx_create")), -1.0);

  // Four entries, of which one survives: 3 is not an object, 1025 elements are refused, and 100
  // elements times 100 array entries make 10000 values, also refused. A bad entry is dropped by
  // itself and the good one after it is still read.
  AddInfo("tint", R"({"name":"tint","type":"filter","parameters":[3,
            {"name":"big","type":"float","elements":1025},
            {"name":"many","type":"float","elements":100,"arraysize":100},
            {"name":"ok","type":"float","elements":1}]})");
  const EffectInfo* info = g_EffectsManager.GetEffectInfo("tint");
  ASSERT_EQ(info->params.size(), 1u);
  EXPECT_EQ(info->params[0].name, "ok");
  EXPECT_NE(debug_.text.find("Malformed parameter in filter/effect tint\n"), std::string::npos) << debug_.text;

  // Without a type the info as a whole counts as none, although its text is valid JSON. In the
  // next text the filter has its type and only parameter "p" lacks one, so just "p" is dropped.
  AddInfo("notype", R"({"name":"notype","parameters":[{"name":"p"}]})");
  EXPECT_EQ(g_EffectsManager.GetEffectInfo("notype")->kind, kEffectKindNone);
  AddInfo("untyped", R"({"name":"untyped","type":"filter","parameters":[{"name":"p"},{"name":"q","type":"int"}]})");
  ASSERT_EQ(g_EffectsManager.GetEffectInfo("untyped")->params.size(), 1u);
  EXPECT_EQ(g_EffectsManager.GetEffectInfo("untyped")->params[0].name, "q");
}

// With no info filed for "blur", the manager looks for a global variable named after the effect
// with "_info" added. The test puts a text there, uses the effect, then changes the text and
// expects the first reading to stand.
TEST_F(FilterTest, GlobalInfoStringIsReadOnceAtFirstUse) {
  QnObjectBase* savedGlobal = g_GlobalObject;
  RValue global;
  RValue_InitUndefined(&global);
  JS_NewStructObject(&global);
  // The collector has to know this stand-alone struct as a root for as long as it plays the part
  // of the global object.
  GC_AddRoot(global.pObj);
  g_GlobalObject = global.pObj;
  const int32_t id = Variable_FindOrAddByName("blur_info");
  RValue text;
  RValue_InitStringCopy(&text, R"({"name":"blur","type":"filter","parameters":[{"name":"p","type":"float","elements":1}]})");
  RValue_Assign(QnObjectBase_FindOrAllocOwnMember(g_GlobalObject, id), &text);
  FilterShdrImage image({{"blur_shader", kPassPixel}});
  Load(image);
  RValue fx;
  Fx(&fx, "blur");
  EXPECT_TRUE(EffectInstance_IsValue(&fx));
  EXPECT_NE(debug_.text.find("Info string found for filter/effect \"blur\":\n{\"name\":\"blur\""), std::string::npos)
      << debug_.text;
  // The replacement says "effect" where the first text said "filter". The kind staying filter
  // shows that the entry was kept and the variable was not read again.
  RValue_SetStringCopy(&text, R"({"name":"blur","type":"effect"})");
  RValue_Assign(QnObjectBase_FindOrAllocOwnMember(g_GlobalObject, id), &text);
  EXPECT_EQ(g_EffectsManager.GetEffectInfo("blur")->kind, kEffectKindFilter);
  // The old global object goes back before the root is removed and the value freed, so
  // g_GlobalObject does not point at a released struct in between.
  g_GlobalObject = savedGlobal;
  GC_RemoveRoot(global.pObj);
  RValue_Free(&global);
  RValue_Free(&text);
  RValue_Free(&fx);
}

// A game file holding a FEDS chunk, as the game-file writer lays it out.
struct FedsImage {
  std::vector<uint8_t> bytes;
  uint32_t payload = 0, payloadSize = 0;
  // Overwrites four bytes in the machine's own byte order. The offset is counted from the start of
  // the image and is not checked here, so the caller has to keep it at least four bytes before the
  // end.
  void Patch(size_t at, uint32_t v) { memcpy(bytes.data() + at, &v, 4); }
  explicit FedsImage(const std::vector<gamefile::FedsDefinition>& defs) {
    gamefile::GameFileWriter w;
    // The chunk is a reference into the writer, so its offset and size are taken before the writer
    // ends with the constructor.
    const gamefile::Chunk& feds = gamefile::WriteFEDS(w, defs);
    bytes = w.Build();
    payload = w.PayloadOffset(feds);
    payloadSize = feds.Size();
  }
  GameFileView View() const { return GameFileView{bytes.data(), static_cast<uint32_t>(bytes.size()), 0}; }
  GameFileChunk Chunk() const { return GameFileChunk{GameFile_Tag("FEDS"), payload, payloadSize}; }
};

TEST_F(FilterTest, FedsChunkIsVouchedForBeforeItsInfosAreRead) {
  // "ripple" names no script and gets its shader name from its own name plus "_shader". "glow"
  // gives a scriptname, which is used as it stands.
  FedsImage good({{"ripple", R"({"name":"ripple","type":"filter"})"}, {"glow", R"({"name":"glow","type":"effect","scriptname":"glowMaker"})"}});
  std::string why;
  ASSERT_TRUE(Effects_CheckFEDS(good.View(), good.Chunk(), &why)) << why;
  Effects_LoadFEDS(good.bytes.data() + good.payload, good.payloadSize, good.bytes.data());
  EXPECT_EQ(g_EffectsManager.GetEffectInfo("ripple")->shaderOrScript, "ripple_shader");
  EXPECT_EQ(g_EffectsManager.GetEffectInfo("glow")->shaderOrScript, "glowMaker");

  struct Damage {
    const char* what;
    size_t at;      // offset in the image
    uint32_t value;
  };
  // The payload holds the definition count at byte 4 and the definition offsets from byte 8. An
  // offset counts from the start of the file and leads to a pair: the name's offset, then the info
  // text's offset 4 bytes on.
  const uint32_t firstDef = good.payload + 8;
  uint32_t defAt;
  memcpy(&defAt, good.bytes.data() + firstDef, 4);
  // One damage for each step the reader takes: the count, the offset of a definition (too large,
  // then zero), and the two text offsets inside a definition. A count of 1000 would need 4000
  // bytes of offsets.
  const Damage damages[] = {{"count beyond the chunk", good.payload + 4, 1000},
                            {"definition outside the file", firstDef, 0xFFFFFF00u},
                            {"zero definition", firstDef, 0},
                            {"name text outside the file", defAt, 0x7FFFFFF0u},
                            {"info text not a text", defAt + 4, 3}};
  for (const Damage& d : damages) {
    // A fresh copy for each case, so that a refusal comes from this one damage and not from an
    // earlier one. Positions found in the good image hold for the copy, as they are offsets and
    // not pointers.
    FedsImage bad = good;
    bad.Patch(d.at, d.value);
    EXPECT_FALSE(Effects_CheckFEDS(bad.View(), bad.Chunk(), &why)) << d.what;
  }
}

// At game start a layer named "filter_wave" is matched to the shader "_filter_wave_shader": an
// underscore in front, "_shader" behind. "filter_lost" has no such shader, so it gets no effect
// and its id stays out of the room's effect list.
TEST_F(FilterTest, GameStartGivesFilterLayersTheirShaderByName) {
  FilterShdrImage image({{"_filter_wave_shader", kPassPixel}});
  Load(image);
  auto* templ = new CRoom();
  CLayer* wave = CLayerManager::AddLayer(templ, 0, "filter_wave", kLayerTypeRoom);
  CLayer* lost = CLayerManager::AddLayer(templ, 1, "filter_lost", kLayerTypeRoom);
  Room_AddTemplate(templ, "rm");
  g_EffectsManager.Init();
  EXPECT_TRUE(EffectInstance_IsValue(&wave->effect));
  EXPECT_FALSE(EffectInstance_IsValue(&lost->effect));
  EXPECT_EQ(templ->fxLayerIds, std::vector<int32_t>{wave->id});
  // Game end takes the effects off again, and the next start builds them anew.
  g_EffectsManager.Cleanup();
  EXPECT_FALSE(EffectInstance_IsValue(&wave->effect));
  EXPECT_TRUE(templ->fxLayerIds.empty());
  g_EffectsManager.Init();
  EXPECT_TRUE(EffectInstance_IsValue(&wave->effect));
  g_EffectsManager.Cleanup();
  // The template's layers are released before Room_FreeAll frees the template itself.
  CLayerManager::CleanUpRoomLayers(templ);
  Room_FreeAll();
}

// ---- Built-ins --------------------------------------------------------------------------------------

TEST_F(FilterTest, RefusedFilterCreationLeavesNoRootBehindAndTheNextCallMakesIt) {
  FilterShdrImage image({{"wave_shader", kPassPixel}});
  Load(image);
  ReportsThrownAsInAGame reports;
  // Taken before the first attempt; a call that gives back its roots, whether it succeeds or is
  // refused midway, leaves the stack at this same entry.
  QnObjectBase* const top = GC_TopRoot();
  int64_t allowed = 0;
  // Lets 0, then 1, then 2 allocations through before refusing one, so the creation is broken off
  // at each of its allocations in turn. The loop ends with the first call that finishes without
  // meeting a refusal.
  for (;; ++allowed) {
    SCOPED_TRACE("allocation " + std::to_string(allowed) + " refused");
    BuiltinCall call;
    call.Text("wave");
    const RefusedCall refused = BuiltinKit_CallRefusing(F_FxCreate, call.result, call.Count(), call.Args(), allowed);
    // A root left on the stack would keep the half-made host for the rest of the game.
    EXPECT_EQ(GC_TopRoot(), top);
    if (!refused.came) {
      EXPECT_TRUE(EffectInstance_IsValue(&call.result));
      break;
    }
    EXPECT_TRUE(refused.thrown);
    // An ordinary call right after the refused one has to succeed; a half-filed info or shader
    // entry left by the failure would show here.
    BuiltinCall again;
    EXPECT_TRUE(EffectInstance_IsValue(&again.Text("wave").RunByName("fx_create")));
  }
  // Had the first call passed with no allocation allowed, no refusal would have been tried and the
  // loop would have proved nothing.
  EXPECT_GT(allowed, 0);
}

TEST_F(FilterTest, FxBuiltinsReadAndWriteTheHostsParameters) {
  AddInfo("wave", R"({"name":"wave","type":"filter","parameters":[{"name":"p","type":"float","elements":1}]})");
  // "lost" has an info but no shader and cannot be created. "plain" is the opposite case, a shader
  // without an info: it is created, but has no parameter names to give, so that query answers -1.
  AddInfo("lost", R"({"name":"lost","type":"filter"})");
  FilterShdrImage image({{"wave_shader", kPassPixel}, {"plain_shader", kPassPixel}});
  Load(image);
  BuiltinCall missing;
  EXPECT_EQ(RValue_ToReal(&missing.Text("lost").RunByName("fx_create")), -1.0);

  RValue plain;
  Fx(&plain, "plain");
  ASSERT_TRUE(EffectInstance_IsValue(&plain));
  BuiltinCall name, names;
  EXPECT_STREQ(RValue_StringOrEmpty(&name.Value(plain).RunByName("fx_get_name")), "plain");
  EXPECT_EQ(RValue_ToReal(&names.Value(plain).RunByName("fx_get_parameter_names")), -1.0);

  RValue fx;
  Fx(&fx, "wave");
  BuiltinCall set3;
  // Three values go to a parameter declared with one element. They are kept as an array of 3 and
  // not cut to the declared size.
  set3.Value(fx).Text("p").Real(1).Real(2).Real(3).RunByName("fx_set_parameter");
  BuiltinCall get;
  RValue& p = get.Value(fx).Text("p").RunByName("fx_get_parameter");
  ASSERT_EQ(RValue_Kind(&p), VALUE_ARRAY);
  EXPECT_EQ(p.pRefArray->length, 3);

  RValue values;
  RValue_InitUndefined(&values);
  JS_NewStructObject(&values);
  values.pObj->AddRealByName("p", 5, 0);
  // "zz" is not a parameter of the filter. The whole struct is still accepted: "p" changes from
  // the array to a plain 5, while "zz" is passed over and does not become a member.
  values.pObj->AddRealByName("zz", 1, 0);
  BuiltinCall setAll;
  setAll.Value(fx).Value(values).RunByName("fx_set_parameters");
  BuiltinCall get2, getZz;
  EXPECT_EQ(RValue_ToReal(&get2.Value(fx).Text("p").RunByName("fx_get_parameter")), 5.0);
  EXPECT_EQ(RValue_ToReal(&getZz.Value(fx).Text("zz").RunByName("fx_get_parameter")), -1.0);

  BuiltinCall all;
  RValue& params = all.Value(fx).RunByName("fx_get_parameters");
  ASSERT_EQ(RValue_Kind(&params), VALUE_OBJECT);
  EXPECT_STREQ(params.pObj->className, "EffectParameterObject");
  EXPECT_EQ(RValue_ToReal(QnObjectBase_FindMemberByName(params.pObj, "p")), 5.0);
  EXPECT_EQ(QnObjectBase_FindMemberByName(params.pObj, "zz"), nullptr);

  BuiltinCall single0, set, single1;
  EXPECT_EQ(RValue_ToReal(&single0.Value(fx).RunByName("fx_get_single_layer")), 0.0);
  set.Value(fx).Bool(true).RunByName("fx_set_single_layer");
  EXPECT_EQ(RValue_ToReal(&single1.Value(fx).RunByName("fx_get_single_layer")), 1.0);

  BuiltinCall bad;
  bad.Real(5).RunByName("fx_get_name");
  EXPECT_EQ(Error_LastMessage(), "fx_get_name() - parameter should be an FX object");

  CLayer* layer = CLayerManager::AddLayer(&room_, 0, "Things", kLayerTypeRoom);
  SetOnLayer(layer, fx);
  // Setting the same effect twice must not list the layer twice, since the room's id list tells
  // which layers have effects to work on.
  SetOnLayer(layer, fx);
  EXPECT_EQ(room_.fxLayerIds, std::vector<int32_t>{layer->id});
  BuiltinCall getFx, enabled, clear, enabledMissing;
  // The lower-case name finds the layer "Things", so the lookup ignores case. Comparing object
  // pointers shows that the script gets back the same instance and not a copy.
  EXPECT_EQ(getFx.Text("things").RunByName("layer_get_fx").pObj, fx.pObj);
  // A layer that does not exist is answered with 1, the same as an enabled one, and not with -1.
  EXPECT_EQ(RValue_ToReal(&enabledMissing.Text("nosuchlayer").RunByName("layer_fx_is_enabled")), 1.0);
  clear.Text("Things").RunByName("layer_clear_fx");
  EXPECT_TRUE(room_.fxLayerIds.empty());
  EXPECT_EQ(RValue_Kind(&layer->effect), VALUE_UNDEFINED);
  RValue_Free(&values);
  RValue_Free(&fx);
  RValue_Free(&plain);
}

// ---- Script effects ---------------------------------------------------------------------------------

int g_FilterTestSteps = 0;
// The methods below are native functions without state, so they leave their marks in these
// globals. The texts are kept in call order, which lets a test ask what ran last.
std::vector<std::string> g_FilterTestCalls;

void FilterTest_GlowStep(RValue&, QnObjectBase*, QnObjectBase*, int, RValue*) { ++g_FilterTestSteps; }
void FilterTest_GlowRoomStart(RValue&, QnObjectBase*, QnObjectBase*, int, RValue*) {
  g_FilterTestCalls.push_back("room_start");
}
void FilterTest_GlowCleanup(RValue&, QnObjectBase*, QnObjectBase*, int, RValue*) { g_FilterTestCalls.push_back("cleanup"); }
// The constructor script: the struct gets its methods and a mark.
void FilterTest_GlowConstructor(RValue&, QnObjectBase* self, QnObjectBase*, int, RValue*) {
  // Nothing else adds this member, so finding it on a host shows that the constructor script
  // really ran on that struct.
  self->AddRealByName("made", 1, 0);
  self->AddObjectByName("step", JS_NewFunctionObject(FilterTest_GlowStep, 0, false), 0);
  self->AddObjectByName("room_start", JS_NewFunctionObject(FilterTest_GlowRoomStart, 0, false), 0);
  self->AddObjectByName("cleanup", JS_NewFunctionObject(FilterTest_GlowCleanup, 0, false), 0);
}

// Adds what a script effect needs: a global object, a script entry and a constructor function. The
// effect name must match both the script in the table and the function of the same name on the
// global object.
class ScriptEffect : public FilterTest {
 protected:
  void SetUp() override {
    FilterTest::SetUp();
    savedGlobal_ = g_GlobalObject;
    RValue_InitUndefined(&global_);
    JS_NewStructObject(&global_);
    GC_AddRoot(global_.pObj);
    g_GlobalObject = global_.pObj;
    Script_Init();
    auto* script = new CScript();
    script->name = "_effect_glow";
    Script_Append(script);
    QnObjectBase* ctor = JS_NewFunctionObject(FilterTest_GlowConstructor, 0, true);
    // Marks the function as one that may construct a struct; the creation of an effect runs it
    // with the new struct as self.
    ctor->flags |= kObjectConstructor;
    g_GlobalObject->AddObjectByName("_effect_glow", ctor, 0);
    g_FilterTestSteps = 0;
    g_FilterTestCalls.clear();
  }
  void TearDown() override {
    // Effects and rooms go first, while the global object and the scripts they were made from
    // still exist. The base TearDown comes last because it clears the tables used up to here.
    g_EffectsManager.Cleanup();
    Room_FreeAll();
    Script_Init();
    g_GlobalObject = savedGlobal_;
    GC_RemoveRoot(global_.pObj);
    RValue_Free(&global_);
    FilterTest::TearDown();
  }
  RValue global_;
  QnObjectBase* savedGlobal_ = nullptr;
};

TEST_F(ScriptEffect, RoomLayerGetsItsStructAtGameStartAndSteppedOncePerFrame) {
  auto* templ = new CRoom();
  // The layer name lacks the leading underscore of the script "_effect_glow"; it is added in the
  // lookup at game start, as for filter layers. The layer "plain" matches nothing and stays free
  // for the second half of the test.
  CLayer* glow = CLayerManager::AddLayer(templ, 0, "effect_glow", kLayerTypeRoom);
  CLayerManager::AddLayer(templ, 10, "plain", kLayerTypeRoom);
  Room_AddTemplate(templ, "rm");
  g_EffectsManager.Init();
  ASSERT_TRUE(EffectInstance_IsValue(&glow->effect)) << Error_LastMessage();
  QnObjectBase* host = EffectInstance_GetHost(&glow->effect);
  ASSERT_NE(host, nullptr);
  EXPECT_NE(QnObjectBase_FindMemberByName(host, "made"), nullptr) << Error_LastMessage();
  EXPECT_EQ(templ->fxLayerIds, std::vector<int32_t>{glow->id});
  // The live room made from the template knows its effect layers.
  CRoom live;
  CLayerManager::CopyRoomLayers(&live, templ);
  // The live room lists the template's layer id, so copying keeps layer ids as they are.
  EXPECT_EQ(live.fxLayerIds, std::vector<int32_t>{glow->id});
  CLayerManager::CleanUpRoomLayers(&live);

  // The same instance on a second layer is still stepped once per step.
  CLayer* second = CLayerManager::GetLayerFromName(templ, "plain");
  // Setting the effect directly on the layer does not enter the layer in the room's list, so its
  // id is added by hand in the next line.
  Layer_SetFX(second, &glow->effect);
  templ->AddFXLayerID(second->id);
  g_EffectsManager.Step(templ);
  g_EffectsManager.Step(templ);
  // Two steps with two layers sharing one instance would give 4 if the step ran per layer; 2 shows
  // that it runs per instance.
  EXPECT_EQ(g_FilterTestSteps, 2);
  // A layer whose effect is disabled is not stepped (the flag is taken at the step).
  BuiltinCall off;
  // The built-ins below look their layers up in the current room, so the template stands in for it
  // until both are switched off.
  CurrentRoom = templ;
  off.Text("effect_glow").Bool(false).RunByName("layer_enable_fx");
  BuiltinCall offSecond;
  // The enabled flag belongs to the layer and not to the instance. With one layer left on, the
  // shared instance would still be stepped.
  offSecond.Text("plain").Bool(false).RunByName("layer_enable_fx");
  g_EffectsManager.Step(templ);
  EXPECT_EQ(g_FilterTestSteps, 2);
  CurrentRoom = &room_;

  g_EffectsManager.CallLayerMethods("room_start", templ, false);
  // Unlike the step, a layer method is called once for each layer, so the shared instance is
  // reached twice. Both layers are still disabled here, so with `false` as the last argument the
  // flag does not hold the call back.
  EXPECT_EQ(g_FilterTestCalls, (std::vector<std::string>{"room_start", "room_start"}));
  // The collector's dispose call reaches the struct's own cleanup.
  RValue* dispose = QnObjectBase_FindMemberByName(host, "@@Dispose@@");
  ASSERT_NE(dispose, nullptr);
  FilterHost_InvokeMethod(host, "@@Dispose@@", 0, nullptr);
  EXPECT_EQ(g_FilterTestCalls.back(), "cleanup");
  CLayerManager::CleanUpRoomLayers(templ);
}

void FilterTest_GlowFails(RValue&, QnObjectBase*, QnObjectBase*, int, RValue*) { Error_Show("the glow failed"); }

TEST_F(ScriptEffect, MethodThatFailsEndsItsStepOrLayerCallWithNoRootLeftBehind) {
  auto* templ = new CRoom();
  CLayer* glow = CLayerManager::AddLayer(templ, 0, "effect_glow", kLayerTypeRoom);
  Room_AddTemplate(templ, "rm");
  g_EffectsManager.Init();
  QnObjectBase* host = EffectInstance_GetHost(&glow->effect);
  ASSERT_NE(host, nullptr);
  // The constructor has already put working methods on the host; adding a function under the same
  // name replaces them for this instance alone.
  host->AddObjectByName("step", JS_NewFunctionObject(FilterTest_GlowFails, 0, false), 0);
  host->AddObjectByName("room_start", JS_NewFunctionObject(FilterTest_GlowFails, 0, false), 0);
  QnObjectBase* const top = GC_TopRoot();
  // With throwing on, the failing method's report leaves as an exception through the manager,
  // which is the path on which a root could be left behind. It goes off again after the loop so
  // that later code reports in the normal way.
  Error_SetThrowEnabled(true);
  for (const char* call : {"step", "room_start"}) {
    SCOPED_TRACE(call);
    bool thrown = false;
    try {
      if (strcmp(call, "step") == 0) g_EffectsManager.Step(templ);
      else g_EffectsManager.CallLayerMethods(call, templ, false);
    } catch (const QnVLSException&) {
      thrown = true;
    }
    EXPECT_TRUE(thrown);
    // A root left on the stack would keep the instance (and its host) for the rest of the game.
    EXPECT_EQ(GC_TopRoot(), top);
  }
  Error_SetThrowEnabled(false);
  CLayerManager::CleanUpRoomLayers(templ);
}

TEST_F(ScriptEffect, FxCreateConstructsTheNamedScriptOrFails) {
  RValue fx;
  // fx_create takes the full script name with its underscore, as no layer name is being translated
  // here. A name with no script behind it gives -1.
  Fx(&fx, "_effect_glow");
  ASSERT_TRUE(EffectInstance_IsValue(&fx)) << Error_LastMessage();
  EXPECT_NE(QnObjectBase_FindMemberByName(EffectInstance_GetHost(&fx), "made"), nullptr);
  RValue_Free(&fx);
  BuiltinCall missing;
  EXPECT_EQ(RValue_ToReal(&missing.Text("effect_nothing").RunByName("fx_create")), -1.0);
}

// ---- The filter pass --------------------------------------------------------------------------------

class FilterPass : public FilterTest {
 protected:
  // A blue over the whole frame (depth 100), B red on the left half below y 24 with the filter (depth 0),
  // C green in the top-right corner (depth -100).
  void BuildLayers(const char* filter, bool singleLayer) {
    // In the 64 x 64 frame B covers x 0 to 31 and y 24 to 63, and C covers x 48 to 63 and y 0 to
    // 15. Larger depths are drawn first, so the order is A, B, C, and the filter on B sees A and B
    // but not yet C.
    g_FilterTestQuads[0] = {0, 0, kSize, kSize, 0xFF0000};
    g_FilterTestQuads[1] = {0, 24, kSize / 2, kSize - 24, 0x0000FF};
    g_FilterTestQuads[2] = {48, 0, 16, 16, 0x00FF00};
    QuadLayer(100, "A", FilterTest_DrawQuad<0>);
    CLayer* b = QuadLayer(0, "B", FilterTest_DrawQuad<1>);
    QuadLayer(-100, "C", FilterTest_DrawQuad<2>);
    // Without a filter name the three layers stay plain, for a reference frame or for tests that
    // set effects of their own.
    if (filter == nullptr) return;
    RValue fx;
  Fx(&fx, filter);
    ASSERT_TRUE(EffectInstance_IsValue(&fx)) << filter;
    BuiltinCall set;
    set.Value(fx).Bool(singleLayer).RunByName("fx_set_single_layer");
    SetOnLayer(b, fx);
    RValue_Free(&fx);
  }
  std::vector<std::vector<int>> Probe() {
    // Points on A, on B, on C and near their edges. They are placed to show a capture laid back
    // upside down: B would then cover y 0 to 39, turning (8, 4) red and (8, 60) blue.
    return {FramePixel(52, 40), FramePixel(8, 40), FramePixel(56, 8), FramePixel(8, 4), FramePixel(40, 60),
            FramePixel(56, 56), FramePixel(8, 20), FramePixel(8, 60)};
  }
};

TEST_F(FilterPass, InvertFilterWorksOnAllDrawnSoFarOrOnItsOwnLayer) {
  FilterShdrImage image({{"invert_shader", kInvertPixel}});
  Load(image);
  const std::vector<int> yellow{255, 255, 0, 255}, cyan{0, 255, 255, 255}, green{0, 255, 0, 255},
      blue{0, 0, 255, 255};
  for (bool single : {false, true}) {
    BuildLayers("invert", single);
    Room_DrawPass();
    EXPECT_EQ(Error_LastMessage(), "");
    // In full mode the blue of A is inverted to yellow. In single-layer mode the capture is empty
    // outside B: with alpha 0 the shader gives 0 - 0 = 0 there, so A shows through unchanged. B's
    // red turns cyan in both modes, and C is drawn after the filter has finished.
    EXPECT_EQ(FramePixel(52, 40), single ? blue : yellow) << single;  // A only
    EXPECT_EQ(FramePixel(8, 40), cyan) << single;                     // B
    EXPECT_EQ(FramePixel(56, 8), green) << single;                    // C
    EXPECT_EQ(FramePixel(56, 56), single ? blue : yellow) << single;  // not C
    EXPECT_EQ(FramePixel(8, 8), single ? blue : yellow) << single;    // above B
    CLayerManager::CleanUpRoomLayers(&room_);
    // The id list is emptied apart from the layers, so the next round does not begin with ids of
    // layers that are gone.
    room_.ClearFXLayerIDs();
  }
}

TEST_F(FilterPass, PassThroughFilterLeavesTheFrameAsItWasInBothModes) {
  FilterShdrImage image({{"pass_shader", kPassPixel}});
  Load(image);
  BuildLayers(nullptr, false);
  Room_DrawPass();
  // The reference is a frame drawn with no effect at all. Both modes have to match it at the eight
  // points, so a shift, a flip or a double blend by the extra surface would show.
  const std::vector<std::vector<int>> plain = Probe();
  CLayerManager::CleanUpRoomLayers(&room_);
  for (bool single : {false, true}) {
    BuildLayers("pass", single);
    Room_DrawPass();
    EXPECT_EQ(Probe(), plain) << single;
    CLayerManager::CleanUpRoomLayers(&room_);
    room_.ClearFXLayerIDs();
  }
}

// B's begin script, run between its filter's "layer_begin" and "layer_end": the filter leaves
// single-layer mode and its capture is handed back.
RValue g_FilterTestFx;
void FilterTest_MeddleThenDraw(RValue&, QnObjectBase*, QnObjectBase*, int, RValue*) {
  BuiltinCall off;
  off.Value(g_FilterTestFx).Bool(false).RunByName("fx_set_single_layer");
  FilterHost_InvokeMethod(EffectInstance_GetHost(&g_FilterTestFx), "cleanup", 0, nullptr);
  // The quad drawer ignores its arguments; the effect is passed merely because the result
  // parameter needs some RValue to refer to.
  FilterTest_DrawQuad<1>(g_FilterTestFx, nullptr, nullptr, 0, nullptr);
}

TEST_F(FilterPass, LayerEndUndoesItsBeginWhateverTheScriptChangedBetween) {
  FilterShdrImage image({{"invert_shader", kInvertPixel}});
  Load(image);
  BuildLayers(nullptr, false);
  CLayer* b = CLayerManager::GetLayerFromName(&room_, "B");
  RValue method;
  RValue_InitObject(&method, JS_NewFunctionObject(FilterTest_MeddleThenDraw, 0, false));
  // Takes the place of the plain quad script that BuildLayers gave to B.
  b->SetBeginScript(&method);
  RValue_Free(&method);
  // Kept in a global because the begin script has to reach the same instance in the middle of the
  // draw.
  Fx(&g_FilterTestFx, "invert");
  BuiltinCall single;
  // Single-layer mode is on when the layer begins, so a capture is set up; the script then turns
  // the mode off. The end must go by what the begin did, not by the mode it finds.
  single.Value(g_FilterTestFx).Bool(true).RunByName("fx_set_single_layer");
  SetOnLayer(b, g_FilterTestFx);
  // Both depths are compared with their values before the pass and not with zero, so the test does
  // not depend on what the fixture has already pushed.
  const int32_t stackBefore = GR_Surface_StackDepth();
  const int32_t statesBefore = g_RenderStateManager.StackDepth();
  Room_DrawPass();
  EXPECT_EQ(GR_Surface_StackDepth(), stackBefore);
  EXPECT_EQ(g_RenderStateManager.StackDepth(), statesBefore);
  for (const TempSurfaceEntry& e : g_EffectsManager.tempSurfaces) EXPECT_FALSE(e.inUse);
  // What follows the layer is drawn to the frame again, not into a forgotten capture.
  EXPECT_EQ(FramePixel(56, 8), (std::vector<int>{0, 255, 0, 255}));
  RValue_Free(&g_FilterTestFx);
}

TEST_F(FilterPass, FloatParameterReachesItsUniformTimeModulatedWhenAsked) {
  FilterShdrImage image({{"tint_shader", kTintPixel}, {"pulse_shader", kTintPixel}});
  Load(image);
  AddInfo("tint", R"({"name":"tint","type":"filter","parameters":[{"name":"g_Amount","type":"float","elements":1,"default":1}]})");
  // With a period the value runs from 0 with the filter's time, which has not started yet.
  AddInfo("pulse", R"({"name":"pulse","type":"filter","parameters":[{"name":"g_Amount","type":"float","elements":1,"convertValueToTimeModulated":1}]})");
  struct Case {
    const char* filter;
    // The accepted range for red. "tint" has a default of 1, so a value near half shows that the
    // set 0.5 arrived. "pulse" uses the same shader and the same 0.5, but as a period: at time 0
    // the uniform is 0, and so is red.
    int lowRed, highRed;
  } cases[] = {{"tint", 127, 128}, {"pulse", 0, 0}};
  g_FilterTestQuads[3] = {0, 0, kSize, kSize, 0xFFFFFF};
  for (const Case& c : cases) {
    CLayer* layer = QuadLayer(0, "White", FilterTest_DrawQuad<3>);
    RValue fx;
    Fx(&fx, c.filter);
    BuiltinCall set;
    set.Value(fx).Text("g_Amount").Real(0.5).RunByName("fx_set_parameter");
    SetOnLayer(layer, fx);
    Room_DrawPass();
    const std::vector<int> pixel = FramePixel(10, 10);
    ASSERT_EQ(pixel.size(), 4u);
    EXPECT_GE(pixel[0], c.lowRed) << c.filter;
    EXPECT_LE(pixel[0], c.highRed) << c.filter;
    // Full green rules out a black or undrawn frame, which would also satisfy the red range of 0
    // for "pulse".
    EXPECT_EQ(pixel[1], 255) << c.filter;
    RValue_Free(&fx);
    CLayerManager::CleanUpRoomLayers(&room_);
    room_.ClearFXLayerIDs();
  }
}

// Red where the pattern's dimensions arrived as (4, 2), green from the pattern's top-left texel.
const std::string kPatternPixel = kPixelHead +
                                  "uniform sampler2D u_Pattern;\n"
                                  "uniform vec2 u_PatternDimensions;\n"
                                  "uniform vec2 u_PatternTexelSize;\n"
                                  "void main() {\n"
                                  "  bool sized = u_PatternDimensions == vec2(4.0, 2.0) && u_PatternTexelSize == vec2(0.25, 0.5);\n"
                                  "  fragColour = vec4(sized ? 1.0 : 0.0, texture(u_Pattern, vec2(0.125, 0.25)).g, 0.0, 1.0);\n"
                                  "}\n";

TEST_F(FilterPass, SamplerParameterBindsTheSpritesTextureAndSize) {
  AddInfo("pattern", R"({"name":"pattern","type":"filter","parameters":[{"name":"u_Pattern","type":"sampler","elements":1}]})");
  FilterShdrImage image({{"pattern_shader", kPatternPixel}});
  Load(image);
  // 4 x 2 texels: green at the top-left, black elsewhere.
  std::vector<uint8_t> blob(16 + 4 * 2 * 4, 0);
  // The image is a 16-byte header followed by the texels: the tag in bytes 0 to 3, width at 4,
  // height at 8, the last four bytes left at zero. With 4 * 2 texels of 4 bytes that makes 16 + 32
  // = 48 bytes.
  const uint32_t w = 4, h = 2;
  memcpy(blob.data(), "RAW ", 4);
  memcpy(blob.data() + 4, &w, 4);
  memcpy(blob.data() + 8, &h, 4);
  const uint8_t green[4] = {0, 255, 0, 255};
  memcpy(blob.data() + 16, green, 4);
  CSprite sprite;
  sprite.width = 4;
  sprite.height = 2;
  sprite.frameCount = 1;
  sprite.textures.push_back(GR_Texture_CreateFromImage(blob.data(), static_cast<uint32_t>(blob.size())));
  // The sprite table holds a pointer to a sprite on this test's stack, so the table is reset
  // before the test returns. The sprite's index here is 0, which is the value given to the
  // parameter below.
  CSprite* table[1] = {&sprite};
  Sprite_SetTable(table, 1);
  g_FilterTestQuads[3] = {0, 0, kSize, kSize, 0xFFFFFF};
  CLayer* layer = QuadLayer(0, "Patterned", FilterTest_DrawQuad<3>);
  RValue fx;
  Fx(&fx, "pattern");
  BuiltinCall set;
  set.Value(fx).Text("u_Pattern").Real(0).RunByName("fx_set_parameter");
  SetOnLayer(layer, fx);
  Room_DrawPass();
  // Red confirms the sizes: 4 x 2 texels and steps of 1/4 and 1/2. Green is sampled at (0.125,
  // 0.25), the centre of the first texel (0.5 / 4 and 0.5 / 2), so a full 255 means that the right
  // texture was bound the right way up.
  EXPECT_EQ(FramePixel(10, 10), (std::vector<int>{255, 255, 0, 255}));
  Sprite_SetTable(nullptr, 0);
  RValue_Free(&fx);
}

// Half-transparent white over the left half.
void FilterTest_DrawHalfAlphaQuad(RValue&, QnObjectBase*, QnObjectBase*, int, RValue*) {
  GpuTest_ColourQuad(0, 0, 32, 64, 0.0f, 0x80FFFFFFu);  // the 64 x 64 frame
}

// The captured layer is laid over the target with one over inverse source alpha in colour and in
// alpha alike: over an opaque target the result stays opaque.
TEST_F(FilterPass, SingleLayerFilterOverAnOpaqueTargetLeavesItOpaque) {
  FilterShdrImage image({{"pass_shader", kPassPixel}});
  Load(image);
  g_FilterTestQuads[0] = {0, 0, kSize, kSize, 0xFF0000};
  QuadLayer(100, "A", FilterTest_DrawQuad<0>);
  CLayer* b = QuadLayer(0, "B", FilterTest_DrawHalfAlphaQuad);
  RValue fx;
  Fx(&fx, "pass");
  BuiltinCall set;
  set.Value(fx).Bool(true).RunByName("fx_set_single_layer");
  SetOnLayer(b, fx);
  Room_DrawPass();
  EXPECT_EQ(Error_LastMessage(), "");
  const std::vector<int> under = FramePixel(8, 8), beside = FramePixel(56, 8);
  ASSERT_EQ(under.size(), 4u);
  // The quad's alpha is 0x80, or 128/255. Over the opaque target the sum is 128/255 + 1 * (1 -
  // 128/255) = 1. Multiplying the source alpha by itself first would leave the frame partly
  // transparent.
  EXPECT_EQ(under[3], 255) << "alpha under the half-transparent layer";
  // White times 128/255 gives a red of 128 over a background with none. A second multiplication by
  // alpha would bring it down to about 64, far outside the tolerance.
  EXPECT_NEAR(under[0], 128, 2);
  // Here the layer drew nothing, so its capture has alpha 0 and the blue below must stay exact.
  EXPECT_EQ(beside, (std::vector<int>{0, 0, 255, 255}));
  RValue_Free(&fx);
}

// A sampler parameter given a text, or a reference that is not a sprite's, is reported; the pass
// it fails gives back its surfaces, states and shader, and the next frame draws as before.
TEST_F(FilterPass, RefusedSamplerParameterIsReportedAndUndoesThePass) {
  AddInfo("pattern", R"({"name":"pattern","type":"filter","parameters":[{"name":"u_Pattern","type":"sampler","elements":1}]})");
  FilterShdrImage image({{"pattern_shader", kPatternPixel}});
  Load(image);
  g_FilterTestQuads[3] = {0, 0, kSize, kSize, 0xFFFFFF};
  // Four rounds: both modes, each with a text and with a layer reference. The modes acquire
  // different things before the parameter is refused, so undoing the pass is tried for each.
  for (bool single : {false, true}) {
    for (bool text : {true, false}) {
      SCOPED_TRACE(std::string(single ? "single layer, " : "all drawn, ") + (text ? "text" : "layer reference"));
      CLayer* layer = QuadLayer(0, "Patterned", FilterTest_DrawQuad<3>);
      RValue fx;
      Fx(&fx, "pattern");
      BuiltinCall mode;
      mode.Value(fx).Bool(single).RunByName("fx_set_single_layer");
      BuiltinCall set;
      set.Value(fx).Text("u_Pattern");
      if (text) set.Text("spr_wall");
      else set.Ref(kRefTypeLayer, layer->id);
      set.RunByName("fx_set_parameter");
      SetOnLayer(layer, fx);
      const int32_t stackBefore = GR_Surface_StackDepth();
      const int32_t statesBefore = g_RenderStateManager.StackDepth();
      Error_ClearLast();
      // Lets the report leave the draw pass as an exception, so the checks below see the state
      // after unwinding. Throwing goes off again at once, before the clean second frame is drawn.
      Error_SetThrowEnabled(true);
      bool threw = false;
      try {
        Room_DrawPass();
      } catch (...) {
        threw = true;
      }
      Error_SetThrowEnabled(false);
      EXPECT_TRUE(threw) << "reported";
      EXPECT_EQ(GR_Surface_StackDepth(), stackBefore);
      EXPECT_EQ(g_RenderStateManager.StackDepth(), statesBefore);
      // Both the shader asked for and the one in effect have to be gone; otherwise the next
      // frame's plain quads would be drawn through the pattern filter.
      EXPECT_EQ(Shader_GetRequested(), nullptr);
      EXPECT_EQ(Shader_GetApplied(), nullptr);
      for (const TempSurfaceEntry& e : g_EffectsManager.tempSurfaces) EXPECT_FALSE(e.inUse);
      // Nothing was bound: the pattern's sizes never reached the shader.
      EXPECT_NE(FramePixel(10, 10), (std::vector<int>{255, 0, 0, 255}));
      // Without the filter, the next frame is the layer as drawn.
      BuiltinCall clear;
      clear.Text("Patterned").RunByName("layer_clear_fx");
      // Clears the refused parameter's message, so the empty error expected below speaks for the
      // second frame alone.
      Error_ClearLast();
      Room_DrawPass();
      EXPECT_EQ(Error_LastMessage(), "");
      EXPECT_EQ(FramePixel(10, 10), (std::vector<int>{255, 255, 255, 255}));
      RValue_Free(&fx);
      CLayerManager::CleanUpRoomLayers(&room_);
      room_.ClearFXLayerIDs();
    }
  }
}

TEST_F(FilterPass, SameSizeFiltersShareOnePoolSurfaceFreedAfterTwoIdleFrames) {
  FilterShdrImage image({{"pass_shader", kPassPixel}});
  Load(image);
  BuildLayers(nullptr, false);
  CLayer* first = CLayerManager::GetLayerFromName(&room_, "A");
  CLayer* second = CLayerManager::GetLayerFromName(&room_, "C");
  RValue fx1, fx2;
  Fx(&fx1, "pass");
  Fx(&fx2, "pass");
  // Both filters work on all that is drawn so far, so each needs a surface the size of the frame.
  // The one on A is finished before the one on C begins, and the surface it hands back can serve
  // again: one pool entry, not two.
  SetOnLayer(first, fx1);
  SetOnLayer(second, fx2);
  Room_DrawPass();
  ASSERT_EQ(g_EffectsManager.tempSurfaces.size(), 1u);
  const int32_t surface = g_EffectsManager.tempSurfaces[0].surface;
  EXPECT_FALSE(g_EffectsManager.tempSurfaces[0].inUse);
  Room_DrawPass();
  EXPECT_EQ(g_EffectsManager.tempSurfaces.size(), 1u);
  // The second frame takes the same surface from the pool; a new id would mean that it is made
  // afresh in each frame.
  EXPECT_EQ(g_EffectsManager.tempSurfaces[0].surface, surface);
  BuiltinCall clear1, clear2;
  clear1.Text("A").RunByName("layer_clear_fx");
  clear2.Text("C").RunByName("layer_clear_fx");
  // No filter draws any more, so these steps just age the entry. It outlasts two of them and goes
  // with the third.
  for (int step = 0; step < 2; ++step) {
    g_EffectsManager.Step(&room_);
    EXPECT_EQ(g_EffectsManager.tempSurfaces.size(), 1u) << step;
  }
  g_EffectsManager.Step(&room_);
  EXPECT_TRUE(g_EffectsManager.tempSurfaces.empty());
  // Leaving the pool list is not enough; the surface itself has to be freed as well.
  EXPECT_FALSE(GR_Surface_Exists(surface));
  RValue_Free(&fx1);
  RValue_Free(&fx2);
}

}  // namespace
