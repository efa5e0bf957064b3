// fuzz_outside_replay: the outside-data fuzz target as a plain program, for the normal toolchain
// and the unit-test run, and the writer of its seed corpus. The seeds are small valid files of
// each kind, made here with the engine's own writers (PNG, the data structures' text forms,
// compressed buffers, base64, secure map files) or the libraries the engine reads them with
// (libjpeg, giflib, bzip2, libzip), an Ogg Vorbis tone that the test-sound writer made (--ogg),
// the GIF whose large canvas once made decoding slow, and a zip whose records all point at one
// entry's data (which once wrote every record in full). Each starts with its reader's byte.
//
// A run goes through the seeds, a fixed set of their mutations (bytes flipped, replaced, inserted,
// removed and repeated, always from the same generator state), the regression inputs below, then
// any files named on the command line. The large-canvas GIF runs once, unmutated: each mutation
// of it would reserve another 1 GiB canvas. Any crash ends it with a signal; otherwise it exits 0.
// Usage: fuzz_outside_replay [--ogg TONE.ogg] [--write-seeds FOLDER | FILE...]
#include <bzlib.h>
#include <gif_lib.h>
#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

// libjpeg's header needs size_t and FILE declared first.
#include <jpeglib.h>

#include "OutsideData.h"
#include "ReplayRandom.h"
#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_FileHandles.h"
#include "Files/Graphics_API/PNG_Main.h"
#include "Files/Support/DS_Secure.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace outside_fuzz {
namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<uint8_t>;

constexpr int32_t kMutationsPerSeed = 60;
constexpr int32_t kSeedSide = 8;
constexpr int32_t kJpegQuality = 75;

struct OutsideSeed {
  std::string name;
  Bytes bytes;  // the reader's byte, then the file
  bool mutate = true;
};

// Inputs that once showed a fault, each with the reader's byte first.
struct OutsideRegression {
  const char* what;
  Bytes bytes;
};
const std::vector<OutsideRegression>& Outside_Regressions() {
  static const std::vector<OutsideRegression> kRegressions = {
      {"an empty Ogg Vorbis image: the memory reader copied from no memory", {kOutsideVorbis}},
  };
  return kRegressions;
}

// ---- seed writers --------------------------------------------------------------------------------

Bytes Seed_Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

void Seed_Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Seed_Put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Seed_PutTag(Bytes& b, const char* tag) { b.insert(b.end(), tag, tag + 4); }

// An RGBA gradient with a transparent corner, so that colour and alpha both vary.
Bytes Seed_Pixels(int32_t w, int32_t h) {
  Bytes p;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      p.push_back(static_cast<uint8_t>(x * 32));
      p.push_back(static_cast<uint8_t>(y * 32));
      p.push_back(static_cast<uint8_t>((x + y) * 16));
      p.push_back(x + y < 2 ? 0 : 255);
    }
  }
  return p;
}

Bytes Seed_Png() {
  Bytes out;
  PNG_EncodeToMemory(Seed_Pixels(kSeedSide, kSeedSide / 2).data(), kSeedSide, kSeedSide / 2, &out);
  return out;
}

Bytes Seed_Jpeg(bool grey, bool progressive) {
  jpeg_compress_struct c;
  jpeg_error_mgr error;
  c.err = jpeg_std_error(&error);
  jpeg_create_compress(&c);
  unsigned char* memory = nullptr;
  unsigned long memorySize = 0;
  jpeg_mem_dest(&c, &memory, &memorySize);
  c.image_width = kSeedSide;
  c.image_height = kSeedSide;
  c.input_components = grey ? 1 : 3;
  c.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, kJpegQuality, TRUE);
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  const Bytes rgba = Seed_Pixels(kSeedSide, kSeedSide);
  std::vector<JSAMPLE> row(static_cast<size_t>(kSeedSide) * c.input_components);
  while (c.next_scanline < c.image_height) {
    for (int32_t x = 0; x < kSeedSide; ++x)
      for (int k = 0; k < c.input_components; ++k)
        row[x * c.input_components + k] = rgba[(c.next_scanline * kSeedSide + x) * 4 + k];
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Bytes out(memory, memory + memorySize);
  free(memory);
  return out;
}

