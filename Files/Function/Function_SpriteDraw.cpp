// Function_SpriteDraw: the sprite drawing built-ins (see Function_Sprite.h): argument reading,
// frame choice, kind refusals, then the CSprite draw methods.
#include <cstdint>

#include "Files/Animation/Skeleton.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Function/Function_Sprite.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Room.h"
#include "Files/Sprite/Sprite.h"

namespace {

// Blend for the forms that take no colour argument. It is the word Colour_Make(255, 255, 255)
// gives, with all three components full.
constexpr uint32_t kSpriteDrawWhite = 0xFFFFFF;

// Checks objectKind before the downcast, because self may be null or some other kind of object.
// Null means there is no instance to take a frame or a skeleton from, and callers must test for
// it.
CInstance* SpriteDraw_Instance(QnObjectBase* self) {
  return self != nullptr && self->objectKind == OBJECT_KIND_INSTANCE ? static_cast<CInstance*>(self) : nullptr;
}

// A negative frame from an instance stands for its image index; elsewhere the draw wraps it.
float SpriteDraw_FrameArg(QnObjectBase* self, RValue* args, int n) {
  const float f = QnGetFloat(args, n);
  if (f < 0.0f) {
    // image_index is returned as it stands, without the image_index_carry that F_DrawSelf adds.
    // Any value below zero counts as negative, so -0.5 also selects the instance's frame.
    if (const CInstance* i = SpriteDraw_Instance(self)) return i->image_index;
  }
  return f;
}

// The sprite; with `unable` a missing one is also reported as unrenderable (otherwise only the
// getter's own report names it).
CSprite* SpriteDraw_Sprite(RValue* args, bool unable) {
  // The index is kept apart from the pointer so that the report below can name it even when no
  // sprite was found.
  const int32_t index = QnGetRef(args, 0, kRefTypeSprite, Sprite_Count(), nullptr, false, false);
  CSprite* s = Sprite_Get(index);
  if (s == nullptr && unable) Error_Show("Unable to render sprite %d\n", index);
  return s;
}

constexpr bool kSpriteUnable = true;

bool SpriteDraw_IsVector(const CSprite* s) { return s->kind == kSpriteKindVectorSwf || s->kind == kSpriteKindVectorSvg; }

// Refuses kinds a built-in cannot draw; vectorOk for the stretched and tiled forms.
bool SpriteDraw_Refuse(const CSprite* s, const char* name, bool vectorOk) {
  // The message is shown here, so a caller only has to return on true. The sprite is dereferenced
  // at once, which is why callers test for null first.
  if (!vectorOk && SpriteDraw_IsVector(s)) {
    Error_Show("%s: not supported for vector sprites", name);
    return true;
  }
  // Applies whatever vectorOk says: that flag lifts only the vector refusal above.
  if (s->kind == kSpriteKindSkeleton) {
    Error_Show("%s: not supported for skeleton based sprites", name);
    return true;
  }
  return false;
}

}  // namespace

void F_DrawSelf(RValue&, QnObjectBase* self, QnObjectBase*, int, RValue*) {
  CInstance* i = SpriteDraw_Instance(self);
  if (i == nullptr) {
    Error_Show("draw_self() can only be called from an instance\n");
    return;
  }
  CSprite* s = Sprite_Get(i->sprite_index);
  // An instance without a sprite is a normal case here and draws nothing, with no message. The
  // return comes before the carry is touched, so the carry stays pending.
  if (s == nullptr) return;
  // The carry is used once and then cleared. With image_index 2.0 and a carry of 0.25 this call
  // draws frame 2.25, and a second draw_self draws 2.0 unless something has set the carry again.
  const float frame = i->image_index + i->image_index_carry;
  i->image_index_carry = 0.0f;
  // Must stay a named local: it then lives until the function returns and so covers the draw
  // below. An unnamed temporary would be gone before Draw runs.
  SkeletonOwnerScope owner(i);
  s->Draw(frame, i->x, i->y, i->image_xscale, i->image_yscale, i->image_angle, i->image_blend, i->image_alpha);
}

