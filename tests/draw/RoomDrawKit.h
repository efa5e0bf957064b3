// A room built in memory and drawn on the test device by the room draw pass: the pass's surfaces,
// draw state, cameras and layers start fresh, and the pieces the room draw tests put in it (a
// colour background, a view through a camera).
#pragma once

#include <cstdint>

#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Room/Camera.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_Layers.h"

// Makes the room of side x side current with nothing of an earlier draw left; RoomDrawKit_End
// puts it all back.
inline void RoomDrawKit_Begin(CRoom* room, int32_t side) {
  GR_Surface_Reset();
  Room_DrawReset();
  CCameraManager::Reset();
  CLayerManager::Init();
  room->width = side;
  room->height = side;
  room->clearViewBackground = false;
  CurrentRoom = room;
}

inline void RoomDrawKit_End(CRoom* room) {
  CLayerManager::CleanUpRoomLayers(room);
  CurrentRoom = nullptr;
  CCameraManager::Reset();
  GR_Surface_Reset();
  Room_DrawReset();
}

// A colour background (no sprite), opaque, on the layer.
inline CLayerBackgroundElement* RoomDrawKit_ColourBackground(CRoom* room, CLayer* layer, uint32_t colour) {
  auto* e = static_cast<CLayerBackgroundElement*>(CLayerManager::NewElement(kLayerElementBackground));
  e->data = new LayerBackgroundData;
  e->data->visible = true;
  e->data->sprite_index = -1;
  e->data->blendColour = colour;
  e->data->blendAlpha = 1.0f;
  e->id = CLayerManager::NextElementId();
  CLayerManager::InsertElement(room, layer, e, true);
  return e;
}

// Views on, and the first view a port of side x side through a new camera of that view size.
inline CCamera* RoomDrawKit_ViewThroughCamera(CRoom* room, int32_t side) {
  room->viewsEnabled = true;
  CView& view = room->views[0];
  view.visible = true;
  view.wport = view.hport = side;
  CCamera* camera = CCameraManager::CreateCamera();
  camera->viewWidth = camera->viewHeight = side;
  view.camera = camera->id;
  return camera;
}