int Seed_GifWrite(GifFileType* gif, const GifByteType* bytes, int count) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), bytes, bytes + count);
  return count;
}

// Four colours, colour 0 transparent, the image inset in a larger canvas, optionally interlaced.
Bytes Seed_Gif(bool interlaced) {
  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, Seed_GifWrite, &error);
  if (gif == nullptr) return out;
  EGifSetGifVersion(gif, true);
  const GifColorType colours[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  ColorMapObject* map = GifMakeMapObject(4, colours);
  EGifPutScreenDesc(gif, kSeedSide, kSeedSide, 2, 0, map);
  GraphicsControlBlock control = {};
  control.TransparentColor = 0;
  GifByteType extension[4];
  const size_t extensionBytes = EGifGCBToExtension(&control, extension);
  EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(extensionBytes), extension);
  const int side = kSeedSide / 2;
  EGifPutImageDesc(gif, 1, 1, side, side, interlaced, nullptr);
  for (int y = 0; y < side; ++y) {
    GifPixelType row[kSeedSide / 2];
    for (int x = 0; x < side; ++x) row[x] = static_cast<GifPixelType>((x + y) % 4);
    EGifPutLine(gif, row, side);
  }
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

// A 4 x 4 "fioq": one texel of each instruction kind, then runs and a table look-up.
Bytes Seed_Fioq() {
  Bytes b;
  Seed_PutTag(b, "fioq");
  Seed_Put16(b, 4);
  Seed_Put16(b, 4);
  Seed_Put32(b, 0);
  const uint8_t stream[] = {
      0xFF, 10, 20, 30, 255,  // every channel set
      0x95,                   // small change of each colour channel
      0xC3, 0x21,             // larger change of each colour channel
      0xE1, 0x23, 0x45,       // change of every channel
      0x48,                   // a run of 9
      0x62, 0x00,             // a long run (clipped at the last texel)
  };
  b.insert(b.end(), std::begin(stream), std::end(stream));
  return b;
}

// The "fioq" packed with bzip2 after a header that announces its unpacked size.
Bytes Seed_2zoq() {
  const Bytes plain = Seed_Fioq();
  std::vector<char> packed(plain.size() * 2 + 600);
  auto packedSize = static_cast<unsigned int>(packed.size());
  auto* source = const_cast<char*>(reinterpret_cast<const char*>(plain.data()));
  if (BZ2_bzBuffToBuffCompress(packed.data(), &packedSize, source, static_cast<unsigned int>(plain.size()), 9, 0, 30) !=
      BZ_OK)
    return {};
  Bytes b;
  Seed_PutTag(b, "2zoq");
  Seed_Put16(b, 4);
  Seed_Put16(b, 4);
  Seed_Put32(b, static_cast<uint32_t>(plain.size()));
  b.insert(b.end(), packed.begin(), packed.begin() + packedSize);
  return b;
}

Bytes Seed_Raw(bool rgba4) {
  Bytes b;
  Seed_PutTag(b, "RAW ");
  Seed_Put32(b, 2);
  Seed_Put32(b, 2);
  Seed_Put32(b, rgba4 ? 1 : 0);
  for (int i = 0; i < (rgba4 ? 8 : 16); ++i) b.push_back(static_cast<uint8_t>(i * 17));
  return b;
}

