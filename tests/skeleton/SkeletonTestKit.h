// SkeletonTestKit: skeleton sprites for tests, made from JSON and atlas texts the way the game
// file's stored texts are (scrambled, then read in place).
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Files/Animation/Skeleton.h"

// One stored text pair and the record made from it; the buffer outlives the record's reads.
struct SkeletonTestSprite {
  std::vector<uint8_t> texts;
  std::unique_ptr<CSkeletonSprite> sprite;
};

// `pages` page records (width, height, third) follow the texts; page i is shown by frames[i] of the
// owner (null: no entries, pages get no texture).
inline CSkeletonSprite* SkeletonTest_Make(const std::string& json, const std::string& atlas,
                                          std::vector<uint8_t>* keep, CSprite* owner = nullptr,
                                          int32_t pageWidth = 64, int32_t pageHeight = 64) {
  keep->assign(json.begin(), json.end());
  keep->insert(keep->end(), atlas.begin(), atlas.end());
  Skeleton_Unscramble(keep->data(), static_cast<int32_t>(json.size()));
  Skeleton_Unscramble(keep->data() + json.size(), static_cast<int32_t>(atlas.size()));
  const int32_t page[3] = {pageWidth, pageHeight, 0};
  uint8_t records[12];
  std::memcpy(records, page, sizeof records);
  return new CSkeletonSprite(keep->data(), static_cast<int32_t>(json.size()), static_cast<int32_t>(atlas.size()),
                             owner != nullptr ? 1 : 0, records, owner);
}

// A 64 x 64 page with a 16 x 16 region "box" at its corner.
inline const char* SkeletonTest_Atlas() {
  return "\npage.png\nsize: 64,64\nformat: RGBA8888\nfilter: Nearest,Nearest\nrepeat: none\n"
         "box\n  rotate: false\n  xy: 0, 0\n  size: 16, 16\n  orig: 16, 16\n  offset: 0, 0\n  index: -1\n";
}

// The test skeleton: a root, an arm bone at data (20, 10); slots "body" and "top" (16 x 16 boxes on
// the arm, "top" drawn over "body") and "hitbox" (a bounding box posing as (0, 0)-(10, 20) with
// y down); skins "default", "a" and "b"; event "hit"; animations "walk" (0.5 s, moves the arm
// 60 along x, "hit" at 0.25 s), "long" (1 s, the same move) and "still" (no keys).
inline const char* SkeletonTest_Json() {
  return R"({
 "skeleton": {"width": 32, "height": 32},
 "bones": [{"name": "root"}, {"name": "arm", "parent": "root", "x": 20, "y": 10}],
 "slots": [
   {"name": "body", "bone": "arm", "attachment": "box"},
   {"name": "hitbox", "bone": "root", "attachment": "hb"},
   {"name": "top", "bone": "arm", "attachment": "box"}
 ],
 "skins": [
   {"name": "default", "attachments": {
     "body": {"box": {"width": 16, "height": 16}},
     "top": {"box": {"width": 16, "height": 16}},
     "hitbox": {"hb": {"type": "boundingbox", "vertexCount": 4, "vertices": [0, 0, 10, 0, 10, -20, 0, -20]}}}},
   {"name": "a", "attachments": {"body": {"boxA": {"path": "box", "width": 8, "height": 8}}}},
   {"name": "b", "attachments": {"body": {"boxB": {"path": "box", "width": 4, "height": 4},
                                          "box": {"width": 2, "height": 2}}}}
 ],
 "events": {"hit": {"int": 3, "float": 0.5, "string": "hit"}},
 "animations": {
   "walk": {"duration": 0.5, "events": [{"time": 0.25, "name": "hit"}],
            "bones": {"arm": {"translate": [{"time": 0, "x": 0, "y": 0}, {"time": 0.5, "x": 60, "y": 0}]}}},
   "long": {"bones": {"arm": {"translate": [{"time": 0, "x": 0}, {"time": 1, "x": 60}]}}},
   "still": {}
 }
})";
}