void F_DrawSprite(RValue&, QnObjectBase* self, QnObjectBase*, int, RValue* args) {
  CSprite* s = SpriteDraw_Sprite(args, kSpriteUnable);
  const float frame = SpriteDraw_FrameArg(self, args, 1);
  // The position is read only once the sprite is known to exist, while the frame above is read in
  // either case.
  if (s != nullptr) s->DrawSimple(frame, QnGetFloat(args, 2), QnGetFloat(args, 3));
}

void F_DrawSpriteExt(RValue&, QnObjectBase* self, QnObjectBase*, int, RValue* args) {
  CSprite* s = SpriteDraw_Sprite(args, kSpriteUnable);
  const float frame = SpriteDraw_FrameArg(self, args, 1);
  if (s == nullptr) return;
  // An instance drawing its own skeleton sprite animates its own skeleton.
  CInstance* i = SpriteDraw_Instance(self);
  // The owner is passed only if the instance's own sprite is the one being drawn. For any other
  // sprite the scope gets null, so the draw is not tied to this instance's skeleton.
  SkeletonOwnerScope owner(i != nullptr && i->sprite_index == s->index ? i : nullptr);
  s->Draw(frame, QnGetFloat(args, 2), QnGetFloat(args, 3), QnGetFloat(args, 4), QnGetFloat(args, 5), QnGetFloat(args, 6),
          static_cast<uint32_t>(QnGetInt32(args, 7)), QnGetFloat(args, 8));
}

void F_DrawSpritePos(RValue&, QnObjectBase* self, QnObjectBase*, int, RValue* args) {
  // The getter is told not to report, because this built-in has its own message for a missing
  // sprite and would otherwise show two.
  CSprite* s = SpriteDraw_Sprite(args, false);
  if (s == nullptr) {
    Error_Show("Trying to draw non-existing sprite.");
    return;
  }
  const float frame = SpriteDraw_FrameArg(self, args, 1);
  if (SpriteDraw_Refuse(s, "draw_sprite_pos", false)) return;
  // Arguments 2 to 9 go on in script order. The colour is fixed, but the alpha comes from argument
  // 10, not from the draw state.
  s->DrawPos(frame, QnGetFloat(args, 2), QnGetFloat(args, 3), QnGetFloat(args, 4), QnGetFloat(args, 5),
             QnGetFloat(args, 6), QnGetFloat(args, 7), QnGetFloat(args, 8), QnGetFloat(args, 9), kSpriteDrawWhite,
             QnGetFloat(args, 10));
}

void F_DrawSpriteStretched(RValue&, QnObjectBase* self, QnObjectBase*, int, RValue* args) {
  CSprite* s = SpriteDraw_Sprite(args, kSpriteUnable);
  const float frame = SpriteDraw_FrameArg(self, args, 1);
  // The null test has to come first, since the refusal reads the sprite's kind. Vector sprites are
  // allowed through, skeleton sprites are not.
  if (s == nullptr || SpriteDraw_Refuse(s, "draw_sprite_stretched", true)) return;
  // Without colour or alpha arguments the draw uses white and the current draw alpha. The ext form
  // below takes both from its arguments and ignores the draw state.
  s->DrawStretched(frame, QnGetFloat(args, 2), QnGetFloat(args, 3), QnGetFloat(args, 4), QnGetFloat(args, 5),
                   kSpriteDrawWhite, Draw_GetAlpha());
}

void F_DrawSpriteStretchedExt(RValue&, QnObjectBase* self, QnObjectBase*, int, RValue* args) {
  CSprite* s = SpriteDraw_Sprite(args, kSpriteUnable);
  const float frame = SpriteDraw_FrameArg(self, args, 1);
  if (s == nullptr || SpriteDraw_Refuse(s, "draw_sprite_stretched_ext", true)) return;
  s->DrawStretched(frame, QnGetFloat(args, 2), QnGetFloat(args, 3), QnGetFloat(args, 4), QnGetFloat(args, 5),
                   static_cast<uint32_t>(QnGetInt32(args, 6)), QnGetFloat(args, 7));
}

