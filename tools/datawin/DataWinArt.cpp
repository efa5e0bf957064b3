// DataWinArt: sprite and font pictures (see the header).
//
// Every picture is a few filled shapes with a dark outline; animation comes from moving those
// shapes with the frame number (a bob for walking, a reaching arm for attacks, a flattening body
// for deaths). Characters are 32 x 32 with the origin at their centre, so the enemies' turning and
// the player's mirroring keep them in place.
#include "tools/datawin/DataWinArt.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <stdexcept>

#include "tools/datawin/DataWinBuilder.h"

namespace datawin {

namespace {

constexpr int kArtCharacterSize = 32;
constexpr int kArtAnimFrames = 6;   // enough for every action frame the scripts wait for (up to 5)
constexpr Rgba kArtInk = MakeRgba(20, 16, 28);
constexpr Rgba kArtWhite = MakeRgba(240, 240, 232);
// The translucency has no effect on collisions: Art_Make gives mask shapes a box from the sprite's
// size and never looks at their pixels.
constexpr Rgba kArtMaskFill = MakeRgba(255, 0, 255, 96);

// Humanoid, Blob, Slime, Turret and Legs are drawn by Art_DrawCharacter, the others through
// Art_DrawThing. A new value needs a case in one of them; without it, it falls to
// Art_DrawCharacter's empty default and no body is drawn.
enum class ArtShape { Humanoid, Blob, Slime, Turret, Legs, Mask, Wall, Burst, Coin, Heart, Chest, Flag, Sign,
                      Bullet, Bar, Icon, Alert, Marker, HeartsFrame, Hearts, Prompt };
// Only Art_DrawCharacter reads the pose, so for props, effects and interface pieces the Still in
// the table is just a filler.
enum class ArtPose { Still, Walk, Attack, Hurt, Dead };
enum class ArtFacing { Right, Up, Left, Down };

// One row of the sprite table, filled by position, so the order of the fields matters. The size
// and facing come last because they have defaults, which lets most character rows stop after the
// frame count.
struct ArtSpec {
  const char* name;
  ArtShape shape;
  ArtPose pose;
  Rgba body;
  Rgba accent;
  // Must be at least 1. With 0, Art_Make would draw nothing and leave its box inverted, with left
  // at the width and right at -1.
  int frames;
  int width = kArtCharacterSize;
  int height = kArtCharacterSize;
  ArtFacing facing = ArtFacing::Right;
};

// Palette.
constexpr Rgba kArtPlayer = MakeRgba(64, 132, 220), kArtPlayerTrim = MakeRgba(236, 200, 120);
constexpr Rgba kArtGhoul = MakeRgba(120, 168, 96), kArtGuard = MakeRgba(176, 80, 72), kArtSkeleton = MakeRgba(216, 212, 196);
constexpr Rgba kArtSlime = MakeRgba(96, 200, 120), kArtRoam = MakeRgba(200, 140, 64), kArtSearch = MakeRgba(150, 96, 200);
constexpr Rgba kArtSentry = MakeRgba(128, 128, 140), kArtSteel = MakeRgba(70, 70, 84), kArtGold = MakeRgba(248, 208, 64);
constexpr Rgba kArtRed = MakeRgba(224, 48, 56), kArtWood = MakeRgba(150, 100, 56), kArtStone = MakeRgba(96, 92, 104);

// Moves each colour channel halfway to white and keeps the alpha. A channel of 64 becomes 64 + 191
// / 2 = 159, and 255 stays 255. The shifts rely on red being in the lowest byte and alpha in the
// highest.
Rgba Art_Lighter(Rgba c) {
  auto up = [](uint32_t v) { return static_cast<uint8_t>(std::min<uint32_t>(255, v + (255 - v) / 2)); };
  return MakeRgba(up(c & 255), up(c >> 8 & 255), up(c >> 16 & 255), static_cast<uint8_t>(c >> 24));
}

// Where the facing points, in pixels per unit.
void Art_FacingStep(ArtFacing f, int* dx, int* dy) {
  *dx = f == ArtFacing::Right ? 1 : f == ArtFacing::Left ? -1 : 0;
  *dy = f == ArtFacing::Down ? 1 : f == ArtFacing::Up ? -1 : 0;
}

// Draws the body first, then the attack arm over it, and the outline last so that it follows the
// finished silhouette. All positions are offsets from the centre, which Art_Make also uses as the
// origin.
void Art_DrawCharacter(PixelCanvas& c, const ArtSpec& s, int frame) {
  const int cx = s.width / 2, cy = s.height / 2;
  // 1 on odd walking frames and 0 otherwise, so a walk alternates between two positions and the
  // other poses don't bob.
  const int bob = s.pose == ArtPose::Walk ? (frame % 2) : 0;
  const Rgba body = s.pose == ArtPose::Hurt ? Art_Lighter(s.body) : s.body;
  int fx = 0, fy = 0;
  Art_FacingStep(s.facing, &fx, &fy);
  // Death ignores the shape: humanoids and blobs melt into the same puddle, told apart only by
  // colour. Returning here also skips the attack arm.
  if (s.pose == ArtPose::Dead) {
    // Sinks into a puddle over the animation.
    const int squash = std::max(2, 9 - frame * 7 / std::max(1, s.frames - 1));
    // The centre drops as the height shrinks, so the bottom stays at cy + 9 and the body sinks
    // onto the ground. Over 6 frames the vertical radius runs 9, 8, 7, 5, 4, 2 while the
    // horizontal one grows from 10 to 15, almost the full half width of 16.
    c.FillEllipse(cx, cy + 9 - squash, 10 + frame, squash, body);
    c.Outline(kArtInk);
    return;
  }
  switch (s.shape) {
    case ArtShape::Humanoid:
      // On odd walking frames the legs come one pixel closer together and shorten from 7 to 6.
      // Their tops stay at cy + 6, so it is the feet that lift.
      c.FillRect(cx - 5 + (frame % 2 == 0 ? -1 : 1) * (bob ? 1 : 0), cy + 6, 3, 7 - bob, s.accent);  // legs
      c.FillRect(cx + 2 - (frame % 2 == 0 ? -1 : 1) * (bob ? 1 : 0), cy + 6, 3, 7 - bob, s.accent);
      c.FillEllipse(cx, cy + 1 - bob, 7, 7, body);                                                      // torso
      c.FillEllipse(cx, cy - 8 - bob, 5, 5, body);                                                      // head
      // The eye shifts two pixels toward the facing, which is what shows the direction on an
      // otherwise symmetrical head.
      c.Set(cx + 2 + fx * 2, cy - 9 - bob + fy * 2, kArtInk);                                           // eye
      break;
    case ArtShape::Blob:
      // Raising the centre by the same amount as the radius grows keeps the bottom at cy + 11.
      // Only the top moves, from cy - 7 to cy - 9, so the blob stretches without leaving the
      // ground.
      c.FillEllipse(cx, cy + 2 - bob, 10, 9 + bob, body);
      c.Set(cx - 3 + fx * 3, cy - 2 - bob + fy * 3, kArtWhite);
      c.Set(cx + 3 + fx * 3, cy - 2 - bob + fy * 3, kArtWhite);
      break;
    case ArtShape::Slime:
      // Width and height change in opposite directions, 11 by 6 against 10 by 7, so the slime
      // seems to keep its volume as it wobbles.
      c.FillEllipse(cx, cy + 6, 11 - bob, 6 + bob, body);
      // This spot marks the facing. It moves less vertically than horizontally because the body is
      // flatter than it is wide.
      c.FillEllipse(cx + fx * 4, cy + 3 + fy * 2, 2, 2, s.accent);
      break;
    case ArtShape::Turret:
      c.FillEllipse(cx, cy, 8, 8, body);
      c.FillRect(cx, cy - 2, 14, 4, s.accent);  // barrel, pointing right; the engine turns it
      break;
    case ArtShape::Legs:
      // The two legs swap a 2 pixel offset on each frame. The offset depends on the frame number
      // and not on the pose, so a single still frame also shows one leg ahead.
      c.FillRect(cx - 6, cy - 2 + (frame % 2 == 0 ? 0 : 2), 4, 8, body);
      c.FillRect(cx + 2, cy - 2 + (frame % 2 == 0 ? 2 : 0), 4, 8, body);
      break;
    default:
      break;
  }
  if (s.pose == ArtPose::Attack) {
    // The arm reaches out over the swing: furthest at the middle frames.
    const int reach = 4 + 10 * std::min(frame, s.frames - 1 - frame) / std::max(1, s.frames / 2);
    // With 6 frames the reach runs 4, 7, 10, 10, 7, 4, so the arm goes out and comes back within
    // one pass. When facing up or down the end leans 3 pixels sideways. The second line, one pixel
    // lower, thickens the arm.
    c.Line(cx, cy, cx + fx * (6 + reach) + (fx == 0 ? 3 : 0), cy + fy * (6 + reach), s.accent);
    c.Line(cx, cy + 1, cx + fx * (6 + reach) + (fx == 0 ? 3 : 0), cy + 1 + fy * (6 + reach), s.accent);
  }
  c.Outline(kArtInk);
}

// Pickups and props: coin, heart, chest, flag, sign and shots.
void Art_DrawWorldItem(PixelCanvas& c, const ArtSpec& s, int frame) {
  const int w = s.width, h = s.height, cx = w / 2, cy = h / 2;
  switch (s.shape) {
    case ArtShape::Coin: {
      // Over 6 frames the radius runs 1, 2, 4, 5, 4, 2, which loops smoothly as a turning coin.
      // The lower limit of 1 keeps the edge-on coin of frame 0 visible. The centre frame 3 is
      // fixed, so another frame count would need a new formula.
      const int rx = std::max(1, 5 - std::abs(frame - 3) * 5 / 3);  // spins
      c.FillEllipse(cx, cy, rx, 5, s.body);
      c.FillRect(cx, cy - 2, 1, 5, s.accent);
      break;
    }
    case ArtShape::Heart:
      c.FillEllipse(cx - 3, cy - 2, 3, 3, s.body);
      c.FillEllipse(cx + 3, cy - 2, 3, 3, s.body);
      // The rows narrow by one pixel on each side, from 13 wide down to 3, and form the point
      // below the two round lobes.
      for (int j = 0; j < 6; ++j) c.FillRect(cx - 6 + j, cy - 1 + j, 13 - 2 * j, 1, s.body);
      c.Set(cx - 3, cy - 3, kArtWhite);
      break;
    case ArtShape::Chest: {
      // With 4 frames the lid rises by 0, 1, 2 and then 4 pixels. The max keeps a single-frame
      // chest from dividing by zero.
      const int lid = frame * 4 / std::max(1, s.frames - 1);  // opens over the frames
      c.FillRect(4, cy, w - 8, h / 2 - 4, s.body);
      // The lid's lower edge touches the box when closed; raising it by lid pixels leaves a gap of
      // that height between them.
      c.FillRect(4, cy - 6 - lid, w - 8, 6, s.accent);
      c.FillRect(cx - 1, cy, 3, 3, kArtWhite);
      break;
    }
    case ArtShape::Flag:
      c.FillRect(cx - 4, 4, 2, h - 8, s.accent);
      // The cloth drops one pixel on odd frames, which is enough to flutter with two frames.
      c.FillRect(cx - 2, 4 + frame % 2, 10, 7, s.body);
      break;
    case ArtShape::Sign:
      c.FillRect(cx - 1, cy, 3, h / 2 - 2, s.accent);
      // Drawn after the post so that the board covers the post's top. At 32 pixels high the board
      // fills rows 6 to 17 and the post starts at row 16.
      c.FillRect(4, 6, w - 8, cy - 4, s.body);
      c.FillRect(7, 10, w - 14, 1, s.accent);
      c.FillRect(7, 13, w - 16, 1, s.accent);
      break;
    case ArtShape::Bullet:
      // The radius follows the sprite size: 3 for an 8 pixel shot and 1 for a 4 pixel one.
      c.FillEllipse(cx, cy, w / 2 - 1, h / 2 - 1, s.body);
      break;
    default:
      break;
  }
  c.Outline(kArtInk);
}

// The heads-up display's pieces and the marks drawn over characters.
void Art_DrawInterface(PixelCanvas& c, const ArtSpec& s, int frame) {
  const int w = s.width, h = s.height, cx = w / 2, cy = h / 2;
  switch (s.shape) {
    case ArtShape::Bar:
      // The body colour is left showing as a 2 pixel border around the accent, so a 22 x 22 bar
      // has an 18 x 18 inside. Returning early leaves the border without an ink outline.
      c.FillRect(0, 0, w, h, s.body);
      c.FillRect(2, 2, w - 4, h - 4, s.accent);
      return;
    case ArtShape::Icon:
      // Frame 0: ready; frame 1: cooling down.
      c.FillEllipse(cx, cy, w / 2 - 2, h / 2 - 2, frame == 0 ? s.body : kArtSteel);
      // One shaft and two short strokes that meet at its right end make an arrow.
      c.Line(cx - 3, cy, cx + 3, cy, s.accent);
      c.Line(cx + 1, cy - 2, cx + 3, cy, s.accent);
      c.Line(cx + 1, cy + 2, cx + 3, cy, s.accent);
      break;
    case ArtShape::Alert:
      // Frame 0: "!" (noticed the target); frame 1: "?" (lost it).
      c.FillRect(cx - 5, 0, 11, h, s.body);
      if (frame == 0) {
        c.FillRect(cx - 1, 2, 3, 8, kArtInk);
        c.FillRect(cx - 1, 12, 3, 2, kArtInk);
      } else {
        c.FillRect(cx - 2, 2, 5, 2, kArtInk);
        c.FillRect(cx + 2, 3, 2, 4, kArtInk);
        c.FillRect(cx, 7, 2, 3, kArtInk);
        c.FillRect(cx, 12, 2, 2, kArtInk);
      }
      break;
    case ArtShape::HeartsFrame:
    case ArtShape::Hearts: {
      // Four hearts in a row: the frame shows their outlines, the fill the hearts themselves, one
      // of them shining in each frame of its animation.
      const bool frameOnly = s.shape == ArtShape::HeartsFrame;
      // The frame is an opaque strip with dark hearts, while the fill leaves its background
      // untouched. Both sprites have the same size and share the positions below, so a fill drawn
      // at the same place lands exactly on the dark hearts. Keep their sizes equal in the table.
      if (frameOnly) c.FillRect(0, 0, w, h, s.accent);
      const int step = w / 4;
      for (int k = 0; k < 4; ++k) {
        const int hx = k * step + step / 2, hy = h / 2;
        // In a 6 frame animation, frames 0 to 3 light the hearts from left to right and frames 4
        // and 5 light none, which gives a pause before the shine starts again. Without the second
        // test, frames 4 and 5 would light the first two hearts again.
        const Rgba fill = frameOnly ? kArtInk : (k == frame % 4 && frame < 4 ? Art_Lighter(s.body) : s.body);
        c.FillEllipse(hx - 3, hy - 2, 3, 3, fill);
        c.FillEllipse(hx + 2, hy - 2, 3, 3, fill);
        for (int j = 0; j < 5; ++j) c.FillRect(hx - 5 + j, hy + j, 10 - 2 * j, 1, fill);
      }
      return;
    }
    case ArtShape::Prompt:
      // Frame 0: the E key; 1: a green face button; 2: a plain face button.
      if (frame == 0) {
        c.FillRect(1, 1, w - 2, h - 2, kArtWhite);
        c.FillRect(5, 4, 2, 8, kArtInk);
        // The bars are 2 pixels tall, so the last one ends on row 11, level with the foot of the
        // upright stroke.
        for (int y : {4, 7, 10}) c.FillRect(5, y, 6, 2, kArtInk);
      } else {
        c.FillEllipse(cx, cy, w / 2 - 1, h / 2 - 1, frame == 1 ? MakeRgba(64, 176, 72) : kArtWhite);
        c.FillEllipse(cx, cy, 2, 2, kArtInk);
      }
      break;
    default:
      break;
  }
  c.Outline(kArtInk);
}

// Sends every shape that isn't a character to its drawing code. Most cases return because the
// function they call has already outlined the picture or because the shape wants no outline; only
// Marker breaks out to the outline at the end.
void Art_DrawThing(PixelCanvas& c, const ArtSpec& s, int frame) {
  const int w = s.width, h = s.height, cx = w / 2, cy = h / 2;
  switch (s.shape) {
    case ArtShape::Mask:
      c.FillRect(0, 0, w, h, kArtMaskFill);
      return;
    case ArtShape::Wall:
      c.FillRect(0, 0, w, h, s.body);
      for (int y = 0; y < h; y += 12) {
        c.FillRect(0, y, w, 1, s.accent);
        // Every second course shifts its vertical joints by 12, half of the 24 pixel brick length,
        // to give a running brick pattern.
        const int shift = (y / 12) % 2 == 0 ? 0 : 12;
        for (int x = shift; x < w; x += 24) c.FillRect(x, y, 1, 12, s.accent);
      }
      return;
    case ArtShape::Burst:
      for (int k = 0; k < 8; ++k) {
        static constexpr int kDx[8] = {1, 1, 0, -1, -1, -1, 0, 1}, kDy[8] = {0, 1, 1, 1, 0, -1, -1, -1};
        // At 32 pixels wide with 6 frames the rays reach 2, 4, 7, 9, 12 and 15 pixels, ending just
        // inside the edge. The max protects a single-frame burst from dividing by zero.
        const int r = 2 + frame * (w / 2 - 3) / std::max(1, s.frames - 1);
        // Each ray covers only the outer half of its reach, so the burst opens up in the middle as
        // it grows. Odd k are the diagonals, which take the accent colour. Integer division rounds
        // toward zero, so opposite rays stay the same length.
        c.Line(cx + kDx[k] * r / 2, cy + kDy[k] * r / 2, cx + kDx[k] * r, cy + kDy[k] * r, k % 2 ? s.accent : s.body);
      }
      // The core shrinks from 4 to 1 by frame 3 and then stays at 1.
      c.FillEllipse(cx, cy, std::max(1, 4 - frame), std::max(1, 4 - frame), s.body);
      return;
    case ArtShape::Coin:
    case ArtShape::Heart:
    case ArtShape::Chest:
    case ArtShape::Flag:
    case ArtShape::Sign:
    case ArtShape::Bullet:
      Art_DrawWorldItem(c, s, frame);
      return;
    case ArtShape::Bar:
    case ArtShape::Icon:
    case ArtShape::Alert:
    case ArtShape::HeartsFrame:
    case ArtShape::Hearts:
    case ArtShape::Prompt:
      Art_DrawInterface(c, s, frame);
      return;
    case ArtShape::Marker:
      c.FillRect(cx - 2, cy - 2, 5, 5, s.body);
      break;
    default:
      Art_DrawCharacter(c, s, frame);
      return;
  }
  c.Outline(kArtInk);
}

// Keep this in step with the cases of Art_DrawCharacter. A character left out here still reaches
// that function through the default of Art_DrawThing.
bool Art_IsCharacter(ArtShape shape) {
  return shape == ArtShape::Humanoid || shape == ArtShape::Blob || shape == ArtShape::Slime ||
         shape == ArtShape::Turret || shape == ArtShape::Legs;
}

using P = ArtPose;
using S = ArtShape;

// In sprite index order; the indices the code names by number are marked.
const ArtSpec kArtSprites[] = {
    {"spr_alert", S::Alert, P::Still, kArtGold, kArtInk, 2, 16, 16},                    // 0
    {"spr_player_idle", S::Humanoid, P::Walk, kArtPlayer, kArtPlayerTrim, kArtAnimFrames},
    {"spr_player_move", S::Humanoid, P::Walk, kArtPlayer, kArtPlayerTrim, kArtAnimFrames},
    {"spr_player_attack", S::Humanoid, P::Attack, kArtPlayer, kArtPlayerTrim, kArtAnimFrames},
    {"spr_player_heavy_attack", S::Humanoid, P::Attack, kArtPlayer, kArtGold, 8},
    {"spr_player_dash", S::Humanoid, P::Walk, Art_Lighter(kArtPlayer), kArtPlayerTrim, kArtAnimFrames},
    {"spr_player_block", S::Humanoid, P::Still, kArtPlayer, kArtSteel, 1},
    {"spr_player_dead", S::Humanoid, P::Dead, kArtPlayer, kArtPlayerTrim, kArtAnimFrames},
    {"spr_player_mask", S::Mask, P::Still, 0, 0, 1, 16, 24},
    {"spr_wall", S::Wall, P::Still, kArtStone, kArtSteel, 1, kCellSize, kCellSize},    // 9
    {"spr_hit_effect", S::Burst, P::Still, kArtWhite, kArtRed, kArtAnimFrames},
    {"spr_enemy_death", S::Burst, P::Still, kArtRed, kArtInk, kArtAnimFrames},          // 11
    {"spr_dead_mask", S::Mask, P::Still, 0, 0, 1, 4, 4},                                // 12
    {"spr_block_effect", S::Burst, P::Still, kArtSteel, kArtWhite, kArtAnimFrames},
    {"spr_ghoul_attack", S::Blob, P::Attack, kArtGhoul, kArtInk, kArtAnimFrames},       // 14
    {"spr_ghoul_dead", S::Blob, P::Dead, kArtGhoul, kArtInk, kArtAnimFrames},
    {"spr_ghoul_hurt", S::Blob, P::Hurt, kArtGhoul, kArtInk, 1},
    {"spr_ghoul_mask", S::Mask, P::Still, 0, 0, 1, 20, 20},
    {"spr_ghoul_walk", S::Blob, P::Walk, kArtGhoul, kArtInk, kArtAnimFrames},           // 18
    {"spr_guard_attack", S::Humanoid, P::Attack, kArtGuard, kArtSteel, kArtAnimFrames}, // 19
    {"spr_guard_dead", S::Humanoid, P::Dead, kArtGuard, kArtSteel, kArtAnimFrames},
    {"spr_guard_hurt", S::Humanoid, P::Hurt, kArtGuard, kArtSteel, kArtAnimFrames},
    {"spr_guard_mask", S::Mask, P::Still, 0, 0, 1, 20, 24},                             // 22
    {"spr_guard_walk", S::Humanoid, P::Walk, kArtGuard, kArtSteel, kArtAnimFrames},     // 23
    {"spr_slime_right", S::Slime, P::Walk, kArtSlime, kArtInk, kArtAnimFrames, 32, 32, ArtFacing::Right},
    {"spr_slime_up", S::Slime, P::Walk, kArtSlime, kArtInk, kArtAnimFrames, 32, 32, ArtFacing::Up},
    {"spr_slime_left", S::Slime, P::Walk, kArtSlime, kArtInk, kArtAnimFrames, 32, 32, ArtFacing::Left},
    {"spr_slime_down", S::Slime, P::Walk, kArtSlime, kArtInk, kArtAnimFrames, 32, 32, ArtFacing::Down},
    {"spr_zomb_right_attack", S::Slime, P::Attack, kArtSlime, kArtInk, kArtAnimFrames, 32, 32, ArtFacing::Right},
    {"spr_zomb_up_attack", S::Slime, P::Attack, kArtSlime, kArtInk, kArtAnimFrames, 32, 32, ArtFacing::Up},
    {"spr_zomb_left_attack", S::Slime, P::Attack, kArtSlime, kArtInk, kArtAnimFrames, 32, 32, ArtFacing::Left},
    {"spr_zomb_down_attack", S::Slime, P::Attack, kArtSlime, kArtInk, kArtAnimFrames, 32, 32, ArtFacing::Down},
    {"spr_enemy_mask", S::Mask, P::Still, 0, 0, 1, 20, 20},
    {"spr_roam_walk", S::Blob, P::Walk, kArtRoam, kArtInk, kArtAnimFrames},
    {"spr_ai_roam_shoot", S::Turret, P::Attack, kArtRoam, kArtSteel, kArtAnimFrames},
    {"spr_search_walk", S::Blob, P::Walk, kArtSearch, kArtInk, kArtAnimFrames},
    {"spr_ai_search_shoot", S::Turret, P::Attack, kArtSearch, kArtSteel, kArtAnimFrames},
    {"spr_enemies_legs", S::Legs, P::Walk, kArtSteel, kArtInk, kArtAnimFrames},
    {"spr_sentry_base", S::Legs, P::Still, kArtSteel, kArtInk, 1},
    {"spr_sentry", S::Turret, P::Still, kArtSentry, kArtSteel, 1},
    {"spr_sentry_attack", S::Turret, P::Attack, kArtSentry, kArtRed, kArtAnimFrames},
    {"spr_skeleton_attack", S::Humanoid, P::Attack, kArtSkeleton, kArtSteel, kArtAnimFrames},  // 41
    {"spr_skeleton_dead", S::Humanoid, P::Dead, kArtSkeleton, kArtSteel, kArtAnimFrames},
    {"spr_skeleton_hurt", S::Humanoid, P::Hurt, kArtSkeleton, kArtSteel, kArtAnimFrames},
    {"spr_skeleton_mask", S::Mask, P::Still, 0, 0, 1, 20, 24},
    {"spr_skeleton_walk", S::Humanoid, P::Walk, kArtSkeleton, kArtSteel, kArtAnimFrames},     // 45
    {"spr_enemy_bullet", S::Bullet, P::Still, kArtGold, kArtInk, 1, 8, 8},
    {"spr_shrapnel", S::Bullet, P::Still, kArtSteel, kArtInk, 1, 4, 4},
    {"spr_coin", S::Coin, P::Still, kArtGold, kArtWood, kArtAnimFrames, 16, 16},
    {"spr_heart", S::Heart, P::Still, kArtRed, kArtInk, 1, 16, 16},
    {"spr_chest", S::Chest, P::Still, kArtWood, kArtGold, 4},
    {"spr_flag", S::Flag, P::Still, kArtRed, kArtWood, 2},
    {"spr_sign", S::Sign, P::Still, kArtWood, kArtInk, 1},
    {"spr_block_bar", S::Bar, P::Still, kArtSteel, MakeRgba(120, 180, 240), 1, 22, 22},
    {"spr_bar_background", S::HeartsFrame, P::Still, kArtInk, kArtSteel, 1, 64, 14},
    {"spr_dash_icon", S::Icon, P::Still, kArtPlayerTrim, kArtInk, 2, 10, 10},
    {"spr_player_spawn", S::Marker, P::Still, kArtGold, kArtInk, 1, 16, 16},
    {"spr_bar_fill", S::Hearts, P::Still, kArtRed, kArtInk, kArtAnimFrames, 64, 14},
    {"spr_coin_icon", S::Coin, P::Still, kArtGold, kArtWood, kArtAnimFrames, 16, 16},
    {"spr_interact_prompt", S::Prompt, P::Still, kArtWhite, kArtInk, 3, 16, 16},
};

// Turns one table row into a finished sprite: it sets the origin, draws each frame, and then
// derives one collision box from all the frames.
ArtSprite Art_Make(const ArtSpec& spec) {
  ArtSprite s;
  s.name = spec.name;
  s.width = spec.width;
  s.height = spec.height;
  // Walls, bars and heart strips are placed by their top left corner and the rest by their centre.
  // A 16 x 24 mask, for example, gets the origin 8, 12.
  const bool centred = spec.shape != ArtShape::Wall && spec.shape != ArtShape::Bar &&
                       spec.shape != ArtShape::HeartsFrame && spec.shape != ArtShape::Hearts;
  s.originX = centred ? spec.width / 2 : 0;
  s.originY = centred ? spec.height / 2 : 0;
  for (int f = 0; f < spec.frames; ++f) {
    // Each frame starts on a canvas of its own, so nothing drawn for one frame shows in the next.
    PixelCanvas c(spec.width, spec.height);
    if (Art_IsCharacter(spec.shape)) Art_DrawCharacter(c, spec, f);
    else Art_DrawThing(c, spec, f);
    s.frames.push_back(std::move(c));
  }
  // The collision box: masks, walls and bars are wholly solid; the rest use what they show.
  s.left = s.width;
  // The box starts inverted, with left and top past the far edges and right and bottom at -1, so
  // the first frame's values always replace it.
  s.top = s.height;
  s.right = s.bottom = -1;
  const bool whole = spec.shape == ArtShape::Mask || spec.shape == ArtShape::Wall || spec.shape == ArtShape::Bar;
  // The box is the union over all frames, so it doesn't change during the animation. A coin's box
  // is as wide as its widest frame, and an attack's box includes the arm at full reach.
  for (const PixelCanvas& c : s.frames) {
    int l = 0, t = 0, r = 0, b = 0;
    // The order matters: solid shapes skip the pixel test altogether. A frame for which OpaqueBox
    // returns false also counts as wholly solid. The edges are inclusive, hence the width and
    // height minus 1.
    if (whole || !c.OpaqueBox(&l, &t, &r, &b)) {
      l = t = 0;
      r = s.width - 1;
      b = s.height - 1;
    }
    s.left = std::min(s.left, l);
    s.top = std::min(s.top, t);
    s.right = std::max(s.right, r);
    s.bottom = std::max(s.bottom, b);
  }
  return s;
}

// The box glyph shown for characters the font lacks.
constexpr int kFontBoxCharacter = 0x25AF;

// The box glyph, drawn here rather than taken from the font so that it looks the same whatever
// the font holds: a hollow upright rectangle on the baseline.
void Art_BoxGlyph(PixelCanvas& sheet, int gx, int gy, int ascender, gamefile::FontGlyph* g) {
  // The box is half the font size wide and three quarters of it tall, measured up from the
  // baseline, which lies at the ascender row of the cell.
  const int w = kGameFontPixels / 2, top = ascender - kGameFontPixels * 3 / 4;
  for (int y = top; y < ascender; ++y) {
    for (int x = 1; x < w; ++x) {
      if (y == top || y == ascender - 1 || x == 1 || x == w - 1) sheet.Set(gx + x, gy + y, kArtWhite | 0xFF000000u);
    }
  }
  // The outline uses columns 1 to w - 1, so a width of w + 1 leaves one empty column on each side.
  g->w = static_cast<int16_t>(w + 1);
  g->shift = static_cast<int16_t>(w + 1);
}

// One character of the font into its cell, hard-edged like the rest of the pixel art; false when
// the font cannot render it.
bool Art_FontGlyph(FT_Face face, int code, int ascender, int lineHeight, int cellWidth, PixelCanvas& sheet, int gx,
                   int gy, gamefile::FontGlyph* g) {
  // The mono target makes FreeType render one bit per pixel without grey edges, which the bit test
  // below depends on.
  if (FT_Load_Char(face, static_cast<FT_ULong>(code), FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0) return false;
  const FT_GlyphSlot slot = face->glyph;
  const FT_Bitmap& bm = slot->bitmap;
  // A glyph that starts left of its pen position is moved to column 0; otherwise its pixels would
  // land in the neighbouring cell.
  const int left = std::max(0, slot->bitmap_left);
  for (unsigned row = 0; row < bm.rows; ++row) {
    for (unsigned col = 0; col < bm.width; ++col) {
      // Rows are pitch bytes apart, which can be more than the width needs, and the leftmost pixel
      // is the highest bit. Column 10 is in byte 1 under the mask 0x20.
      const uint8_t byte = bm.buffer[row * static_cast<unsigned>(bm.pitch) + col / 8];
      if ((byte & (0x80 >> (col % 8))) == 0) continue;
      // bitmap_top counts up from the baseline while the sheet's rows count down. With an ascender
      // of 12 and a bitmap_top of 9, the glyph's first row lands on row 3 of the cell.
      const int y = ascender - slot->bitmap_top + static_cast<int>(row);
      const int x = left + static_cast<int>(col);
      // Pixels outside the cell are dropped so that an oversized glyph can't draw over its
      // neighbours.
      if (x < cellWidth && y >= 0 && y < lineHeight) sheet.Set(gx + x, gy + y, MakeRgba(255, 255, 255));
    }
  }
  // FreeType gives the advance in 64ths of a pixel; the shift turns it into whole pixels.
  g->shift = static_cast<int16_t>(slot->advance.x >> 6);
  // The width covers the advance or the drawn pixels, whichever reaches further, so an overhanging
  // stroke isn't cut off, but it never goes beyond the cell.
  g->w = static_cast<int16_t>(std::min(cellWidth, std::max<int>(g->shift, left + static_cast<int>(bm.width))));
  return true;
}

}  // namespace

// The result keeps the table's order, and the position is the sprite's index. Inserting or moving
// a row renumbers all the sprites after it.
std::vector<ArtSprite> DataWinArt_Sprites() {
  std::vector<ArtSprite> sprites;
  for (const ArtSpec& spec : kArtSprites) sprites.push_back(Art_Make(spec));
  return sprites;
}

// Draws printable ASCII and the box glyph into one sheet with 16 cells to a row. Throws
// std::runtime_error when FreeType doesn't start or the font file can't be opened.
ArtFont DataWinArt_Font(const char* fontFile) {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  if (FT_Init_FreeType(&library) != 0) throw std::runtime_error("FreeType did not start");
  if (FT_New_Face(library, fontFile, 0, &face) != 0) {
    // No face exists yet at this point, so the library is all there is to release before throwing.
    FT_Done_FreeType(library);
    throw std::runtime_error(std::string("cannot read the font ") + fontFile);
  }
  // A width of 0 tells FreeType to use the same value as the height. The metrics read below are
  // only valid for this size, so it has to be set first.
  FT_Set_Pixel_Sizes(face, 0, kGameFontPixels);
  const int ascender = static_cast<int>(face->size->metrics.ascender >> 6);
  const int lineHeight = static_cast<int>(face->size->metrics.height >> 6);

  ArtFont font;
  font.size = kGameFontPixels;
  font.lineHeight = lineHeight;
  constexpr int kSheetColumns = 16, kCellGap = 2;
  // The gap belongs to the cell's pitch but not to the width that glyphs may use, so 2 empty
  // pixels always separate neighbours.
  const int cellW = kGameFontPixels + kCellGap, cellH = lineHeight + kCellGap;
  constexpr int kFirst = 32, kLast = 126;
  // 126 - 32 + 2 = 96 cells, which fill exactly 6 rows of 16. The rounding up below adds a row if
  // the range grows.
  const int count = kLast - kFirst + 2;  // and the box glyph
  font.sheet = PixelCanvas(kSheetColumns * cellW, ((count + kSheetColumns - 1) / kSheetColumns) * cellH);
  for (int i = 0; i < count; ++i) {
    const int code = i < count - 1 ? kFirst + i : kFontBoxCharacter;
    const int gx = (i % kSheetColumns) * cellW, gy = (i / kSheetColumns) * cellH;
    gamefile::FontGlyph g;
    g.character = static_cast<int16_t>(code);
    g.x = static_cast<int16_t>(gx);
    g.y = static_cast<int16_t>(gy);
    // Each glyph takes the full line height rather than its own, so all of them share one baseline
    // when their tops are aligned.
    g.h = static_cast<int16_t>(lineHeight);
    // The last cell is the box. A character that fails to render gets no glyph entry and its cell
    // stays empty, while the others keep their places.
    if (code == kFontBoxCharacter) Art_BoxGlyph(font.sheet, gx, gy, ascender, &g);
    else if (!Art_FontGlyph(face, code, ascender, lineHeight, cellW - kCellGap, font.sheet, gx, gy, &g)) continue;
    font.glyphs.push_back(g);
  }
  // The face belongs to the library, so it is released first. By now the glyphs have been copied
  // into the sheet and nothing refers to FreeType's memory.
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  std::sort(font.glyphs.begin(), font.glyphs.end(),
            [](const gamefile::FontGlyph& a, const gamefile::FontGlyph& b) { return a.character < b.character; });
  return font;
}

}  // namespace datawin
