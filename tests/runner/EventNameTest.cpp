// Names of events and keys as error reports print them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Files/Run/Run_ErrorDialog.h"

namespace {

// What the subtype means depends on the type: for 2 it is the alarm's number, for 5, 9 and 10 a
// key code, and for 6 and 7 it picks a name. A subtype without a name keeps its type's prefix, so
// 6 with 12 gives "Mouse Event for <unknown>", while a type without a name, such as 12, gives
// "<Unknown Event>".
TEST(EventNames, EventTypesAndSubtypes) {
  struct Case {
    int32_t type, subtype;
    const char* name;
  };
  const Case cases[] = {
      {0, 0, "Create Event"},
      {1, 0, "Destroy Event"},
      {2, 11, "Alarm Event for alarm 11"},
      {3, 2, " Step Event2"},
      {5, 65, "Keyboard Event for A-key Key"},
      {9, 13, "Key Press Event for <Enter> Key"},
      {10, 112, "Key Release Event for F1 Key"},
      {6, 12, "Mouse Event for <unknown>"},
      {6, 61, "Mouse Event for Mouse Wheel Down"},
      {6, 28, "Mouse Event for Joystick 1 Button 8"},
      {7, 10, "Other Event: User Defined 0"},
      {7, 57, "Other Event: Boundary View 7"},
      {7, 59, "Other Event: <unknown>"},
      {7, 72, "Async Event: Save-Load"},
      {7, 76, "Async Event: <unknown>"},
      {8, 64, "Draw Event"},
      {14, 0, "PreCreate Event"},
      {12, 0, "<Unknown Event>"},
      {11, 0, "<Unknown Event>"},
  };
  for (const Case& c : cases) EXPECT_EQ(std::string(Event_GetName(c.type, c.subtype)), c.name) << c.type << "," << c.subtype;
}

TEST(EventNames, CollisionEventNamesTheOtherObject) {
  const std::string name = Event_GetName(4, 12345);
  // A reverse search that starts at 0 can match only at 0, so this tests the prefix and leaves
  // open how object 12345 itself is written.
  EXPECT_EQ(name.rfind("Collision Event with object ", 0), 0u) << name;
}

TEST(EventNames, KeyNames) {
  struct Case {
    int32_t key;
    const char* name;
  };
  // The rows sit at the edges of the key ranges: 123 is still F12 and 124 is unknown, and 108 is a
  // gap between the keypad and F1.
  const Case cases[] = {
      {0, "<no key>"}, {1, "<any key>"}, {13, "<Enter>"}, {48, "0-key"}, {90, "Z-key"}, {99, "Keypad-3"},
      {112, "F1"},     {123, "F12"},     {108, "<unknown>"}, {124, "<unknown>"}, {97 + 32, "<unknown>"}, {-1, "<unknown>"},
  };
  for (const Case& c : cases) EXPECT_EQ(std::string(Event_GetKeyName(c.key)), c.name) << c.key;
}

TEST(ErrorDialog, WithoutADisplayTheAnswerFollowsWhetherIgnoringIsAllowed) {
  // Any of these could let a real dialog open, and the test would then wait for someone to answer
  // it.
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("SDL_VIDEODRIVER");
  ErrorForm form;
  form.text = "report";
  form.allowIgnore = true;
  EXPECT_EQ(ErrorDialog_Show(form), kErrorDialogIgnore);
  form.allowIgnore = false;
  EXPECT_EQ(ErrorDialog_Show(form), kErrorDialogAbort);
}

}  // namespace
