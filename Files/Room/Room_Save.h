// Room_Save: the records of rooms and cameras inside a saved game: the camera table and the live
// rooms (each room's properties, its eight views, its layers with their background, tilemap,
// sprite and tile elements, and its instances), written item by item and read back.
//
// Owns: the typed-item reader that every record read here goes through, and the texts of restored
// tilemap names (kept for the run, as the game file keeps the names it holds).
// Does not: frame the saved game (SaveGame does), nor read an instance's own record (Instance_Save).
// Threads: main thread only.
//
// Invariant: a saved game comes from outside, so every count, size and slot read here is checked
// against the bytes that are left before anything is allocated or looped over; a record that
// fails a check is refused whole and the reader changes nothing of the running game. The readers
// stage a record first and apply it only once all of it was read.
#pragma once

#include <cstdint>
#include <string>

class IBuffer;
class CRoom;
class ValueStreamObjects;

// Reads typed items from a saved game. The first failed read (items missing, a text without its
// end, a count the bytes cannot hold) leaves the reader failed; every later read answers a zero
// value, so a record reader reads on and tests ok() once at its end.
class SaveReader {
 public:
  explicit SaveReader(IBuffer* buffer) : buffer_(buffer) {}
  bool ok() const { return ok_; }
  void Fail() { ok_ = false; }
  IBuffer* buffer() const { return buffer_; }

  int32_t Int();
  uint32_t UInt();
  float Float();
  bool Bool() { return Int() != 0; }
  std::string Text();
  // A count of records each at least minBytes long: fails for a negative count or one that the
  // bytes left could not hold.
  int32_t Count(int32_t minBytes);

 private:
  IBuffer* buffer_;
  bool ok_ = true;
};

// Item writers of the saved-game records (int32, uint32 and float32 items, texts).
void SaveGame_WriteInt(IBuffer* buffer, int32_t n);
void SaveGame_WriteUInt(IBuffer* buffer, uint32_t n);
void SaveGame_WriteFloat(IBuffer* buffer, float f);
// A float stored as an int32 item: truncated toward zero, clamped to the int32 range.
void SaveGame_WriteTruncated(IBuffer* buffer, double d);

// ---- The rooms section ---------------------------------------------------------------------------

// Writes the live-room slot count, the last instance and tile ids and every slot of the live-room
// table (present flag, then the room record). With a keeper, the instances' object values are
// kept in it.
void Room_SaveLiveRooms(IBuffer* buffer, ValueStreamObjects* objects = nullptr);
// Walks the section without changing anything; false (with a message on the debug console) when
// it is damaged or cut short.
bool Room_CheckLiveRooms(IBuffer* buffer);
// Replaces the live rooms by the saved ones; the room at currentIndex becomes the current room
// and its instances are registered. Call only after Room_CheckLiveRooms passed on the same bytes.
// The keeper of the save that wrote them in this run (or null) gives the instances' object values
// their objects.
bool Room_LoadLiveRooms(IBuffer* buffer, int32_t currentIndex, const ValueStreamObjects* objects = nullptr);
