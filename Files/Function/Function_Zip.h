// Function_Zip: the zip built-ins of the file family (zip_unzip, zip_unzip_async, zip_create,
// zip_add_file, zip_save).
// Threads: main thread; archive work runs on job workers.
#pragma once

// Registers the five zip built-ins in the family's order.
void Zip_RegisterFunctions();
