// Function_Sequence: the sequence_* asset built-ins (sequences as script structs in their table).
// Threads: main thread only.
#pragma once

#include "Files/Code/RValue.h"

void F_SequenceCreate(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_SequenceDestroy(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_SequenceGet(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_SequenceExists(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_SequenceTrackNew(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_SequenceGetObjects(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