// A DDS of 8 x 4 texels: two BC3 blocks ("DXT5"), or one BC7 block under a "DX10" header.
Bytes Seed_Dds(bool bc7) {
  Bytes b(128, 0);
  auto at = [&b](size_t offset, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[offset + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  memcpy(b.data(), "DDS ", 4);
  at(4, 124);
  at(8, 0x1007);
  at(12, 4);
  at(16, bc7 ? 4 : 8);
  at(28, 1);
  at(76, 32);
  at(80, 4);
  memcpy(b.data() + 84, bc7 ? "DX10" : "DXT5", 4);
  if (bc7) {
    Seed_Put32(b, 98);  // BC7
    Seed_Put32(b, 3);   // a 2-D texture
    Seed_Put32(b, 0);
    Seed_Put32(b, 1);
    Seed_Put32(b, 0);
  }
  const uint8_t block[16] = {0xFF, 0x00, 0x49, 0x92, 0x24, 0x49, 0x92, 0x24,
                             0x00, 0xF8, 0xE0, 0x07, 0x1B, 0x6C, 0xB1, 0xC6};
  for (int i = 0; i < (bc7 ? 1 : 2); ++i) b.insert(b.end(), std::begin(block), std::end(block));
  return b;
}

Bytes Seed_Wave(int channels, int bits) {
  Bytes b;
  Seed_PutTag(b, "RIFF");
  Seed_Put32(b, 0);
  Seed_PutTag(b, "WAVE");
  Seed_PutTag(b, "fmt ");
  Seed_Put32(b, 16);
  Seed_Put16(b, 1);
  Seed_Put16(b, static_cast<uint16_t>(channels));
  Seed_Put32(b, 22050);
  Seed_Put32(b, static_cast<uint32_t>(22050 * channels * bits / 8));
  Seed_Put16(b, static_cast<uint16_t>(channels * bits / 8));
  Seed_Put16(b, static_cast<uint16_t>(bits));
  Seed_PutTag(b, "LIST");  // an odd-sized chunk before the data: its pad byte must be skipped
  Seed_Put32(b, 3);
  b.insert(b.end(), {1, 2, 3, 0});
  Seed_PutTag(b, "data");
  Seed_Put32(b, 16);
  for (int i = 0; i < 16; ++i) b.push_back(static_cast<uint8_t>(i * 15));
  const auto riff = static_cast<uint32_t>(b.size() - 8);
  memcpy(b.data() + 4, &riff, 4);
  return b;
}

std::string Seed_ResultText(OutsideCall& call) {
  return RValue_Kind(&call.result) == VALUE_STRING ? RValue_StringOrEmpty(&call.result) : std::string();
}

// The bytes of the buffer a call answered (the buffer is freed).
Bytes Seed_TakeBuffer(const OutsideCall& call) {
  Bytes out;
  const int32_t index = call.BufferResult();
  if (IBuffer* buffer = GetBuffer(index)) out.assign(buffer->data, buffer->data + buffer->size);
  if (index >= 0) FreeBuffer(index);
  return out;
}

Bytes Seed_Compressed() {
  const std::string text = "compressed buffers hold any bytes, compressed buffers hold any bytes";
  const int32_t buffer = CreateBuffer(static_cast<int32_t>(text.size()), eBuffer_Grow, 1);
  BufferWriteRaw(buffer, reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()));
  OutsideCall compress;
  compress.Ref(kRefTypeBuffer, buffer).Real(0).Real(static_cast<double>(text.size())).Run("buffer_compress");
  Bytes out = Seed_TakeBuffer(compress);
  FreeBuffer(buffer);
  return out;
}

std::string Seed_Base64() {
  OutsideCall encode;
  encode.Text("base64 of text, with padding!").Run("base64_encode");
  return Seed_ResultText(encode);
}

// A structure of each kind filled by its built-ins and written in its text form.
struct DsSeedKind {
  OutsideReader reader;
  const char* create;
  const char* add;
  const char* write;
};

std::string Seed_DsText(const DsSeedKind& kind) {
  OutsideCall create;
  if (kind.reader == kOutsideDsGrid) create.Real(3).Real(2);
  create.Run(kind.create);
  const char* texts[] = {"one", "", "three \"quoted\""};
  for (int i = 0; i < 3; ++i) {
    OutsideCall add;
    add.Value(create.result);
    if (kind.reader == kOutsideDsGrid) add.Real(i).Real(1);
    if (kind.reader == kOutsideDsMap) add.Text(std::string("key") + std::to_string(i));
    add.Text(texts[i]);
    if (kind.reader == kOutsideDsPriority) add.Real(i * 2.5);
    add.Run(kind.add);
    OutsideCall number;
    number.Value(create.result);
    if (kind.reader == kOutsideDsGrid) number.Real(i).Real(0);
    if (kind.reader == kOutsideDsMap) number.Text(std::string("n") + std::to_string(i));
    number.Real(i - 1.25);
    if (kind.reader == kOutsideDsPriority) number.Real(-i);
    number.Run(kind.add);
  }
  OutsideCall write;
  write.Value(create.result).Run(kind.write);
  return Seed_ResultText(write);
}

// A secure map file's content after its machine-bound key.
Bytes Seed_SecureMap() {
  OutsideCall create;
  create.Run("ds_map_create");
  OutsideCall add;
  add.Value(create.result).Text("score").Real(1250).Run("ds_map_add");
  OutsideCall name;
  name.Value(create.result).Text("name").Text("player one").Run("ds_map_add");
  OutsideCall save;
  save.Value(create.result).Text("seed_secure.dat").Run("ds_map_secure_save");
  const std::string path = File_SavePath("seed_secure.dat");
  std::ifstream in(path, std::ios::binary);
  Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove(path);
  if (file.size() <= kDsSecureKeyChars) return {};
  return Bytes(file.begin() + kDsSecureKeyChars, file.end());
}

// The archive libzip writes of the entries (name, bytes), in order.
Bytes Seed_ZipOf(const std::vector<std::pair<std::string, std::string>>& entries, bool withFolder) {
  const std::string path = (fs::temp_directory_path() / "seed.zip").string();
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) return {};
  for (const auto& [entry, bytes] : entries) {
    zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    zip_file_add(archive, entry.c_str(), source, ZIP_FL_ENC_UTF_8);
  }
  if (withFolder) zip_dir_add(archive, "empty/", ZIP_FL_ENC_UTF_8);
  zip_close(archive);
  std::ifstream in(path, std::ios::binary);
  Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove(path);
  return file;
}

