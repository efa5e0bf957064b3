// Graphics_TextureGroup: texture groups: named sets of texture pages loaded and unloaded together,
// read from the game file's TGIN chunk or added at run time, with where each page comes from (its
// page file name) and the load status scripts poll.
//
// Owns: the group table (records, in-use count, the count read from the game file, the free list
// of indices). Groups of the game file keep their texts as copies and their sprite, font and tile
// set lists in place in the game image.
// Does not: run loads (TextureLoadManager does).
// Threads: main thread; the in-use count and free list change under "TextureLoadMutex" on delete.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Files/Run/ChunkDispatch.h"

constexpr uint32_t kTextureGroupLoadDefault = 0;
constexpr uint32_t kTextureGroupLoadWhole = 1;
constexpr uint32_t kTextureGroupLoadPage = 2;
constexpr uint32_t kTextureGroupLoadRuntime = 3;
constexpr int32_t kTextureGroupGrowth = 5;

struct TextureGroupRecord {
  std::string name;
  std::string directory;               // game-file groups: folder of the page files
  std::vector<std::string> pageFiles;  // run-time groups: a file name per page ("" for a buffer)
  std::vector<int32_t> pageBuffers;    // run-time groups: a buffer per page (-1 for a file)
  std::string extension;
  uint32_t load_type = 0;
  uint8_t in_use = 0;
  uint8_t loaded = 0;
  uint8_t prepared = 0;
  uint8_t failed = 0;
  std::vector<uint32_t> rows;      // game-file groups: TXTR rows of the pages
  std::vector<int32_t> textures;   // texture ids of the pages, in page order
  std::vector<int32_t> sprites, fonts, tilesets;
};

bool TextureGroup_CheckTGIN(const GameFileView& file, const GameFileChunk& chunk, std::string* why);
// Reads a payload the checker passed; false for a version above 1.
bool TextureGroup_ReadTGIN(const uint8_t* payload, uint32_t size, const uint8_t* image);
void TextureGroup_RegisterChunkReaders();
void TextureGroup_RemapTextures();
void TextureGroup_AssignTextures();

TextureGroupRecord* TextureGroup_Find(const char* name, int32_t* index = nullptr);
TextureGroupRecord* TextureGroup_Get(int32_t index);
TextureGroupRecord* TextureGroup_FindByTexture(int32_t id);
void TextureGroup_RefreshStatus(int32_t index);
int32_t TextureGroup_GetStatus(int32_t index);
TextureGroupRecord* TextureGroup_Add(int32_t* index);
bool TextureGroup_Delete(int32_t index);
int32_t TextureGroup_Count();

// The file a page is read from: "dir/name_page.ext", or "name_page.ext" without a directory, or
// "texture_<row>.qntex" for a page of no group. Empty when the name would leave the game and save
// folders (an absolute path or a ".." component).
std::string TextureGroup_PageFileName(int32_t textureId);

// Every group removed (game unload, tests).
void TextureGroup_Reset();

// The texture debug level (texture_debug_messages): 0 silent; otherwise a line on the release
// console when a page's device texture is made ("unpacked") or dropped ("flushed"), for pages of a
// group, and above 1 for pages of no group too.
void TextureGroup_SetDebugLevel(int32_t level);
int32_t TextureGroup_DebugLevel();
void TextureGroup_LogUnpack(int32_t id, int32_t width, int32_t height);
void TextureGroup_LogFlush(int32_t id, int32_t width, int32_t height);
