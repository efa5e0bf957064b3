// Function_Data_Structures: least form of the data-structure built-ins (see the header).
#include "Files/Function/Function_Data_Structures.h"

void F_ds_exists(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) { RValue_SetBool(&result, 0); }