// Two files, a folder and an entry that tries to climb out of the destination.
Bytes Seed_Zip() {
  return Seed_ZipOf({{"a.txt", "alpha"}, {"dir/b.txt", "bravo bravo bravo bravo"}, {"../up.txt", "refused"}}, true);
}

// Eight entries of 1 MiB of zeros whose central records all point at the first one's local header:
// each is within the target's per-entry limit, together they are twice its total.
Bytes Seed_ZipSharedStream() {
  constexpr int kEntries = 8;
  constexpr size_t kCentralLocalOffsetAt = 42;
  const std::string zeros(1024 * 1024, '\0');
  std::vector<std::pair<std::string, std::string>> entries;
  for (int i = 0; i < kEntries; ++i) entries.emplace_back("z" + std::to_string(i), zeros);
  Bytes file = Seed_ZipOf(entries, false);
  static const uint8_t kCentral[] = {'P', 'K', 1, 2};
  for (auto at = std::search(file.begin(), file.end(), std::begin(kCentral), std::end(kCentral)); at != file.end();
       at = std::search(at + 1, file.end(), std::begin(kCentral), std::end(kCentral))) {
    if (file.end() - at < static_cast<ptrdiff_t>(kCentralLocalOffsetAt + 4)) break;
    std::fill_n(at + static_cast<ptrdiff_t>(kCentralLocalOffsetAt), 4, 0);
  }
  return file;
}

