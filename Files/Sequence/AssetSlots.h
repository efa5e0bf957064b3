// AssetSlots: the slot-taking shared by the tables of sequences, sequence instances and animation
// curves, and the name and id lookups of the two asset tables.
//
// Owns: nothing; the tables are their managers'. An empty slot is null, and a record without a
// name is never found by name.
// Threads: main thread only, as the tables.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

// The index of the first named record called name, or -1.
template <class Asset>
int32_t AssetSlots_Find(const std::vector<Asset*>& slots, const char* name) {
  if (name == nullptr) return -1;
  for (const Asset* a : slots) {
    if (a != nullptr && a->hasName && a->name == name) return a->index;
  }
  return -1;
}

// Appends each occupied slot below the live count, in ascending order: the tables bound the
// listing by how many records are alive, not by how many slots they have.
template <class Asset>
void AssetSlots_GetIds(const std::vector<Asset*>& slots, int32_t live, std::vector<int32_t>* list) {
  const int32_t bound = std::min(live, static_cast<int32_t>(slots.size()));
  for (int32_t i = 0; i < bound; ++i) {
    if (slots[static_cast<size_t>(i)] != nullptr) list->push_back(i);
  }
}

// The first empty slot, the table doubled first (from 0 to 1) when its live count fills it; -1
// when none is empty.
template <class Asset>
int32_t AssetSlots_FreeSlot(std::vector<Asset*>& slots, int32_t live) {
  if (static_cast<size_t>(live) >= slots.size()) slots.resize(slots.empty() ? 1 : slots.size() * 2, nullptr);
  for (size_t i = 0; i < slots.size(); ++i) {
    if (slots[i] == nullptr) return static_cast<int32_t>(i);
  }
  return -1;
}
