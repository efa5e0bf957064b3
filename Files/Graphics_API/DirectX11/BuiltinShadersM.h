// BuiltinShadersM: the four built-in vertex and four built-in pixel shaders as GLSL 330 sources.
// Together they are the fixed-function pipeline of the engine: transform by world, view and
// projection, optional per-vertex lighting with eight directional and eight point lights, linear
// fog by view depth, texture times vertex colour, and an alpha test. They read the state manager's
// constant buffers in its layout: vertex slot 0 the matrices, 1 the fog and lighting switches, 2
// the lights; pixel slot 0 fog colour and alpha test.
// Threads: none (constant text).
#pragma once

constexpr int kBuiltinShaderCount = 4;

// Index 0 to 3 for shaders 1 to 4.
const char* BuiltinShader_VertexSource(int index);
const char* BuiltinShader_PixelSource(int index);
// The pixel shader of the same index for draws with the alpha test and fog off: the same colours,
// without the code of the two switches.
const char* BuiltinShader_PlainPixelSource(int index);