Bytes Seed_File(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    fprintf(stderr, "cannot read %s\n", path);
    return {};
  }
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<OutsideSeed> Outside_Seeds(const char* ogg) {
  std::vector<OutsideSeed> seeds;
  auto add = [&seeds](const char* name, OutsideReader reader, Bytes file, bool mutate = true) {
    if (file.empty()) {
      fprintf(stderr, "seed %s: nothing written\n", name);
      return;
    }
    Bytes bytes{static_cast<uint8_t>(reader)};
    bytes.insert(bytes.end(), file.begin(), file.end());
    seeds.push_back({name, std::move(bytes), mutate});
  };
  add("png", kOutsidePNG, Seed_Png());
  add("jpeg", kOutsideJPEG, Seed_Jpeg(false, false));
  add("jpeg_grey_progressive", kOutsideJPEG, Seed_Jpeg(true, true));
  add("gif", kOutsideGIF, Seed_Gif(false));
  add("gif_interlaced", kOutsideGIF, Seed_Gif(true));
  add("gif_canvas_16384", kOutsideGIF, Seed_File(VORLANE_OUTSIDE_LARGE_GIF), false);
  add("fioq", kOutsideFIOQ, Seed_Fioq());
  add("2zoq", kOutsideFIOQ, Seed_2zoq());
  add("raw", kOutsideRAW, Seed_Raw(false));
  add("raw_rgba4", kOutsideRAW, Seed_Raw(true));
  add("dds_dxt5", kOutsideDDS, Seed_Dds(false));
  add("dds_bc7", kOutsideDDS, Seed_Dds(true));
  if (ogg != nullptr) add("vorbis", kOutsideVorbis, Seed_File(ogg));
  add("wave_mono16", kOutsideWave, Seed_Wave(1, 16));
  add("wave_stereo8", kOutsideWave, Seed_Wave(2, 8));
  add("json_decode", kOutsideJsonDecode,
      Seed_Text(R"({"name":"a\u00e9\n","list":[1,2.5e3,-0.5,true,false,null,{"deep":[[]]}],"map":{"k":"v"}})"));
  add("json_parse", kOutsideJsonParse,
      Seed_Text(R"({"big":"@i64@20000000000001$i64$","n":"@@nan$$","a":[1,{"b":"\ud83d\ude00"},[]]})"));
  add("ini", kOutsideIni, Seed_Text("; settings\n[a]\nb=\"quoted value\"\nn=1.5\n\n[other]\nkey = spaced\n"));
  add("base64", kOutsideBase64, Seed_Text(Seed_Base64()));
  add("decompress", kOutsideDecompress, Seed_Compressed());
  static const DsSeedKind kDsKinds[] = {
      {kOutsideDsList, "ds_list_create", "ds_list_add", "ds_list_write"},
      {kOutsideDsMap, "ds_map_create", "ds_map_add", "ds_map_write"},
      {kOutsideDsGrid, "ds_grid_create", "ds_grid_set", "ds_grid_write"},
      {kOutsideDsQueue, "ds_queue_create", "ds_queue_enqueue", "ds_queue_write"},
      {kOutsideDsStack, "ds_stack_create", "ds_stack_push", "ds_stack_write"},
      {kOutsideDsPriority, "ds_priority_create", "ds_priority_add", "ds_priority_write"},
  };
  for (const DsSeedKind& kind : kDsKinds) add(kind.write, kind.reader, Seed_Text(Seed_DsText(kind)));
  add("secure_map", kOutsideSecureMap, Seed_SecureMap());
  add("zip", kOutsideZip, Seed_Zip());
  add("zip_shared_stream", kOutsideZip, Seed_ZipSharedStream());
  add("csv", kOutsideCsv, Seed_Text("name,score,note\r\nann,12,\"a, b\"\nbob,-3.5,\"say \"\"hi\"\"\"\n,,\n"));
  DS_ResetForTests();
  return seeds;
}

// ---- replay --------------------------------------------------------------------------------------

