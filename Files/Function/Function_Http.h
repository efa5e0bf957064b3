// Function_Http: the HTTP built-ins of the file family (requests, connect time-out, cross-origin).
// Threads: main thread.
#pragma once

// Registers the eight http built-ins in the family's order.
void Http_RegisterFunctions();