void F_DrawSpritePart(RValue&, QnObjectBase* self, QnObjectBase*, int, RValue* args) {
  // A missing sprite adds no "Unable to render" message in this form, while the direct-call
  // Draw_SpritePart does report one.
  CSprite* s = SpriteDraw_Sprite(args, false);
  const float frame = SpriteDraw_FrameArg(self, args, 1);
  if (s == nullptr || SpriteDraw_Refuse(s, "draw_sprite_part", false)) return;
  // The same call as in the ext form, with both scales fixed at 1 and the alpha taken from the
  // draw state.
  s->DrawPart(frame, QnGetFloat(args, 2), QnGetFloat(args, 3), QnGetFloat(args, 4), QnGetFloat(args, 5),
              QnGetFloat(args, 6), QnGetFloat(args, 7), 1.0f, 1.0f, kSpriteDrawWhite, Draw_GetAlpha());
}

void F_DrawSpritePartExt(RValue&, QnObjectBase* self, QnObjectBase*, int, RValue* args) {
  CSprite* s = SpriteDraw_Sprite(args, false);
  const float frame = SpriteDraw_FrameArg(self, args, 1);
  if (s == nullptr || SpriteDraw_Refuse(s, "draw_sprite_part_ext", false)) return;
  s->DrawPart(frame, QnGetFloat(args, 2), QnGetFloat(args, 3), QnGetFloat(args, 4), QnGetFloat(args, 5),
              QnGetFloat(args, 6), QnGetFloat(args, 7), QnGetFloat(args, 8), QnGetFloat(args, 9),
              static_cast<uint32_t>(QnGetInt32(args, 10)), QnGetFloat(args, 11));
}

void F_DrawSpriteGeneral(RValue&, QnObjectBase* self, QnObjectBase*, int, RValue* args) {
  CSprite* s = SpriteDraw_Sprite(args, false);
  const float frame = SpriteDraw_FrameArg(self, args, 1);
  if (s == nullptr || SpriteDraw_Refuse(s, "draw_sprite_general", false)) return;
  // Arguments 11 to 14 are four separate colours, passed on in script order. Argument 15 is one
  // alpha for the whole draw.
  s->DrawGeneral(frame, QnGetFloat(args, 2), QnGetFloat(args, 3), QnGetFloat(args, 4), QnGetFloat(args, 5),
                 QnGetFloat(args, 6), QnGetFloat(args, 7), QnGetFloat(args, 8), QnGetFloat(args, 9), QnGetFloat(args, 10),
                 static_cast<uint32_t>(QnGetInt32(args, 11)), static_cast<uint32_t>(QnGetInt32(args, 12)),
                 static_cast<uint32_t>(QnGetInt32(args, 13)), static_cast<uint32_t>(QnGetInt32(args, 14)),
                 QnGetFloat(args, 15));
}

void F_DrawSpriteTiled(RValue&, QnObjectBase* self, QnObjectBase*, int, RValue* args) {
  // The room's size is needed for the draw below, so without a room nothing is read or reported,
  // not even a missing sprite.
  if (CurrentRoom == nullptr) return;
  CSprite* s = SpriteDraw_Sprite(args, kSpriteUnable);
  const float frame = SpriteDraw_FrameArg(self, args, 1);
  if (s == nullptr || SpriteDraw_Refuse(s, "draw_sprite_tiled", true)) return;
  // Scale 1 and both flags on. The zeros and the room's width and height give the area, so it
  // follows the room and not the view or the window.
  s->DrawTiled(frame, QnGetFloat(args, 2), QnGetFloat(args, 3), 1.0f, 1.0f, true, true, 0.0f, 0.0f,
               static_cast<float>(CurrentRoom->width), static_cast<float>(CurrentRoom->height), kSpriteDrawWhite,
               Draw_GetAlpha());
}

void F_DrawSpriteTiledExt(RValue&, QnObjectBase* self, QnObjectBase*, int, RValue* args) {
  if (CurrentRoom == nullptr) return;
  CSprite* s = SpriteDraw_Sprite(args, kSpriteUnable);
  const float frame = SpriteDraw_FrameArg(self, args, 1);
  if (s == nullptr || SpriteDraw_Refuse(s, "draw_sprite_tiled_ext", true)) return;
  s->DrawTiled(frame, QnGetFloat(args, 2), QnGetFloat(args, 3), QnGetFloat(args, 4), QnGetFloat(args, 5), true, true,
               0.0f, 0.0f, static_cast<float>(CurrentRoom->width), static_cast<float>(CurrentRoom->height),
               static_cast<uint32_t>(QnGetInt32(args, 6)), QnGetFloat(args, 7));
}

