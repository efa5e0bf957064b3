// Function_FlexPanel: the flexpanel_* built-ins: creating, deleting and walking flex-panel trees,
// names, data and measure functions, every style as a getter and a setter, layout and results,
// and the layout library's rounding scale.
//
// Owns: nothing beyond its registration; nodes are FlexNode's.
// Threads: main thread only.
#pragma once

// Registers the family whole and in order; the miscellaneous family calls it first.
void FlexPanel_RegisterBuiltins();
