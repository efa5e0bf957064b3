// ExtnWriter: the EXTN chunk layout (see the header).
#include "tools/gamefile/ExtnWriter.h"

namespace gamefile {

namespace {

// Writes extension packages as nested lists, from package to file to function, with options beside
// the files. At each level the offset slots are reserved first and set as each record begins,
// because record lengths vary with their contents. Texts go through this helper, which writes a
// zero word for an empty one.
void WriteText(Chunk& c, const std::string& text) {
  if (text.empty()) c.U32(0);
  else c.String(text);
}

void WriteFunction(Chunk& c, const ExtnFunction& f) {
  WriteText(c, f.name);
  c.I32(f.id).I32(f.kind).I32(f.result);
  WriteText(c, f.external);
  c.U32(static_cast<uint32_t>(f.args.size()));
  for (int32_t type : f.args) c.I32(type);
}

void WriteFile(Chunk& c, const ExtnFile& file) {
  WriteText(c, file.name);
  // The final text precedes the init text here, the reverse of the order in ExtnFile.
  WriteText(c, file.final);
  WriteText(c, file.init);
  c.I32(file.kind).U32(static_cast<uint32_t>(file.functions.size()));
  std::vector<uint32_t> slots;
  for (size_t i = 0; i < file.functions.size(); ++i) slots.push_back(c.Reserve32());
  for (size_t i = 0; i < file.functions.size(); ++i) {
    c.SetRef(slots[i], c.Here());
    WriteFunction(c, file.functions[i]);
  }
}

void WritePackage(Chunk& c, const ExtnPackage& p) {
  WriteText(c, p.tag);
  WriteText(c, p.name);
  WriteText(c, p.version);
  c.U32(0);
  // The two list offsets stand side by side, but the option list's position is known only after
  // every file is written, so both are reserved now.
  const uint32_t fileList = c.Reserve32();
  const uint32_t optionList = c.Reserve32();
  c.SetRef(fileList, c.Here());
  const std::vector<uint32_t> fileSlots = c.ReserveList(static_cast<uint32_t>(p.files.size()));
  for (size_t i = 0; i < p.files.size(); ++i) {
    c.SetRef(fileSlots[i], c.Here());
    WriteFile(c, p.files[i]);
  }
  c.SetRef(optionList, c.Here());
  const std::vector<uint32_t> optionSlots = c.ReserveList(static_cast<uint32_t>(p.options.size()));
  for (size_t i = 0; i < p.options.size(); ++i) {
    c.SetRef(optionSlots[i], c.Here());
    WriteText(c, p.options[i].name);
    WriteText(c, p.options[i].value);
    c.I32(p.options[i].kind);
  }
}

}  // namespace

Chunk& WriteEXTN(GameFileWriter& writer, const std::vector<std::optional<ExtnPackage>>& packages) {
  Chunk& c = writer.AddChunk("EXTN");
  const std::vector<uint32_t> slots = c.ReserveList(static_cast<uint32_t>(packages.size()));
  for (size_t i = 0; i < packages.size(); ++i) {
    // A skipped package still occupies its slot, so later packages keep their indices.
    if (!packages[i]) continue;
    c.SetRef(slots[i], c.Here());
    WritePackage(c, *packages[i]);
  }
  return c;
}

}  // namespace gamefile