// One to three edits of a seed's data; the reader's byte stays.
Bytes Replay_Mutate(Bytes b, Replay_Random& r) {
  static const uint8_t kEdgeBytes[] = {0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF};
  const int32_t edits = 1 + static_cast<int32_t>(r.Below(3));
  for (int32_t e = 0; e < edits && b.size() > 1; ++e) {
    const size_t at = 1 + r.Below(b.size() - 1);
    switch (r.Below(6)) {
      case 0: b[at] ^= static_cast<uint8_t>(1u << r.Below(8)); break;
      case 1: b[at] = static_cast<uint8_t>(r.Next()); break;
      case 2: b[at] = kEdgeBytes[r.Below(sizeof kEdgeBytes)]; break;
      case 3: b.insert(b.begin() + static_cast<ptrdiff_t>(at), static_cast<uint8_t>(r.Next())); break;
      case 4: b.resize(at + r.Below(b.size() - at)); break;
      default: {
        const size_t count = 1 + r.Below(std::min<size_t>(16, b.size() - at));
        const Bytes piece(b.begin() + static_cast<ptrdiff_t>(at), b.begin() + static_cast<ptrdiff_t>(at + count));
        b.insert(b.begin() + static_cast<ptrdiff_t>(at), piece.begin(), piece.end());
        break;
      }
    }
  }
  return b;
}

void Replay_Run(const Bytes& bytes) { LLVMFuzzerTestOneInput(bytes.data(), bytes.size()); }

int Replay_WriteSeeds(const std::vector<OutsideSeed>& seeds, const char* folder) {
  for (const OutsideSeed& seed : seeds) {
    const std::string path = std::string(folder) + "/seed_" + seed.name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(seed.bytes.data()), static_cast<std::streamsize>(seed.bytes.size()));
    if (!out) {
      fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}

}  // namespace
}  // namespace outside_fuzz

using namespace outside_fuzz;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
  // Paths are taken whole now: the target's start-up moves into its sandbox.
  std::string ogg, seedFolder;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--ogg") == 0 && i + 1 < argc) {
      ogg = fs::absolute(argv[++i]).string();
    } else if (strcmp(argv[i], "--write-seeds") == 0 && i + 1 < argc) {
      seedFolder = fs::absolute(argv[++i]).string();
    } else {
      files.push_back(fs::absolute(argv[i]).string());
    }
  }
  // The files and folders the target needs, made before any seed is written with the engine.
  LLVMFuzzerInitialize(&argc, &argv);
  const std::vector<OutsideSeed> seeds = Outside_Seeds(ogg.empty() ? nullptr : ogg.c_str());
  if (!seedFolder.empty()) return Replay_WriteSeeds(seeds, seedFolder.c_str());

  Replay_Random random;
  int32_t runs = 0;
  for (const OutsideSeed& seed : seeds) {
    Replay_Run(seed.bytes);
    ++runs;
    for (int32_t k = 0; seed.mutate && k < kMutationsPerSeed; ++k, ++runs)
      Replay_Run(Replay_Mutate(seed.bytes, random));
  }
  for (const OutsideRegression& regression : Outside_Regressions()) {
    Replay_Run(regression.bytes);
    ++runs;
  }
  for (const std::string& file : files) {
    const Bytes bytes = Seed_File(file.c_str());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    ++runs;
  }
  const OutsideVorbisCounts vorbis = Outside_VorbisCounts();
  fprintf(stderr,
          "%d inputs ran; Vorbis: %lld inputs, %lld with headers accepted, %lld decoded to samples; %lld mended, "
          "%lld of them decoded\n",
          runs, static_cast<long long>(vorbis.inputs), static_cast<long long>(vorbis.opened),
          static_cast<long long>(vorbis.decoded), static_cast<long long>(vorbis.mended),
          static_cast<long long>(vorbis.mendedDecoded));
  return 0;
}