// ---- direct-call forms ---------------------------------------------------------------------------

void Draw_Self(QnObjectBase* self) {
  RValue result;
  // F_DrawSelf ignores its result and arguments, which is why a blank value and a null argument
  // list are enough here.
  RValue_InitUndefined(&result);
  F_DrawSelf(result, self, nullptr, 0, nullptr);
}

namespace {

// The frame of a direct call: a negative one needs an instance, else the call is refused.
bool SpriteDraw_DirectFrame(QnObjectBase* self, double subimg, const char* name, float* out) {
  *out = static_cast<float>(subimg);
  // The test is made on the double, before narrowing counts: -1e-60 is still negative here
  // although it becomes -0.0f as a float.
  if (subimg >= 0.0) return true;
  if (const CInstance* i = SpriteDraw_Instance(self)) {
    *out = i->image_index;
    return true;
  }
  // Stricter than SpriteDraw_FrameArg, which passes a negative frame on when there is no instance.
  // Here the caller must give up the draw.
  Error_Show("%s() can only be called with a negative index from an instance\n", name);
  return false;
}

// Takes a plain index, so unlike SpriteDraw_Sprite it has no argument list to check. The message
// is the same in both.
CSprite* SpriteDraw_DirectSprite(int32_t index) {
  CSprite* s = Sprite_Get(index);
  if (s == nullptr) Error_Show("Unable to render sprite %d\n", index);
  return s;
}

}  // namespace

void Draw_Sprite(QnObjectBase* self, int32_t sprite, double subimg, double x, double y) {
  float frame;
  // The frame is settled before the sprite is looked up, so if both are bad only the frame message
  // appears.
  if (!SpriteDraw_DirectFrame(self, subimg, "draw_sprite", &frame)) return;
  if (CSprite* s = SpriteDraw_DirectSprite(sprite)) s->DrawSimple(frame, static_cast<float>(x), static_cast<float>(y));
}

void Draw_SpriteExt(QnObjectBase* self, int32_t sprite, double subimg, double x, double y, double xscale, double yscale,
                    double angle, int32_t colour, double alpha) {
  float frame;
  if (!SpriteDraw_DirectFrame(self, subimg, "draw_sprite_ext", &frame)) return;
  if (CSprite* s = SpriteDraw_DirectSprite(sprite)) {
    CInstance* i = SpriteDraw_Instance(self);
    // The same ownership rule as in F_DrawSpriteExt. The two must be kept alike, or a compiled
    // call would animate a skeleton differently from the built-in.
    SkeletonOwnerScope owner(i != nullptr && i->sprite_index == s->index ? i : nullptr);
    s->Draw(frame, static_cast<float>(x), static_cast<float>(y), static_cast<float>(xscale), static_cast<float>(yscale),
            static_cast<float>(angle), static_cast<uint32_t>(colour), static_cast<float>(alpha));
  }
}

void Draw_SpritePart(QnObjectBase* self, int32_t sprite, double subimg, double left, double top, double width,
                     double height, double x, double y) {
  float frame;
  if (!SpriteDraw_DirectFrame(self, subimg, "draw_sprite_part", &frame)) return;
  CSprite* s = SpriteDraw_DirectSprite(sprite);
  if (s == nullptr || SpriteDraw_Refuse(s, "draw_sprite_part", false)) return;
  s->DrawPart(frame, static_cast<float>(left), static_cast<float>(top), static_cast<float>(width),
              static_cast<float>(height), static_cast<float>(x), static_cast<float>(y), 1.0f, 1.0f, kSpriteDrawWhite,
              Draw_GetAlpha());
}

int32_t Colour_Make(int32_t red, int32_t green, int32_t blue) {
  // Red is the low byte, then green, then blue: (255, 128, 0) gives 128 * 256 + 255 = 33023. A red
  // of 256 gives the same word as a green of 1. The sum is unsigned, so large or negative
  // components wrap instead of overflowing a signed integer.
  return static_cast<int32_t>(static_cast<uint32_t>(blue) * 65536u + static_cast<uint32_t>(green) * 256u +
                              static_cast<uint32_t>(red));
}
